/* loops.c: the loops of the Kiv benchmark (gen.sh) written by hand in C: the same data, the
 * same linear association lists, bounds and key checks included. N, R and L come from -D. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

intptr_t now(void);
void report(const uint8_t *name, intptr_t n, intptr_t ns, intptr_t check);

#define REPORT(s, ns, c) report((const uint8_t *)(s), (intptr_t)strlen(s), (ns), (c))

typedef struct { intptr_t k, v; } ipair;
typedef struct { const char *p; intptr_t n; intptr_t v; } spair;

static void absent(void) {
    fputs("key absent\n", stderr);
    abort();
}

static intptr_t ifind(const ipair *p, intptr_t n, intptr_t k) {
    for (intptr_t i = 0; i < n; i++)
        if (p[i].k == k) return i;
    absent();
    return 0;
}

static intptr_t sfind(const spair *p, intptr_t n, const char *k, intptr_t kn) {
    for (intptr_t i = 0; i < n; i++)
        if (p[i].n == kn && (p[i].p == k || memcmp(p[i].p, k, (size_t)kn) == 0)) return i;
    absent();
    return 0;
}

int main(void) {
    intptr_t seed = now() % 1;
    static intptr_t xs[N];
    for (intptr_t i = 0; i < N; i++) xs[i] = seed + (i * 7 + 3) % 1000;
    ipair m[16];
    spair sm[16];
    static char names[16][8], keys[16][8];
    for (intptr_t i = 0; i < 16; i++) {
        m[i].k = seed + i;
        m[i].v = i * 3 + 1;
        snprintf(names[i], sizeof names[i], "key%ld", (long)i);
        snprintf(keys[i], sizeof keys[i], "key%ld", (long)i);
        sm[i].p = names[i];
        sm[i].n = (intptr_t)strlen(names[i]);
        sm[i].v = i * 3 + 1;
    }

    intptr_t t0 = now(), sum = 0;
    for (intptr_t k = 0; k < R; k++)
        for (intptr_t i = 0; i < N; i++) sum += xs[i];
    REPORT("slice_forin", now() - t0, sum);

    t0 = now();
    sum = 0;
    for (intptr_t k = 0; k < R; k++)
        for (intptr_t i = 0; i < N; i++) {
            if (i < 0 || i >= N) absent();
            sum += xs[i];
        }
    REPORT("slice_index", now() - t0, sum);

    t0 = now();
    sum = 0;
    intptr_t j = 0;
    for (intptr_t k = 0; k < (intptr_t)L; k++) {
        sum += m[ifind(m, 16, seed + j)].v;
        if (++j == 16) j = 0;
    }
    REPORT("map_int", now() - t0, sum);

    t0 = now();
    sum = 0;
    j = 0;
    for (intptr_t k = 0; k < (intptr_t)L; k++) {
        sum += sm[sfind(sm, 16, keys[j], (intptr_t)strlen(keys[j]))].v;
        if (++j == 16) j = 0;
    }
    REPORT("map_string", now() - t0, sum);
    return 0;
}
