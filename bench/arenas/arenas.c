/* arenas.c: the appends of the Kiv benchmark (gen.sh) written by hand in C, each slice a
 * buffer that doubles when full. N and M come from -D. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

intptr_t now(void);
void report(const uint8_t *name, intptr_t n, intptr_t ns, intptr_t check);

#define REPORT(s, ns, c) report((const uint8_t *)(s), (intptr_t)strlen(s), (ns), (c))

typedef struct {
    intptr_t *p, n, cap;
} vec;

static void push(vec *v, intptr_t x) {
    if (v->n == v->cap) {
        v->cap = v->cap ? v->cap * 2 : 8;
        v->p = realloc(v->p, (size_t)v->cap * sizeof *v->p);
        if (!v->p) abort();
    }
    v->p[v->n++] = x;
}

int main(void) {
    intptr_t seed = now() % 1;
    intptr_t t0 = now(), sum = 0;
    vec xs = {0};
    for (intptr_t i = 0; i < N; i++) push(&xs, seed + i);
    for (intptr_t i = 0; i < xs.n; i++) sum += xs.p[i];
    free(xs.p);
    REPORT("one", now() - t0, sum);
    t0 = now();
    sum = 0;
    vec a = {0}, b = {0};
    for (intptr_t i = 0; i < M; i += 2) {
        push(&a, seed + i);
        push(&b, seed + 2 * i);
    }
    for (intptr_t i = 0; i < a.n; i++) sum += a.p[i];
    for (intptr_t i = 0; i < b.n; i++) sum += b.p[i];
    free(a.p);
    free(b.p);
    REPORT("alternate", now() - t0, sum);
    return 0;
}
