/* mem_test.c: the checks that pass, arenas with their chunk pool, slices, texts and the error values. */
#include "rt_test.h"

static size_t pool_len(void) {
    size_t n = 0;
    for (kiv_chunk *c = kiv_pool; c != 0; c = c->prev) n++;
    return n;
}

static size_t chunks(const kiv_arena *a) {
    size_t n = 0;
    for (kiv_chunk *c = a->top; c != 0; c = c->prev) n++;
    return n;
}

static void test_div_mod(void) {
    static const struct {
        intptr_t a, b, q, r;
    } rows[] = {
        {7, 2, 3, 1},
        {-7, 2, -3, -1},
        {7, -2, -3, 1},
        {-7, -2, 3, -1},
        {0, 5, 0, 0},
        {5, -1, -5, 0},
        {0, -1, 0, 0},
        {INTPTR_MAX, -1, -INTPTR_MAX, 0},
        /* wraps to itself instead of trapping */
        {INTPTR_MIN, -1, INTPTR_MIN, 0},
        {INTPTR_MIN, 1, INTPTR_MIN, 0},
        {INTPTR_MIN, 2, INTPTR_MIN / 2, 0},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
        volatile intptr_t a = rows[i].a, b = rows[i].b;
        CHECK_EQ(kiv_div("x", a, b), rows[i].q);
        CHECK_EQ(kiv_mod("x", a, b), rows[i].r);
    }
}

static void test_checks_pass(void) {
    int x = 0;
    CHECK(kiv_ptr("x", &x) == &x);
    static const struct {
        intptr_t n, i;
    } idx[] = {{1, 0}, {5, 4}, {INTPTR_MAX, INTPTR_MAX - 1}};
    for (size_t i = 0; i < sizeof(idx) / sizeof(idx[0]); i++) CHECK_EQ(kiv_index("x", idx[i].n, idx[i].i), idx[i].i);
}

static void test_window(void) {
    kiv_arena a = {0};
    int64_t data[5] = {10, 11, 12, 13, 14};
    kiv_slice s = {data, 5, &a};
    static const struct {
        intptr_t lo, hi;
    } rows[] = {{0, 5}, {0, 0}, {1, 3}, {5, 5}, {2, 5}, {4, 5}};
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
        kiv_slice w = kiv_window("x", s, rows[i].lo, rows[i].hi, 8);
        CHECK(w.p == (void *)(data + rows[i].lo));
        CHECK_EQ(w.n, rows[i].hi - rows[i].lo);
        CHECK(w.a == &a);
    }
    /* lo 0 leaves the pointer alone, even a null one */
    kiv_slice e = kiv_window("x", (kiv_slice){0, 0, 0}, 0, 0, 8);
    CHECK(e.p == 0 && e.n == 0);
    kiv_slice str = {(void *)"abcdef", 6, 0};
    kiv_slice mid = kiv_window("x", str, 2, 4, 1);
    CHECK(mid.n == 2 && memcmp(mid.p, "cd", 2) == 0);
}

static void test_alloc(void) {
    kiv_arena a = {0};
    static const size_t sizes[] = {1, 3, 8, 13, 0, 7};
    size_t used = 0;
    for (size_t i = 0; i < sizeof(sizes) / sizeof(sizes[0]); i++) {
        char *p = kiv_alloc("x", &a, sizes[i]);
        size_t off = (used + 7) & ~(size_t)7;
        CHECK(p == a.top->data + off);
        CHECK(((uintptr_t)p & 7) == 0);
        for (size_t k = 0; k < sizes[i]; k++) CHECK(p[k] == 0);
        used = off + sizes[i];
        CHECK_EQ(a.top->used, used);
    }
    CHECK_EQ(chunks(&a), 1);
    CHECK_EQ(a.top->cap, KIV_CHUNK);
    /* A request that does not fit the rest takes a new chunk; the rest stays unused. */
    kiv_chunk *first = a.top;
    char *q = kiv_alloc("x", &a, KIV_CHUNK - 8);
    CHECK(a.top != first && a.top->prev == first && q == a.top->data);
    char *r = kiv_alloc("x", &a, 8);
    CHECK(r == q + KIV_CHUNK - 8 && a.top->used == KIV_CHUNK);
    kiv_arena_free(&a);
    CHECK(a.top == 0);
}

static void test_large_alloc(void) {
    kiv_arena a = {0};
    (void)kiv_alloc("x", &a, 16);
    char *big = kiv_alloc("x", &a, 5000);
    CHECK_EQ(a.top->cap, 5000);
    CHECK(big == a.top->data && a.top->used == 5000);
    (void)kiv_alloc("x", &a, 16);
    CHECK_EQ(a.top->cap, KIV_CHUNK);
    CHECK_EQ(chunks(&a), 3);
    size_t before = pool_len();
    kiv_arena_free(&a);
    /* the two 4096-byte chunks are pooled, the large one went back to the heap */
    CHECK_EQ(pool_len(), before + 2);
    for (kiv_chunk *c = kiv_pool; c != 0; c = c->prev) CHECK_EQ(c->cap, KIV_CHUNK);
}

static void test_pool_reuse(void) {
    kiv_arena a = {0};
    char *p = kiv_alloc("x", &a, 100);
    memset(p, 0xAA, 100);
    kiv_chunk *c = a.top;
    kiv_arena_free(&a);
    CHECK(kiv_pool == c && c->used == 0);
    /* the next arena on this thread gets the same chunk, and its bytes come back zeroed */
    kiv_arena b = {0};
    char *q = kiv_alloc("x", &b, 100);
    CHECK(b.top == c && q == p);
    for (int k = 0; k < 100; k++) CHECK(q[k] == 0);
    kiv_arena_free(&b);
    /* a freed arena can be used again */
    (void)kiv_alloc("x", &a, 1);
    CHECK(a.top == c);
    kiv_arena_free(&a);
    kiv_arena_free(0);
}

/* A pooled chunk keeps what its last arena wrote: each way of allocating clears its own bytes,
   the first allocation of an arena, a small known size, a large known size and a size known
   only at run time. */
static void test_pool_dirty(void) {
    kiv_arena a = {0};
    char *all = kiv_alloc("x", &a, KIV_CHUNK);
    memset(all, 0xAA, KIV_CHUNK);
    kiv_chunk *c = a.top;
    kiv_arena_free(&a);
    CHECK(kiv_pool == c);
    kiv_arena b = {0};
    volatile size_t runtime = 40;
    struct {
        const char *what;
        char *p;
        size_t n;
    } rows[4];
    rows[0].what = "first", rows[0].p = kiv_alloc("x", &b, 100), rows[0].n = 100;
    rows[1].what = "small", rows[1].p = kiv_alloc("x", &b, 24), rows[1].n = 24;
    rows[2].what = "large", rows[2].p = kiv_alloc("x", &b, 200), rows[2].n = 200;
    rows[3].what = "runtime", rows[3].p = kiv_make("x", &b, (intptr_t)runtime, 1).p, rows[3].n = runtime;
    CHECK(b.top == c);
    for (int i = 0; i < 4; i++) {
        size_t dirty = 0;
        for (size_t k = 0; k < rows[i].n; k++) dirty += rows[i].p[k] != 0;
        if (dirty != 0) fprintf(stderr, "%s: %zu bytes not cleared\n", rows[i].what, dirty);
        CHECK_EQ(dirty, 0);
    }
    kiv_arena_free(&b);
}

/* Opening and closing an arena block many times keeps memory flat: the same chunks come back. */
static void test_flat_memory(void) {
    enum { SEEN = 16 };
    kiv_chunk *seen[SEEN];
    size_t nseen = 0;
    size_t pooled = 0;
    int fresh = 0;
    int failures = rt_failures;
    for (int round = 0; round < 20000; round++) {
        kiv_arena a = {0};
        for (int k = 0; k < 3; k++) (void)kiv_alloc("x", &a, 3000);
        (void)kiv_make("x", &a, 10, 8);
        kiv_slice s = kiv_make("x", &a, 1, 8);
        for (int64_t v = 0; v < 50; v++) s = kiv_append("x", &a, s, &v, 8);
        for (kiv_chunk *c = a.top; c != 0; c = c->prev) {
            size_t i = 0;
            while (i < nseen && seen[i] != c) i++;
            if (i == nseen) {
                if (round > 0) fresh++;
                if (nseen < SEEN) seen[nseen++] = c;
            }
        }
        kiv_arena_free(&a);
        if (round == 0) pooled = pool_len();
        CHECK(pool_len() == pooled);
        if (rt_failures != failures) return;
    }
    CHECK_EQ(fresh, 0);
}

static void test_make(void) {
    kiv_slice z = kiv_make("x", 0, 0, 8);
    CHECK(z.p == 0 && z.n == 0 && z.a == 0);
    kiv_arena a = {0};
    z = kiv_make("x", &a, 0, 8);
    CHECK(z.p == 0 && z.n == 0 && z.a == &a && a.top == 0);
    kiv_slice s = kiv_make("x", &a, 3, 8);
    CHECK(s.p != 0 && s.n == 3 && s.a == &a);
    for (int i = 0; i < 3; i++) CHECK(((int64_t *)s.p)[i] == 0);
    kiv_arena_free(&a);
}

static void test_append(void) {
    kiv_arena a = {0};
    kiv_slice s = kiv_make("x", &a, 3, 8);
    void *p0 = s.p;
    for (int64_t v = 1; v <= 3; v++) {
        s = kiv_append("x", &a, s, &v, 8);
        CHECK(s.p == p0);
        CHECK_EQ(s.n, 3 + v);
    }
    /* an allocation in between: the next append copies into a new chunk */
    (void)kiv_alloc("x", &a, 8);
    kiv_chunk *before = a.top;
    int64_t seven = 7;
    kiv_slice t = kiv_append("x", &a, s, &seven, 8);
    CHECK(t.p != s.p && t.n == 7 && a.top != before && a.top->prev == before);
    CHECK_EQ(a.top->cap, KIV_CHUNK);
    static const int64_t want[] = {0, 0, 0, 1, 2, 3, 7};
    for (int i = 0; i < 7; i++) CHECK_EQ(((int64_t *)t.p)[i], want[i]);
    /* the old elements stay where they were */
    CHECK_EQ(((int64_t *)s.p)[5], 3);
    /* and the copy grows in place again */
    kiv_slice u = kiv_append("x", &a, t, 0, 8);
    CHECK(u.p == t.p && u.n == 8 && ((int64_t *)u.p)[7] == 0);
    kiv_arena_free(&a);
}

static void test_append_cases(void) {
    kiv_arena a = {0}, b = {0};
    /* to an empty slice */
    int32_t v = 42;
    kiv_slice e = kiv_append("x", &a, (kiv_slice){0, 0, 0}, &v, 4);
    CHECK(e.n == 1 && e.a == &a && *(int32_t *)e.p == 42);
    /* a slice of another arena is copied */
    kiv_slice o = kiv_make("x", &b, 2, 4);
    ((int32_t *)o.p)[1] = 9;
    kiv_slice c = kiv_append("x", &a, o, &v, 4);
    CHECK(c.p != o.p && c.a == &a && c.n == 3);
    CHECK(((int32_t *)c.p)[1] == 9 && ((int32_t *)c.p)[2] == 42);
    /* a window that does not end at the top's end is copied */
    kiv_slice big = kiv_make("x", &a, 4, 4);
    kiv_slice head = kiv_window("x", big, 0, 2, 4);
    kiv_slice h2 = kiv_append("x", &a, head, &v, 4);
    CHECK(h2.p != head.p && h2.n == 3);
    /* a slice with no memory but a length takes zeros */
    kiv_slice zs = kiv_append("x", &a, (kiv_slice){0, 2, &a}, &v, 4);
    CHECK(zs.n == 3 && ((int32_t *)zs.p)[0] == 0 && ((int32_t *)zs.p)[1] == 0 && ((int32_t *)zs.p)[2] == 42);
    kiv_arena_free(&a);
    kiv_arena_free(&b);
}

static void test_append_large(void) {
    kiv_arena a = {0};
    kiv_slice s = kiv_make("x", &a, 600, 8); /* 4800 bytes: a chunk of its own */
    (void)kiv_alloc("x", &a, 1);
    int64_t v = 5;
    kiv_slice t = kiv_append("x", &a, s, &v, 8);
    CHECK_EQ(a.top->cap, 2 * 601 * 8);
    CHECK_EQ(a.top->used, 601 * 8);
    void *p = t.p;
    for (int i = 0; i < 100; i++) t = kiv_append("x", &a, t, &v, 8);
    CHECK(t.p == p && t.n == 701);
    size_t pooled = pool_len();
    kiv_arena_free(&a);
    /* only the 4096-byte chunk joins the pool */
    CHECK_EQ(pool_len(), pooled + 1);
}

/* Bytes the arena holds in chunks. */
static size_t held(const kiv_arena *a) {
    size_t n = 0;
    for (kiv_chunk *c = a->top; c != 0; c = c->prev) n += c->cap;
    return n;
}

static void test_append_in_turn(void) {
    /* Two slices appended in turn, and a slice appended between allocations, each grow in
       a chunk of their own: memory stays within a small multiple of what they hold. */
    enum { N = 20000 };
    kiv_arena a = {0};
    kiv_slice xs = kiv_make("x", &a, 0, 8), ys = kiv_make("x", &a, 0, 8), zs = kiv_make("x", &a, 0, 8);
    for (int64_t v = 0; v < N; v++) {
        xs = kiv_append("x", &a, xs, &v, 8);
        int64_t w = -v;
        ys = kiv_append("x", &a, ys, &w, 8);
        int64_t *obj = kiv_alloc("x", &a, 24);
        CHECK(obj[0] == 0 && obj[1] == 0 && obj[2] == 0);
        obj[0] = obj[1] = obj[2] = -1;
        zs = kiv_append("x", &a, zs, &v, 8);
    }
    CHECK(xs.n == N && ys.n == N && zs.n == N);
    for (int64_t v = 0; v < N; v++) {
        CHECK_EQ(((int64_t *)xs.p)[v], v);
        CHECK_EQ(((int64_t *)ys.p)[v], -v);
        CHECK_EQ(((int64_t *)zs.p)[v], v);
    }
    size_t bytes = 3 * N * 8 + N * 24;
    CHECK(held(&a) <= 4 * bytes);
    kiv_arena_free(&a);
}

static void test_append_shared_prefix(void) {
    /* A slice that does not end where its chunk's used part ends is copied, whichever chunk
       it is in: the slice it shares elements with keeps its own. */
    kiv_arena a = {0};
    kiv_slice xs = {0, 0, 0}, ys = {0, 0, 0};
    for (int64_t v = 0; v < 600; v++) {
        xs = kiv_append("x", &a, xs, &v, 8);
        ys = kiv_append("x", &a, ys, &v, 8);
    }
    kiv_slice head = kiv_window("x", xs, 0, 599, 8);
    int64_t nine = 9;
    kiv_slice h = kiv_append("x", &a, head, &nine, 8);
    CHECK(h.p != xs.p && ((int64_t *)h.p)[599] == 9 && ((int64_t *)xs.p)[599] == 599);
    /* the same slice twice: the second append copies */
    kiv_slice p1 = kiv_append("x", &a, ys, &nine, 8);
    int64_t ten = 10;
    kiv_slice p2 = kiv_append("x", &a, ys, &ten, 8);
    CHECK(p1.p == ys.p && p2.p != ys.p);
    CHECK(((int64_t *)p1.p)[600] == 9 && ((int64_t *)p2.p)[600] == 10);
    kiv_arena_free(&a);
    /* chunks that held copies come back zeroed from the pool */
    kiv_arena b = {0};
    for (int k = 0; k < 64; k++) {
        uint8_t *q = kiv_alloc("x", &b, 64);
        for (int i = 0; i < 64; i++) CHECK(q[i] == 0);
    }
    kiv_arena_free(&b);
}

static void test_append_bytes(void) {
    kiv_arena a = {0};
    kiv_slice s = kiv_make("x", &a, 3, 1);
    uint8_t ch = 'z';
    kiv_slice t = kiv_append("x", &a, s, &ch, 1);
    CHECK(t.p == s.p && t.n == 4 && a.top->used == 4);
    CHECK(((uint8_t *)t.p)[3] == 'z');
    t = kiv_append("x", &a, t, &ch, 1);
    CHECK(t.p == s.p && a.top->used == 5);
    /* the next allocation starts at the following multiple of 8 */
    char *p = kiv_alloc("x", &a, 1);
    CHECK(p == (char *)s.p + 8);
    kiv_arena_free(&a);
}

static void test_bytes(void) {
    kiv_arena a = {0};
    kiv_slice s = {(void *)"héllo", 6, 0};
    kiv_slice c = kiv_bytes("x", &a, s);
    CHECK(c.p != s.p && c.n == 6 && c.a == &a && memcmp(c.p, "héllo", 6) == 0);
    kiv_slice e = kiv_bytes("x", &a, (kiv_slice){(void *)"x", 0, 0});
    CHECK(e.p == 0 && e.n == 0 && e.a == &a);
    kiv_slice z = kiv_bytes("x", &a, (kiv_slice){0, 3, 0});
    CHECK(z.n == 3 && memcmp(z.p, "\0\0\0", 3) == 0);
    kiv_arena_free(&a);
}

static void test_bytes_eq(void) {
    char x[] = "abc", y[] = "abc", w[] = "abd";
    static char other[] = "zz";
    /* a bogus pointer shows that memory is not read */
    void *bogus = (void *)(uintptr_t)8;
    const struct {
        kiv_slice a, b;
        int eq;
    } rows[] = {
        {{0, 0, 0}, {other, 0, 0}, 1},
        {{bogus, 5, 0}, {bogus, 5, 0}, 1},
        {{x, 3, 0}, {y, 3, 0}, 1},
        {{x, 3, 0}, {w, 3, 0}, 0},
        {{x, 3, 0}, {y, 2, 0}, 0},
        {{bogus, -1, 0}, {bogus, -1, 0}, 0},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
        CHECK_EQ(kiv_bytes_eq(rows[i].a, rows[i].b), rows[i].eq);
    }
}

static void test_error_values(void) {
    kiv_slice ferme = {(void *)"fermé", 6, 0};
    kiv_slice relie = {(void *)"pas relié", 10, 0};
    CHECK(kiv_ferme.n == 6 && kiv_ferme.a == 0 && kiv_bytes_eq(kiv_ferme, ferme));
    CHECK(kiv_pas_relie.n == 10 && kiv_pas_relie.a == 0 && kiv_bytes_eq(kiv_pas_relie, relie));
    CHECK(!kiv_bytes_eq(kiv_ferme, kiv_pas_relie));
    CHECK(strlen("fermé") == 6 && strlen("pas relié") == 10);
}

static void test_span(void) {
    CHECK_EQ(kiv_span("x", 0, 0), 0);
    CHECK_EQ(kiv_span("x", INTPTR_MAX, 0), 0);
    CHECK_EQ(kiv_span("x", 3, 8), 24);
    CHECK(kiv_span("x", INTPTR_MAX, 1) == (size_t)INTPTR_MAX);
}

static void test_thread_arena(void) {
    /* the thread's own arena starts empty and behaves like any other */
    CHECK(kiv_thread_arena.top == 0);
    kiv_slice s = kiv_make("x", &kiv_thread_arena, 4, 8);
    CHECK(s.a == &kiv_thread_arena && kiv_thread_arena.top != 0);
    kiv_arena_free(&kiv_thread_arena);
    CHECK(kiv_thread_arena.top == 0);
}

static const rt_case cases[] = {
    {"div_and_mod", test_div_mod},
    {"checks_that_pass", test_checks_pass},
    {"window", test_window},
    {"alloc", test_alloc},
    {"large_alloc", test_large_alloc},
    {"chunk_pool_reuse", test_pool_reuse},
    {"pooled_chunk_cleared", test_pool_dirty},
    {"flat_memory_over_arena_blocks", test_flat_memory},
    {"make", test_make},
    {"append_in_place_and_copy", test_append},
    {"append_cases", test_append_cases},
    {"append_large", test_append_large},
    {"append_in_turn", test_append_in_turn},
    {"append_shared_prefix", test_append_shared_prefix},
    {"append_bytes", test_append_bytes},
    {"bytes", test_bytes},
    {"bytes_eq", test_bytes_eq},
    {"error_values", test_error_values},
    {"span", test_span},
    {"thread_arena", test_thread_arena},
};

RT_MAIN(cases)
