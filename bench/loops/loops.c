/* loops.c: the loops of the Kiv benchmark (gen.sh) written by hand in C: the same data, the
 * same linear association lists, bounds and key checks included; calls through a table of
 * function pointers with their nil test; boxes copied into blocks of a bump allocator. N, R,
 * L, I and B come from -D. */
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

/* Returns the position of the first match, which callers use directly as an index. A missing key
   ends the process in absent(), so the return after it is never reached. */
static intptr_t ifind(const ipair *p, intptr_t n, intptr_t k) {
    for (intptr_t i = 0; i < n; i++)
        if (p[i].k == k) return i;
    absent();
    return 0;
}

static intptr_t sfind(const spair *p, intptr_t n, const char *k, intptr_t kn) {
    /* The length test comes first, so memcmp reads only kn bytes that both strings have. Equal
       pointers skip the byte comparison. */
    for (intptr_t i = 0; i < n; i++)
        if (p[i].n == kn && (p[i].p == k || memcmp(p[i].p, k, (size_t)kn) == 0)) return i;
    absent();
    return 0;
}

typedef struct { intptr_t n; } shape_t;
typedef struct { intptr_t (*add)(void *, intptr_t); } shape_vt;
/* An interface value: the object and its function table. Both pointers must be non-null before a
   call goes through them. */
typedef struct { void *p; const shape_vt *vt; } shape;

static intptr_t t_add(void *p, intptr_t k) { return ((shape_t *)p)->n + k; }
static const shape_vt t_table = {t_add};

static intptr_t calls(shape sh, intptr_t n) {
    intptr_t sum = 0;
    for (intptr_t k = 0; k < n; k++) {
        if (sh.p == 0 || sh.vt == 0) abort();
        sum += sh.vt->add(sh.p, k);
    }
    return sum;
}

typedef struct chunk { struct chunk *prev; size_t used; char data[1 << 20]; } chunk;

/* Freed chunks are kept for the next run, as the runtime's pool keeps them. */
static chunk *spare;

/* Hands out n uninitialised bytes from the top chunk; n must not exceed the 1 MiB of data, as even
   a fresh chunk is not checked again. */
static void *take(chunk **top, size_t n) {
    if (*top == 0 || (*top)->used + n > sizeof (*top)->data) {
        chunk *c = spare;
        if (c != 0)
            spare = c->prev;
        else if ((c = malloc(sizeof *c)) == 0)
            abort();
        c->prev = *top;
        c->used = 0;
        *top = c;
    }
    void *p = (*top)->data + (*top)->used;
    (*top)->used += (n + 7) & ~(size_t)7;
    return p;
}

/* Only the last box stays reachable through keep, so the result is seed + n - 1. With n of 0 keep
   stays null and the run aborts. */
static intptr_t boxes(intptr_t n, intptr_t seed) {
    chunk *top = 0;
    shape_t t = {0};
    shape keep = {0, 0};
    for (intptr_t k = 0; k < n; k++) {
        t.n = seed + k;
        shape_t *s = take(&top, sizeof *s);
        *s = t;
        keep.p = s;
        keep.vt = &t_table;
    }
    if (keep.p == 0 || keep.vt == 0) abort();
    intptr_t r = keep.vt->add(keep.p, 0);
    /* Moves each chunk onto spare; prev is read first because the same field then links the spare
       list. */
    while (top != 0) {
        chunk *prev = top->prev;
        top->prev = spare;
        spare = top;
        top = prev;
    }
    return r;
}

int main(void) {
    /* A remainder by 1 is always 0, so the checksums do not vary with the clock. */
    intptr_t seed = now() % 1;
    static intptr_t xs[N];
    for (intptr_t i = 0; i < N; i++) xs[i] = seed + (i * 7 + 3) % 1000;
    ipair m[16];
    spair sm[16];
    /* The keys are separate copies of the names, so sfind's pointer test fails and matches go
       through memcmp. */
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
        /* j cycles through 0 to 15, so each lookup succeeds; one full cycle adds 376. */
        sum += m[ifind(m, 16, seed + j)].v;
        if (++j == 16) j = 0;
    }
    REPORT("map_int", now() - t0, sum);

    t0 = now();
    sum = 0;
    j = 0;
    for (intptr_t k = 0; k < (intptr_t)L; k++) {
        /* The strlen of the key is part of the measured time. */
        sum += sm[sfind(sm, 16, keys[j], (intptr_t)strlen(keys[j]))].v;
        if (++j == 16) j = 0;
    }
    REPORT("map_string", now() - t0, sum);

    shape sh = {&(shape_t){seed + 1}, &t_table};
    t0 = now();
    sum = calls(sh, I);
    REPORT("iface_call", now() - t0, sum);
    /* Untimed: it leaves enough chunks on spare that neither timed run below has to call malloc.
       Its sum is overwritten. */
    sum = boxes(2 * (intptr_t)B, seed);
    t0 = now();
    sum = boxes(B, seed);
    REPORT("iface_box", now() - t0, sum);
    t0 = now();
    sum = boxes(2 * (intptr_t)B, seed);
    REPORT("iface_box2x", now() - t0, sum);
    return 0;
}
