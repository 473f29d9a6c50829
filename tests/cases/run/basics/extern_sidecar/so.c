// The C side of the package's extern functions.
#include <stdint.h>
#include <stdlib.h>

typedef struct {
    uint8_t *p;
    intptr_t n;
} raw;

intptr_t so_somme(uint8_t *v_buf, intptr_t v_buf_n) {
    intptr_t t = 0;
    for (intptr_t i = 0; i < v_buf_n; i++) t += v_buf[i];
    return t;
}

// Strings given to kiv stay valid until the program ends; they are freed at exit so a leak
// checker sees only real leaks.
static void **given;
static size_t ngiven;

static void free_given(void) {
    for (size_t i = 0; i < ngiven; i++) free(given[i]);
    free(given);
}

raw so_dup(const uint8_t *p, intptr_t n, intptr_t k) {
    raw r;
    r.n = n * k;
    r.p = malloc(r.n ? (size_t)r.n : 1);
    if (ngiven == 0) atexit(free_given);
    given = realloc(given, (ngiven + 1) * sizeof *given);
    given[ngiven++] = r.p;
    for (intptr_t i = 0; i < r.n; i++) r.p[i] = p[i % n];
    return r;
}
