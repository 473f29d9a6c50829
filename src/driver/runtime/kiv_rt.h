/* kiv_rt.h: run-time library of a built Kiv program (faults, checks, arenas, slices, channels, thread pool). */
#ifndef KIV_RT_H
#define KIV_RT_H

/* nanosleep, struct timespec and sysconf are not declared under plain -std=c11. */
#ifndef _POSIX_C_SOURCE
#define _POSIX_C_SOURCE 200809L
#endif
/* sigaltstack and SA_ONSTACK, for the report of an exhausted stack. */
#ifndef _XOPEN_SOURCE
#define _XOPEN_SOURCE 700
#endif

#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <signal.h>
#include <sched.h>
#include <time.h>
#include <sys/resource.h>
#include <asm/unistd.h>

/* The program's own fault texts are fixed when the unit is compiled. */
#ifdef KIV_EN
#define KIV_S(fr, en) en
#else
#define KIV_S(fr, en) fr
#endif

#if defined(__GNUC__)
#define KIV_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define KIV_LIKELY(x) __builtin_expect(!!(x), 1)
#define KIV_COLD __attribute__((noinline, cold, unused))
#define KIV_NOINLINE __attribute__((noinline, unused))
#define KIV_UNUSED __attribute__((unused))
#define KIV_AT_START __attribute__((constructor))
#else
#define KIV_UNLIKELY(x) (x)
#define KIV_LIKELY(x) (x)
#define KIV_COLD
#define KIV_NOINLINE
#define KIV_UNUSED
#define KIV_AT_START
#endif

#define KIV_EXHAUSTED KIV_S("arène épuisée", "arena exhausted")
#define KIV_NEGATIVE KIV_S("taille négative", "negative size")

/* ---- Memory: chunks, arenas, slices, interfaces ---- */

/* An allocation clears its own bytes, where the size is known and the stores can be
   merged with the object's first writes; a chunk's bytes past `used` may hold an earlier
   arena's. `lim` bounds what kiv_alloc hands out: 0 on a chunk that holds a copied slice,
   whose rest is kept for that slice's appends. */
typedef struct kiv_chunk kiv_chunk;
struct kiv_chunk {
    kiv_chunk *prev;
    size_t used;
    size_t cap;
    size_t lim;
    kiv_chunk *grown; /* the next slice chunk, most recently grown first */
    char data[];
};

typedef struct kiv_arena {
    kiv_chunk *top;
    kiv_chunk *grow; /* the slice chunks, most recently grown first */
} kiv_arena;

typedef struct kiv_slice {
    void *p;
    intptr_t n;
    kiv_arena *a;
} kiv_slice;

typedef struct kiv_raw {
    uint8_t *p;
    intptr_t n;
} kiv_raw;

typedef struct kiv_iface {
    void *p;
    void *vt;
} kiv_iface;

/* The size of the chunks that are recycled through the per-thread pool. */
#define KIV_CHUNK 4096

/* Named only by units that use `arena thread` or start threads. */
static _Thread_local kiv_arena kiv_thread_arena KIV_UNUSED;
static _Thread_local kiv_chunk *kiv_pool;

/* "fermé" and "pas relié" in UTF-8, the same in both languages. */
static const uint8_t kiv_ferme_b[6] = {0x66, 0x65, 0x72, 0x6d, 0xc3, 0xa9};
static const uint8_t kiv_pas_relie_b[10] = {0x70, 0x61, 0x73, 0x20, 0x72, 0x65, 0x6c, 0x69, 0xc3, 0xa9};
static const kiv_slice kiv_ferme = {(void *)kiv_ferme_b, 6, 0};
static const kiv_slice kiv_pas_relie = {(void *)kiv_pas_relie_b, 10, 0};

/* ---- Faults and checks ---- */

_Noreturn static inline void kiv_fault(const char *at, const char *msg) {
    if (msg != 0) {
        if (at != 0 && at[0] != 0) {
            fprintf(stderr, "kiv: %s: %s\n", at, msg);
        } else {
            fprintf(stderr, "kiv: %s\n", msg);
        }
        fflush(stderr);
    }
    abort();
}

/* ---- Stack exhaustion ----
   Unbounded recursion would otherwise end in a bare SIGSEGV. Each thread records the bounds
   of its stack and gets an alternate signal stack; a fault at an address in or just below
   the stack is reported like the other faults. Any other SIGSEGV goes to the handler that
   was there before (the default one, or a sanitizer's). */

#define KIV_STACK_TEXT KIV_S("kiv: pile épuisée\n", "kiv: stack exhausted\n")
#define KIV_ALT_SIZE 65536
/* A frame may jump past the guard page: faults this far below the stack still count. */
#define KIV_STACK_SLACK ((uintptr_t)1 << 20)

static _Thread_local uintptr_t kiv_stack_lo, kiv_stack_hi;
/* The workers' alternate stacks, each block's first word the previous block. */
static void *kiv_alt_stacks;
static struct sigaction kiv_segv_prev;

static void kiv_segv(int sig, siginfo_t *si, void *uc) {
    (void)uc;
    uintptr_t a = (uintptr_t)si->si_addr;
    uintptr_t lo = kiv_stack_lo > KIV_STACK_SLACK ? kiv_stack_lo - KIV_STACK_SLACK : 0;
    if (si->si_code > 0 && kiv_stack_hi != 0 && a >= lo && a < kiv_stack_hi) {
        static const char text[] = KIV_STACK_TEXT;
        ssize_t w = write(2, text, sizeof text - 1);
        (void)w;
        abort();
    }
    sigaction(SIGSEGV, &kiv_segv_prev, 0);
    /* A fault comes back when the instruction runs again; a sent signal must be sent again. */
    if (si->si_code <= 0) raise(sig);
}

/* Records the calling thread's stack, of `size` bytes below the caller's frame, and gives
   the thread an alternate stack for the handler. */
static inline void kiv_stack_guard(size_t size, void *alt) {
    char here;
    kiv_stack_hi = (uintptr_t)&here + 4096;
    kiv_stack_lo = size < kiv_stack_hi ? kiv_stack_hi - size : 0;
    if (alt == 0) return;
    stack_t ss;
    ss.ss_sp = alt;
    ss.ss_size = KIV_ALT_SIZE;
    ss.ss_flags = 0;
    sigaltstack(&ss, 0);
}

static char kiv_main_alt[KIV_ALT_SIZE];

KIV_AT_START static void kiv_stack_start(void) {
    struct rlimit rl;
    size_t size = 8u << 20;
    if (getrlimit(RLIMIT_STACK, &rl) == 0) {
        /* Beyond 1 GiB (or unlimited) the window would reach other mappings. */
        size = rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > ((rlim_t)1 << 30) ? (size_t)1 << 30 : (size_t)rl.rlim_cur;
    }
    kiv_stack_guard(size, kiv_main_alt);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = kiv_segv;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, &kiv_segv_prev);
}

static inline void *kiv_ptr(const char *at, const void *p) {
    if (KIV_UNLIKELY(p == 0)) kiv_fault(at, KIV_S("pointeur nul", "null pointer"));
    return (void *)p;
}

/* The smallest value divided by -1 wraps to itself (remainder 0) instead of trapping. */
static inline intptr_t kiv_div(const char *at, intptr_t a, intptr_t b) {
    if (KIV_UNLIKELY(b == 0)) kiv_fault(at, KIV_S("division par zéro", "division by zero"));
    if (KIV_UNLIKELY(b == -1)) return (intptr_t)(0 - (uintptr_t)a);
    return a / b;
}

static inline intptr_t kiv_mod(const char *at, intptr_t a, intptr_t b) {
    if (KIV_UNLIKELY(b == 0)) kiv_fault(at, KIV_S("division par zéro", "division by zero"));
    if (KIV_UNLIKELY(b == -1)) return 0;
    return a % b;
}

static inline intptr_t kiv_index(const char *at, intptr_t n, intptr_t i) {
    if (KIV_UNLIKELY(i < 0 || i >= n)) kiv_fault(at, KIV_S("indice hors table", "index out of range"));
    return i;
}

static inline kiv_slice kiv_window(const char *at, kiv_slice s, intptr_t lo, intptr_t hi, intptr_t sz) {
    if (KIV_UNLIKELY(lo < 0 || lo > hi || hi > s.n)) {
        kiv_fault(at, KIV_S("borne hors tranche", "bound out of range"));
    }
    kiv_slice w;
    w.p = lo == 0 ? s.p : (void *)((char *)s.p + lo * sz);
    w.n = hi - lo;
    w.a = s.a;
    return w;
}

/* ---- Arenas ---- */

/* A chunk of `cap` bytes below `prev`, empty. Its bytes are zero when `zero` is set, which
   only a large chunk asks: calloc gets it zeroed from the system. */
static inline kiv_chunk *kiv_take_z(const char *at, kiv_chunk *prev, size_t cap, int zero) {
    kiv_chunk *c;
    if (cap == KIV_CHUNK && kiv_pool != 0) {
        c = kiv_pool;
        kiv_pool = c->prev;
    } else {
        /* No object can be larger than PTRDIFF_MAX: malloc would refuse it anyway. */
        if (KIV_UNLIKELY(cap > (size_t)PTRDIFF_MAX - sizeof(kiv_chunk))) kiv_fault(at, KIV_EXHAUSTED);
        if (zero) {
            c = (kiv_chunk *)calloc(1, sizeof(kiv_chunk) + cap);
        } else {
            c = (kiv_chunk *)malloc(sizeof(kiv_chunk) + cap);
        }
        if (KIV_UNLIKELY(c == 0)) kiv_fault(at, KIV_EXHAUSTED);
        c->cap = cap;
    }
    c->prev = prev;
    c->used = 0;
    c->lim = cap;
    c->grown = 0;
    return c;
}

/* Out of line: a known size past what the compiler clears with a few stores would become a
   `rep stos`, whose start costs more than the library's loop. */
static KIV_NOINLINE void *kiv_zero_long(void *p, size_t n) { return memset(p, 0, n); }

/* n bytes at p cleared: in line where n is known and small, so that stores the object's
   first writes cover again are dropped. */
static inline void *kiv_zero(void *p, size_t n) {
#if defined(__GNUC__)
    if (__builtin_constant_p(n) && n > 64) return kiv_zero_long(p, n);
#endif
    return memset(p, 0, n);
}

/* Out of line, so that the bump below stays small where it is inlined. */
static KIV_COLD void *kiv_alloc_slow(const char *at, kiv_arena *a, size_t n) {
    /* The rest of the old top stays unused: a chunk is only ever bumped forward. A large
       chunk comes zeroed; a pooled one holds what its last arena left. */
    int large = n > KIV_CHUNK;
    kiv_chunk *t = kiv_take_z(at, a->top, large ? n : KIV_CHUNK, large);
    t->used = n;
    a->top = t;
    return large ? t->data : memset(t->data, 0, n);
}

static inline void *kiv_alloc(const char *at, kiv_arena *a, size_t n) {
    if (KIV_UNLIKELY(a == 0)) kiv_fault(at, KIV_EXHAUSTED);
    kiv_chunk *t = a->top;
    if (KIV_LIKELY(t != 0)) {
        size_t off = (t->used + 7) & ~(size_t)7;
        if (KIV_LIKELY(off <= t->lim && n <= t->lim - off)) {
            t->used = off + n;
            return kiv_zero(t->data + off, n);
        }
    }
    return kiv_alloc_slow(at, a, n);
}

static inline void kiv_arena_free(kiv_arena *a) {
    if (a == 0) return;
    kiv_chunk *c = a->top;
    while (c != 0) {
        kiv_chunk *older = c->prev;
        if (c->cap == KIV_CHUNK) {
            c->used = 0;
            c->prev = kiv_pool;
            kiv_pool = c;
        } else {
            free(c);
        }
        c = older;
    }
    a->top = 0;
    a->grow = 0;
}

/* ---- Slices, strings and errors ---- */

static inline size_t kiv_span(const char *at, intptr_t n, intptr_t sz) {
    if (KIV_UNLIKELY(sz != 0 && (size_t)n > SIZE_MAX / (size_t)sz)) kiv_fault(at, KIV_EXHAUSTED);
    return (size_t)n * (size_t)sz;
}

static inline kiv_slice kiv_make(const char *at, kiv_arena *a, intptr_t n, intptr_t sz) {
    if (KIV_UNLIKELY(n < 0 || sz < 0)) kiv_fault(at, KIV_NEGATIVE);
    kiv_slice s;
    s.n = n;
    s.a = a;
    s.p = n == 0 ? 0 : kiv_alloc(at, a, kiv_span(at, n, sz));
    return s;
}

/* Writes one element at the end of chunk t, where the slice ends. */
static inline void kiv_append_at(kiv_chunk *t, const void *elem, size_t esz) {
    char *dst = t->data + t->used;
    if (elem != 0) {
        memcpy(dst, elem, esz);
    } else {
        memset(dst, 0, esz);
    }
    t->used += esz;
}

/* The chunk the slice can grow in: it ends where the chunk's used part ends, with room for
   one more element. The top chunk, then the slice chunks most recently grown, a few of them:
   slices appended in turn each keep growing in their own chunk. */
static inline kiv_chunk *kiv_append_room(kiv_arena *a, const char *p, size_t have, size_t esz) {
    kiv_chunk *t = a->top;
    if (t != 0 && t->used <= t->cap && have <= t->used && esz <= t->cap - t->used && p == t->data + (t->used - have)) {
        return t;
    }
    kiv_chunk *before = 0;
    int depth = 0;
    for (kiv_chunk *g = a->grow; g != 0 && depth < 8; before = g, g = g->grown, depth++) {
        if (have <= g->used && esz <= g->cap - g->used && p == g->data + (g->used - have)) {
            if (before != 0) {
                before->grown = g->grown;
                g->grown = a->grow;
                a->grow = g;
            }
            return g;
        }
    }
    return 0;
}

/* The slice cannot grow where it is: a copy into a chunk of its own, twice its size when
   large, whose rest only its appends use. */
static KIV_COLD kiv_slice kiv_append_copy(const char *at, kiv_arena *a, kiv_slice xs, const void *elem,
                                                 size_t bytes, size_t have, size_t esz) {
    size_t cap = KIV_CHUNK;
    if (bytes > KIV_CHUNK) cap = bytes > SIZE_MAX / 2 ? bytes : 2 * bytes;
    kiv_chunk *t = kiv_take_z(at, a->top, cap, 0);
    if (have > 0) {
        if (xs.p != 0) {
            memcpy(t->data, xs.p, have);
        } else {
            memset(t->data, 0, have);
        }
    }
    t->used = have;
    if (esz > 0) kiv_append_at(t, elem, esz);
    t->used = bytes;
    t->lim = 0;
    t->grown = a->grow;
    a->grow = t;
    a->top = t;
    kiv_slice r;
    r.p = t->data;
    r.n = xs.n + 1;
    r.a = a;
    return r;
}

static inline kiv_slice kiv_append(const char *at, kiv_arena *a, kiv_slice xs, const void *elem, intptr_t sz) {
    if (KIV_UNLIKELY(xs.n < 0 || sz < 0)) kiv_fault(at, KIV_NEGATIVE);
    if (KIV_UNLIKELY(a == 0 || xs.n == INTPTR_MAX)) kiv_fault(at, KIV_EXHAUSTED);
    size_t bytes = kiv_span(at, xs.n + 1, sz);
    size_t have = (size_t)xs.n * (size_t)sz;
    size_t esz = (size_t)sz;
    if (xs.a == a && xs.p != 0 && sz > 0) {
        kiv_chunk *t = kiv_append_room(a, (const char *)xs.p, have, esz);
        if (t != 0) {
            kiv_append_at(t, elem, esz);
            kiv_slice r;
            r.p = xs.p;
            r.n = xs.n + 1;
            r.a = a;
            return r;
        }
    }
    return kiv_append_copy(at, a, xs, elem, bytes, have, esz);
}

static inline kiv_slice kiv_bytes(const char *at, kiv_arena *a, kiv_slice s) {
    if (KIV_UNLIKELY(s.n < 0)) kiv_fault(at, KIV_NEGATIVE);
    kiv_slice r;
    r.p = 0;
    r.n = s.n;
    r.a = a;
    if (s.n == 0) return r;
    r.p = kiv_alloc(at, a, (size_t)s.n);
    if (s.p != 0) memcpy(r.p, s.p, (size_t)s.n);
    return r;
}

static inline int kiv_bytes_eq(kiv_slice a, kiv_slice b) {
    if (a.n != b.n || a.n < 0) return 0;
    if (a.n == 0 || a.p == b.p) return 1;
    return memcmp(a.p, b.p, (size_t)a.n) == 0;
}

/* ---- Channels ---- */

/* A waiter spins a while, then yields a while, before it sleeps: a partner running on another
   processor usually answers within a microsecond, while a sleep and its wake-up cost tens. */
#if defined(__x86_64__) || defined(__i386__)
#define KIV_PAUSE() __builtin_ia32_pause()
#elif defined(__aarch64__) || defined(__arm__)
#define KIV_PAUSE() __asm__ __volatile__("yield")
#else
#define KIV_PAUSE() ((void)0)
#endif
/* Asks for a line that is about to be written: a read first would fetch it shared, and the
   write would then need a second request to take it from the partner that last wrote it. */
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define KIV_OWN(p) __asm__ __volatile__("prefetchw %0" : : "m"(*(const char *)(p)))
#elif defined(__GNUC__)
#define KIV_OWN(p) __builtin_prefetch((p), 1, 3)
#else
#define KIV_OWN(p) ((void)0)
#endif
#define KIV_SPIN_PAUSES 150
#define KIV_SPIN_MIN 16
#define KIV_SPIN_MAX 2048
#define KIV_SPIN_YIELDS 8
#define KIV_LOCK_TRIES 64
/* At most this many pauses between two looks at a ring that a partner is filling or draining:
   every look takes the partner's cache line away from it, but a look that comes late leaves a
   small ring idle. */
#define KIV_RING_LOOK 8
/* Looks in a row without a new value that make a pause in the filling: a sender that stalls
   on a cache line for one look is still filling. */
#define KIV_RING_PAUSE 4

/* Pauses a wait spins before it yields, per thread: a spin that catches its partner lengthens
   the next one, a spin that runs out halves it, so that a loaded machine's waiters soon go to
   sleep and leave the processor to the partner they wait for. A short spin never catches a
   partner that takes longer to answer, and so would never grow again: now and then a wait
   spins as long as a running partner may take (a couple of microseconds, whatever a pause
   costs here). */
static _Thread_local int kiv_spin_len = KIV_SPIN_PAUSES;
static _Thread_local unsigned kiv_spin_waits;
/* 0 while a wait whose spin ran out may yield before it sleeps; else the waits left that sleep
   at once. A yield that gave the processor away for long shows a thread there that does not
   wait: each later yield would hand it a whole time slice, where the partner's wake-up of a
   sleeper comes at once. */
static _Thread_local unsigned kiv_spin_yields;

/* The probing and the longest spins in pauses, measured once; 0 until then. */
static int kiv_spin_probe, kiv_spin_top;

static KIV_COLD void kiv_spin_measure(void) {
    int probe = KIV_SPIN_MIN, top = KIV_SPIN_MIN;
    if (sysconf(_SC_NPROCESSORS_ONLN) > 1) {
        /* On a single processor the partner cannot run while the waiter spins. */
        struct timespec t0, t1;
        clock_gettime(CLOCK_MONOTONIC, &t0);
        for (int i = 0; i < 256; i++) KIV_PAUSE();
        clock_gettime(CLOCK_MONOTONIC, &t1);
        double ns = ((double)(t1.tv_sec - t0.tv_sec) * 1e9 + (double)(t1.tv_nsec - t0.tv_nsec)) / 256;
        /* 2 us to probe, 50 us at the longest. */
        double lo = ns > 0 ? 2000 / ns : KIV_SPIN_MAX;
        probe = lo < KIV_SPIN_MIN ? KIV_SPIN_MIN : lo > KIV_SPIN_MAX ? KIV_SPIN_MAX : (int)lo;
        top = 25 * probe < KIV_SPIN_MAX ? KIV_SPIN_MAX : 25 * probe;
    }
    __atomic_store_n(&kiv_spin_top, top, __ATOMIC_RELAXED);
    __atomic_store_n(&kiv_spin_probe, probe, __ATOMIC_RELEASE);
}

/* Pauses for the wait about to start. */
static inline int kiv_spin_budget(void) {
    int len = kiv_spin_len;
    if (KIV_UNLIKELY(len < KIV_SPIN_PAUSES) && (++kiv_spin_waits & 31) == 0) {
        if (__atomic_load_n(&kiv_spin_probe, __ATOMIC_ACQUIRE) == 0) kiv_spin_measure();
        int probe = __atomic_load_n(&kiv_spin_probe, __ATOMIC_RELAXED);
        if (probe > len) len = probe;
    }
    return len;
}

static inline void kiv_spin_set(int n) {
    if (KIV_UNLIKELY(__atomic_load_n(&kiv_spin_probe, __ATOMIC_ACQUIRE) == 0)) kiv_spin_measure();
    int hi = __atomic_load_n(&kiv_spin_top, __ATOMIC_RELAXED);
    kiv_spin_len = n < KIV_SPIN_MIN ? KIV_SPIN_MIN : n > hi ? hi : n;
}

/* The partner came after `at` pauses. */
static inline void kiv_spin_caught(int at) {
    int n = kiv_spin_len > at ? kiv_spin_len : at;
    kiv_spin_set(n + n / 4 + 1);
}

static inline void kiv_spin_missed(void) { kiv_spin_set(kiv_spin_len / 2); }

/* The word's value once it is not 0, or 0 when the spin and the yields ran out. The word is
   read every `stride` pauses: a word on a line that the partner writes more than once keeps
   it longer between two reads. */
static inline int kiv_spin(int *word, int stride) {
    int len = kiv_spin_budget();
    for (int i = 0; i < len; i += stride) {
        int v = __atomic_load_n(word, __ATOMIC_ACQUIRE);
        if (v != 0) {
            kiv_spin_caught(i);
            return v;
        }
        for (int k = 0; k < stride; k++) KIV_PAUSE();
    }
    kiv_spin_missed();
    if (kiv_spin_yields != 0) {
        kiv_spin_yields--;
        return 0;
    }
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    for (int i = 0; i < KIV_SPIN_YIELDS; i++) {
        sched_yield();
        int v = __atomic_load_n(word, __ATOMIC_ACQUIRE);
        clock_gettime(CLOCK_MONOTONIC, &t1);
        /* 200 us: longer than a partner on this processor runs before it waits in turn, shorter
           than the time slice of a thread that does not wait. */
        int blocked = (t1.tv_sec - t0.tv_sec) * 1000000000L + (t1.tv_nsec - t0.tv_nsec) > 200000;
        if (blocked) kiv_spin_yields = 1024;
        if (v != 0) return v;
        if (blocked) break;
        t0 = t1;
    }
    return 0;
}

/* ---- Futex words ----
   Waits sleep on a word of their own in the kernel; the data they wait for is always
   published by an atomic store to that word first, so the futex only parks the thread. */

/* libc's syscall, not declared under the feature macros above; named apart so that a
   program's own names stay free. */
long kiv_syscall(long, ...) __asm__("syscall");

#define KIV_FUTEX_WAIT 128 /* FUTEX_WAIT, private to the process */
#define KIV_FUTEX_WAKE 129 /* FUTEX_WAKE, private to the process */
/* A waiter's word while the waiter sleeps on it. */
#define KIV_ASLEEP 3

/* Sleeps while *word is v, at most ts when given; may return early, callers test again. */
static inline void kiv_futex_wait(int *word, int v, const struct timespec *ts) {
    (void)kiv_syscall(__NR_futex, word, KIV_FUTEX_WAIT, v, ts, (void *)0, 0);
}

/* A wake may reach a word whose waiter already left: futex waits all test again. */
static inline void kiv_futex_wake(int *word) { (void)kiv_syscall(__NR_futex, word, KIV_FUTEX_WAKE, 1, (void *)0, (void *)0, 0); }

/* A sleeping select's record: its arms wait on their channels between two passes, and the first
   partner that claims one of them wins the whole select (claim is the arm's number + 1). */
typedef struct kiv_sel {
    int claim;
    int poked; /* 1: a channel of an arm changed, the select passes again; 2: likewise, and the
                  claim is final; KIV_ASLEEP: it sleeps */
    int timed; /* an arm can change with nobody to say so: the sleep has a deadline */
} kiv_sel;

/* The select whose arms were offered last on this thread, for the pause that follows. */
static _Thread_local kiv_sel *kiv_sel_now;
/* Deadlines that passed in a row, to lengthen the next one. */
static _Thread_local int kiv_sel_idle;

typedef struct kiv_wait kiv_wait;
struct kiv_wait {
    kiv_wait *next;
    int ready; /* 0 waiting, 1 served, 2 woken by close, KIV_ASLEEP; read without the lock */
    int arm;
    void *hand;
    kiv_sel *sel; /* set on a select's arm: its select is woken instead */
    /* A small value of a queued sender or receiver travels here, on the line of the ready
       word, so that a hand-off moves one line from partner to partner; the record fills its
       line, which the waiter's other locals then stay off. */
    char data[64 - 2 * sizeof(void *) - 2 * sizeof(int) - sizeof(kiv_sel *)];
};

typedef void (*kiv_drop_fn)(void *);

typedef struct kiv_chan kiv_chan;
/* A buffered channel's ring is shared without the lock: a position is a slot's index below
   `mark` and a lap count above it; each slot starts with a stamp, its position while free and
   its position + 1 while it holds a value, so that a sender and a receiver each move their own
   position with one compare-and-swap and meet only in the slot. `spos` carries `mark` once
   the channel is closed, so that no value enters after the close. Anything that needs the lock
   (a queued sender or receiver, a watching select) sets `waiters`; a step that changed the ring
   then takes the lock to serve them. */
/* The first line holds all that a hand-off on an unbuffered channel writes, so that a partner
   takes it over in one transfer; what it only reads is on the next line, which both partners
   keep, so that their first touch of the first line is the lock's compare-and-swap and not
   a read that must be followed by a second request for the line. The ring's two positions
   have a line each.
   The first line also holds a slot for one queued waiter of an unbuffered channel at a time,
   its ready word and its small value: its partner then serves it from the line it took with
   the lock, without fetching the waiter's own record, and the waiter, spinning on that line,
   gets value and word in the one transfer back. The record stays in the queue, so that selects
   and a close find it as any other. */
struct kiv_chan {
    int mu; /* the lock: 0 free, 1 held, 2 held while somebody may sleep on it */
    int closed;
    int waiters;
    int ready; /* the slot's ready word */
    kiv_wait *sq, *sq_tail;
    kiv_wait *rq, *rq_tail;
    kiv_wait *here; /* the queued record that has the slot, or 0 */
    char data[8]; /* the slot's value */
    /* Read-mostly: */
    intptr_t cap;
    intptr_t sz;
    uintptr_t mark; /* a power of two above cap; a lap is twice that */
    intptr_t stride; /* bytes per slot: the stamp and the element */
    char *buf;
    kiv_wait *wq; /* arms of sleeping selects on a buffered channel, woken by any change */
    char apart_s[64 - 6 * sizeof(void *)];
    uintptr_t spos; /* where the next value goes */
    char apart_r[64 - sizeof(uintptr_t)];
    uintptr_t rpos; /* where the oldest value is */
    /* Untouched while the channel is in use, or by an unbuffered channel only: */
    kiv_drop_fn drop;
    kiv_chan *pool_next;
    /* The slot's last waiter may still read it: set with the slot, cleared by that waiter
       (a channel without a ring leaves this line to its waiters). */
    int pending;
    int freeing;
    char apart_end[64 - 3 * sizeof(void *) - 2 * sizeof(int)];
};

static _Thread_local kiv_chan *kiv_chan_pool;

/* The lock is held only for a few steps: a contended one spins a little before it sleeps. */
static KIV_COLD void kiv_lock_slow(int *m) {
    for (int i = 0; i < KIV_LOCK_TRIES; i++) {
        KIV_PAUSE();
        int free_ = 0;
        if (__atomic_load_n(m, __ATOMIC_RELAXED) == 0 &&
            __atomic_compare_exchange_n(m, &free_, 1, 0, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
            return;
        }
    }
    while (__atomic_exchange_n(m, 2, __ATOMIC_ACQUIRE) != 0) kiv_futex_wait(m, 2, 0);
}

static inline void kiv_lock(kiv_chan *c) {
    int free_ = 0;
    if (KIV_LIKELY(__atomic_compare_exchange_n(&c->mu, &free_, 1, 0, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))) return;
    kiv_lock_slow(&c->mu);
}

/* A sleeper woken under a channel's lock is woken in the kernel once the lock is let go, so that
   it does not wake only to wait for the lock. */
static _Thread_local int *kiv_wake_word;

/* The channel whose lock this thread last let go with a sleeper to wake; only the length of
   a ring's spin depends on it, so a channel freed since does no harm. */
static _Thread_local kiv_chan *kiv_wake_chan;

static inline void kiv_wake_later(int *word) {
    int *had = kiv_wake_word;
    kiv_wake_word = word;
    if (had != 0) kiv_futex_wake(had);
}

static inline void kiv_unlock(kiv_chan *c) {
    /* An unbuffered channel's `waiters`: whether the slot's waiter, always a plain one, heads
       the receivers, as of the last release; a select's look at a send arm reads it without
       the lock (a closed channel has no receivers). */
    if (c->cap == 0) __atomic_store_n(&c->waiters, c->rq != 0 && c->rq == c->here, __ATOMIC_RELAXED);
    if (KIV_UNLIKELY(__atomic_exchange_n(&c->mu, 0, __ATOMIC_RELEASE) == 2)) kiv_futex_wake(&c->mu);
    int *w = kiv_wake_word;
    if (KIV_UNLIKELY(w != 0)) {
        kiv_wake_word = 0;
        kiv_wake_chan = c;
        kiv_futex_wake(w);
    }
}

/* Makes a select pass again. Called with the lock of a channel its arm waits on (or was
   just taken from), so the select cannot end and take its record away meanwhile, unless
   `ready` is 2: the partner that claimed the select, its last touch of the select's records. */
static inline void kiv_sel_poke(kiv_sel *s, int ready) {
    if (__atomic_exchange_n(&s->poked, ready, __ATOMIC_ACQ_REL) == KIV_ASLEEP) kiv_wake_later(&s->poked);
}

/* The buffered channel's count changed: the selects watching it pass again. */
static inline void kiv_chan_changed(kiv_chan *c) {
    if (KIV_UNLIKELY(c->wq != 0)) {
        for (kiv_wait *w = c->wq; w != 0; w = w->next) kiv_sel_poke(w->sel, 1);
    }
}

/* ---- Thread pool records (the channel waits report to the pool) ---- */

typedef struct kiv_thr kiv_thr;
struct kiv_thr {
    volatile int pending;
    kiv_thr *next;
};

typedef struct kiv_group {
    kiv_thr *head;
} kiv_group;

typedef struct kiv_task kiv_task;
struct kiv_task {
    void *(*fn)(void *);
    void *arg;
    kiv_thr *owner;
    kiv_task *next;
};

typedef struct kiv_tp {
    pthread_mutex_t mu;
    pthread_cond_t cv;
    pthread_cond_t done_cv;
    kiv_task *head, *tail;
    int workers; /* started so far */
    int blocked; /* of them, waiting on a channel, a join or a select pass */
} kiv_tp;

static kiv_tp *kiv_tp_state;
static pthread_once_t kiv_tp_once = PTHREAD_ONCE_INIT;
/* Set on the pool's workers: only their waits can starve the queue. */
static _Thread_local int kiv_tp_self;

static void *kiv_tp_worker(void *arg);

/* Pool size for a count of online processors. */
static inline int kiv_tp_size(long online) {
    if (online < 1) return 1;
    if (online > 8) return 8;
    return (int)online;
}

/* Starts one more detached worker; the pool's mutex is held. */
static inline void kiv_tp_add(kiv_tp *tp) {
    pthread_attr_t attr;
    pthread_t th;
    if (pthread_attr_init(&attr) != 0) kiv_fault(0, KIV_EXHAUSTED);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int rc = pthread_create(&th, &attr, kiv_tp_worker, 0);
    pthread_attr_destroy(&attr);
    if (rc != 0) kiv_fault(0, KIV_EXHAUSTED);
    tp->workers++;
}

/* A worker about to wait. When every worker waits while tasks are queued, none of them
   could ever run, and a task that waits may be waiting for one of them: add a worker. */
static inline void kiv_tp_block_locked(kiv_tp *tp) {
    tp->blocked++;
    if (tp->head != 0 && tp->blocked >= tp->workers) kiv_tp_add(tp);
}

static inline void kiv_tp_block(void) {
    kiv_tp *tp = kiv_tp_state;
    pthread_mutex_lock(&tp->mu);
    kiv_tp_block_locked(tp);
    pthread_mutex_unlock(&tp->mu);
}

static inline void kiv_tp_unblock(void) {
    kiv_tp *tp = kiv_tp_state;
    pthread_mutex_lock(&tp->mu);
    tp->blocked--;
    pthread_mutex_unlock(&tp->mu);
}

/* ---- Channel queues and steps (the channel's mutex is held) ---- */

static inline void kiv_q_push(kiv_wait **head, kiv_wait **tail, kiv_wait *w) {
    w->next = 0;
    if (*tail != 0) {
        (*tail)->next = w;
    } else {
        *head = w;
    }
    *tail = w;
}

static inline kiv_wait *kiv_q_pop(kiv_wait **head, kiv_wait **tail) {
    kiv_wait *w = *head;
    if (w == 0) return 0;
    if (w == *tail) {
        /* The last record's link is already 0: its line stays with its waiter. */
        *head = *tail = 0;
    } else {
        *head = w->next;
        w->next = 0;
    }
    return w;
}

/* Pops the earliest waiter that can still be served: a select's arm only when its select is
   claimed for it now; arms of selects claimed elsewhere are dropped from the queue. */
/* Whether the queue holds a waiter that can still be served, other than an arm of `self`;
   here: the record that has the channel's slot, a plain waiter whose line is left alone. */
static inline int kiv_q_live(const kiv_wait *w, const kiv_sel *self, const kiv_wait *here) {
    for (; w != 0; w = w->next) {
        if (w == here || w->sel == 0) return 1;
        if (w->sel != self && __atomic_load_n(&w->sel->claim, __ATOMIC_ACQUIRE) == 0) return 1;
    }
    return 0;
}

/* here: the record that has the channel's slot, no select's arm, which is served without a
   touch of its line. */
static inline kiv_wait *kiv_q_pop_live(kiv_wait **head, kiv_wait **tail, const kiv_wait *here) {
    for (;;) {
        /* The waiter's record is written below (its value, its ready word). */
        if (*head != 0 && *head != here) KIV_OWN(*head);
        kiv_wait *w = kiv_q_pop(head, tail);
        if (w == 0 || w == here || w->sel == 0) return w;
        int free_ = 0;
        if (__atomic_compare_exchange_n(&w->sel->claim, &free_, w->arm + 1, 0, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE)) {
            return w;
        }
    }
}

/* Ends a plain waiter's wait. Its record lives on its stack: once ready is set, the waiter
   may leave, so only its word's address is used after. */
static inline void kiv_wait_wake(kiv_wait *w, int ready) {
    if (__atomic_exchange_n(&w->ready, ready, __ATOMIC_RELEASE) == KIV_ASLEEP) kiv_wake_later(&w->ready);
}

/* Ends the wait of a waiter taken off c's queue: ready is 1 (served) or 2 (closed). */
static inline void kiv_wait_serve(kiv_chan *c, kiv_wait *w, int ready) {
    if (w == c->here) {
        c->here = 0;
        if (__atomic_exchange_n(&c->ready, ready, __ATOMIC_RELEASE) == KIV_ASLEEP) kiv_wake_later(&c->ready);
    } else if (w->sel != 0) {
        /* Served: claimed by the caller; closed: only taken off the queue. */
        kiv_sel_poke(w->sel, ready == 1 ? 2 : 1);
    } else {
        kiv_wait_wake(w, ready);
    }
}

static inline void kiv_store_elem(void *dst, const void *src, intptr_t sz) {
    if (sz == 8) {
        memcpy(dst, src, 8);
    } else if (sz == 4) {
        memcpy(dst, src, 4);
    } else if (sz > 0) {
        memcpy(dst, src, (size_t)sz);
    }
}

static inline void kiv_q_wake(kiv_chan *c, kiv_wait *w, int ready) {
    while (w != 0) {
        kiv_wait *next = w->next;
        kiv_wait_serve(c, w, ready);
        w = next;
    }
}

/* ---- The buffered ring (no lock needed) ---- */

static inline uintptr_t *kiv_ring_stamp(kiv_chan *c, uintptr_t pos) {
    return (uintptr_t *)(c->buf + (pos & (c->mark - 1)) * (uintptr_t)c->stride);
}

static inline uintptr_t kiv_ring_next(kiv_chan *c, uintptr_t pos) {
    uintptr_t lap = c->mark * 2;
    return (pos & (c->mark - 1)) + 1 < (uintptr_t)c->cap ? pos + 1 : (pos & ~(lap - 1)) + lap;
}

/* A partner between its compare-and-swap and its stamp: it is a few instructions away, unless
   it lost its processor there. */
static inline void kiv_ring_backoff(int *tries) {
    if (++*tries < 64) {
        KIV_PAUSE();
    } else {
        sched_yield();
    }
}

/* The partner has moved its position past the slot, by a compare-and-swap that read the
   stamp as it still is, so its stamp store follows: waits for it with plain reads of the slot
   alone. A look at the partner's position, or a fetch of the slot for writing, would take from
   it the very lines its next steps write. */
static inline void kiv_ring_settling(uintptr_t *st, uintptr_t stamp, int *tries) {
    while (__atomic_load_n(st, __ATOMIC_RELAXED) == stamp) kiv_ring_backoff(tries);
}

/* Puts a value in; 0 when the ring is full or the channel closed. */
static KIV_NOINLINE int kiv_ring_push_retry(kiv_chan *c, const void *v) {
    uintptr_t pos = __atomic_load_n(&c->spos, __ATOMIC_RELAXED);
    int tries = 0;
    for (;;) {
        if (pos & c->mark) return 0;
        uintptr_t *st = kiv_ring_stamp(c, pos);
        /* The slot is read, then written: fetched once, for writing. */
        KIV_OWN(st);
        uintptr_t stamp = __atomic_load_n(st, __ATOMIC_SEQ_CST);
        if (stamp == pos) {
            if (__atomic_compare_exchange_n(&c->spos, &pos, kiv_ring_next(c, pos), 1, __ATOMIC_SEQ_CST,
                                            __ATOMIC_RELAXED)) {
                if (c->sz > 0) kiv_store_elem(st + 1, v, c->sz);
                __atomic_store_n(st, pos + 1, __ATOMIC_RELEASE);
                return 1;
            }
            continue;
        }
        if (stamp + c->mark * 2 == pos + 1) {
            /* The slot still holds last lap's value: full, unless its receiver is taking it. */
            if (__atomic_load_n(&c->rpos, __ATOMIC_SEQ_CST) + c->mark * 2 == pos) return 0;
            kiv_ring_settling(st, stamp, &tries);
        } else {
            kiv_ring_backoff(&tries);
        }
        pos = __atomic_load_n(&c->spos, __ATOMIC_RELAXED);
    }
}

/* Takes the oldest value out; 0 when the ring is empty. */
static KIV_NOINLINE int kiv_ring_pop_retry(kiv_chan *c, void *out) {
    uintptr_t pos = __atomic_load_n(&c->rpos, __ATOMIC_RELAXED);
    int tries = 0;
    for (;;) {
        uintptr_t *st = kiv_ring_stamp(c, pos);
        KIV_OWN(st);
        uintptr_t stamp = __atomic_load_n(st, __ATOMIC_SEQ_CST);
        if (stamp == pos + 1) {
            if (__atomic_compare_exchange_n(&c->rpos, &pos, kiv_ring_next(c, pos), 1, __ATOMIC_SEQ_CST,
                                            __ATOMIC_RELAXED)) {
                if (c->sz > 0) kiv_store_elem(out, st + 1, c->sz);
                __atomic_store_n(st, pos + c->mark * 2, __ATOMIC_RELEASE);
                return 1;
            }
            continue;
        }
        if (stamp == pos) {
            /* The slot is free: empty, unless its sender is filling it. */
            if ((__atomic_load_n(&c->spos, __ATOMIC_SEQ_CST) & ~c->mark) == pos) return 0;
            kiv_ring_settling(st, stamp, &tries);
        } else {
            kiv_ring_backoff(&tries);
        }
        pos = __atomic_load_n(&c->rpos, __ATOMIC_RELAXED);
    }
}

/* Asks for the line two lines past a slot just used, wrapping around the ring: each side
   goes through the ring in order, and the line it comes to next was last written by its
   partner, so its fetch takes as long as the step itself would. */
static inline void kiv_ring_ahead(kiv_chan *c, uintptr_t *st) {
    uintptr_t size = (uintptr_t)c->cap * (uintptr_t)c->stride;
    char *p = (char *)st + 128;
    if (p >= c->buf + size) p -= size;
    if (p < c->buf + size) KIV_OWN(p);
}

/* The first try of each, inline where a channel is used: the slot is there and no partner
   races for it. Anything else goes to the loops above, which start over; but with `quick`,
   a slot that its partner has not stamped yet ends the try at once, unless the position was
   stale. The partner may be taking or filling it at that very moment: a caller that then
   waited for it would follow its partner slot by slot, each taking the other's lines at every
   step, where a caller that waits for a run of slots lets the two work apart. Such a 0 says
   neither full nor empty: its callers try again in full before they queue or report a close,
   and only a full try decides from the positions, as a waiter's flag needs (see
   kiv_chan_watch). */
static inline int kiv_ring_push_at(kiv_chan *c, const void *v, int quick) {
    uintptr_t pos = __atomic_load_n(&c->spos, __ATOMIC_RELAXED);
    if (KIV_LIKELY(!(pos & c->mark))) {
        uintptr_t *st = kiv_ring_stamp(c, pos);
        KIV_OWN(st);
        uintptr_t stamp = __atomic_load_n(st, __ATOMIC_SEQ_CST);
        if (KIV_LIKELY(stamp == pos) &&
            KIV_LIKELY(__atomic_compare_exchange_n(&c->spos, &pos, kiv_ring_next(c, pos), 0, __ATOMIC_SEQ_CST,
                                                   __ATOMIC_RELAXED))) {
            if (c->sz > 0) kiv_store_elem(st + 1, v, c->sz);
            __atomic_store_n(st, pos + 1, __ATOMIC_RELEASE);
            kiv_ring_ahead(c, st);
            return 1;
        }
        if (quick && stamp + c->mark * 2 == pos + 1) return 0;
    }
    return kiv_ring_push_retry(c, v);
}

static inline int kiv_ring_push(kiv_chan *c, const void *v) { return kiv_ring_push_at(c, v, 0); }

static inline int kiv_ring_pop_at(kiv_chan *c, void *out, int quick) {
    uintptr_t pos = __atomic_load_n(&c->rpos, __ATOMIC_RELAXED);
    uintptr_t *st = kiv_ring_stamp(c, pos);
    KIV_OWN(st);
    uintptr_t stamp = __atomic_load_n(st, __ATOMIC_SEQ_CST);
    if (KIV_LIKELY(stamp == pos + 1) &&
        KIV_LIKELY(__atomic_compare_exchange_n(&c->rpos, &pos, kiv_ring_next(c, pos), 0, __ATOMIC_SEQ_CST,
                                               __ATOMIC_RELAXED))) {
        if (c->sz > 0) kiv_store_elem(out, st + 1, c->sz);
        __atomic_store_n(st, pos + c->mark * 2, __ATOMIC_RELEASE);
        kiv_ring_ahead(c, st);
        return 1;
    }
    if (quick && stamp == pos) return 0;
    return kiv_ring_pop_retry(c, out);
}

static inline int kiv_ring_pop(kiv_chan *c, void *out) { return kiv_ring_pop_at(c, out, 0); }

/* Values in the ring (counting those being put in or taken out), at some moment of the call. */
static inline intptr_t kiv_chan_len(kiv_chan *c) {
    if (c->cap == 0) return 0;
    for (;;) {
        uintptr_t t = __atomic_load_n(&c->spos, __ATOMIC_SEQ_CST);
        uintptr_t h = __atomic_load_n(&c->rpos, __ATOMIC_SEQ_CST);
        if (__atomic_load_n(&c->spos, __ATOMIC_SEQ_CST) != t) continue;
        t &= ~c->mark;
        intptr_t ti = (intptr_t)(t & (c->mark - 1)), hi = (intptr_t)(h & (c->mark - 1));
        if (hi < ti) return ti - hi;
        if (hi > ti) return c->cap - hi + ti;
        return t == h ? 0 : c->cap;
    }
}

/* Serves what waits on the buffered channel: queued senders' values go into the ring in queue
   order, the ring's oldest values to queued receivers, watching selects are poked. The lock
   is held. */
static inline void kiv_chan_settle(kiv_chan *c) {
    for (int moved = 1; moved;) {
        moved = 0;
        while (c->sq != 0 && kiv_ring_push(c, c->sq->hand)) {
            kiv_wait_serve(c, kiv_q_pop(&c->sq, &c->sq_tail), 1);
            moved = 1;
        }
        while (c->rq != 0 && kiv_ring_pop(c, c->rq->hand)) {
            kiv_wait_serve(c, kiv_q_pop(&c->rq, &c->rq_tail), 1);
            moved = 1;
        }
    }
    kiv_chan_changed(c);
    __atomic_store_n(&c->waiters, c->sq != 0 || c->rq != 0 || c->wq != 0, __ATOMIC_RELAXED);
}

/* Somebody is about to wait on the buffered channel (the lock is held): steps without the lock
   from now on come to serve it, and steps before are seen by the caller's next look at the ring.
   The positions' compare-and-swaps and this flag's store and loads are in one total order: of
   a step that moves a position and then reads the flag, and a waiter that sets the flag and
   then reads the position, one sees the other. A ring is found full or empty only from a
   position, never from a stamp alone, so the stamps need only publish the slot's contents. */
static inline void kiv_chan_watch(kiv_chan *c) { __atomic_store_n(&c->waiters, 1, __ATOMIC_SEQ_CST); }

/* After a step without the lock: serves whoever waits. */
static inline void kiv_chan_after(kiv_chan *c);

/* Pauses a ring's spin allows a partner this thread has just woken on the channel, per thread:
   doubled when the partner came back within it, halved when it did not (0 until a first). */
static _Thread_local int kiv_ring_woke_len;

/* Spins, without the lock, until the buffered ring can go or the channel closes. A sender
   waits for room down to half the ring, and a receiver for half the ring filled or for a pause
   in the filling, so that each side works through a run of slots with their cache lines to
   itself instead of meeting the other at every slot. The spin lasts while the count moves: a
   partner that moves it runs, and draining or filling half a ring takes it longer than it
   takes to answer a waiter, so a spin of a wait's length alone would run out and queue the
   caller for every run. It gives up once the count stood still for a wait's spin (some looks
   at least), or after the longest spin. A partner that this thread has just woken from its
   sleep on the channel takes longer to come back than a wait's spin, and would find its waker
   asleep in turn: the two would go on waking each other for every run, so it is given longer
   while such partners come back in time. Whether the ring could go before the spin ran out. */
static inline int kiv_chan_spin_ring(kiv_chan *c, int send) {
    int wait = kiv_spin_budget(), len = wait;
    if (KIV_UNLIKELY(__atomic_load_n(&kiv_spin_probe, __ATOMIC_ACQUIRE) == 0)) kiv_spin_measure();
    int probe = __atomic_load_n(&kiv_spin_probe, __ATOMIC_RELAXED);
    int top = __atomic_load_n(&kiv_spin_top, __ATOMIC_RELAXED);
    intptr_t cap = c->cap;
    /* Pauses between two looks. A partner moves about a value per pause: some four looks
       per half ring. */
    int stride = cap < 8 ? 1 : cap / 8 > KIV_RING_LOOK ? KIV_RING_LOOK : (int)(cap / 8);
    intptr_t lim = cap > 3 ? cap / 2 : send ? cap - 1 : 0;
    if (len < KIV_RING_PAUSE * 2 * stride) len = KIV_RING_PAUSE * 2 * stride;
    /* A ring of a few slots is a hand-off per value: no run to wait for. */
    int woke = kiv_wake_chan == c && cap >= 8;
    if (kiv_wake_chan == c) kiv_wake_chan = 0;
    if (woke) {
        if (kiv_ring_woke_len == 0) kiv_ring_woke_len = top;
        if (len < kiv_ring_woke_len) len = kiv_ring_woke_len;
    }
    intptr_t n = 0, last = 0;
    int went = 0, i = 0;
    /* still: pauses since the count last moved */
    for (int still = 0; still < len && i < top; i += stride, still += stride) {
        if (__atomic_load_n(&c->spos, __ATOMIC_RELAXED) & c->mark) return 1;
        n = kiv_chan_len(c);
        if (i > 0 && n != last) {
            still = 0;
            went = 1;
        }
        if (send ? n <= lim : n > lim || (n > 0 && still >= KIV_RING_PAUSE * stride)) {
            went = 1;
            break;
        }
        last = n;
        for (int k = 0; k < stride; k++) KIV_PAUSE();
    }
    /* A ring that could go within a wait's spin, as a waiter's partner answers. */
    if (went && i < wait) kiv_spin_caught(i);
    if (woke) {
        int w = went ? kiv_ring_woke_len * 2 : kiv_ring_woke_len / 2;
        kiv_ring_woke_len = w < probe ? probe : w > top ? top : w;
    }
    return went ? 1 : send ? n < cap : n > 0;
}

/* Sleeps until a partner serves the waiter (1) or closes the channel (2). A worker that sleeps
   counts as waiting for the pool, reported without any channel lock held. */
static KIV_COLD int kiv_wait_sleep(int *word) {
    int worker = kiv_tp_self;
    if (worker) kiv_tp_block();
    int ready = 0;
    if (__atomic_compare_exchange_n(word, &ready, KIV_ASLEEP, 0, __ATOMIC_ACQUIRE, __ATOMIC_ACQUIRE)) {
        while ((ready = __atomic_load_n(word, __ATOMIC_ACQUIRE)) == KIV_ASLEEP) kiv_futex_wait(word, KIV_ASLEEP, 0);
    }
    if (worker) kiv_tp_unblock();
    return ready;
}

/* Queues the caller and waits until served (1) or closed (2); releases the lock. */
static inline int kiv_chan_wait_at(kiv_chan *c, kiv_wait **head, kiv_wait **tail, void *hand, int front) {
    _Alignas(64) kiv_wait w;
    intptr_t sz = c->sz;
    int send = head == &c->sq;
    /* The channel's slot, once its last waiter is done with it. */
    int slot = c->cap == 0 && sz <= (intptr_t)sizeof c->data && c->here == 0 &&
               !__atomic_load_n(&c->pending, __ATOMIC_ACQUIRE);
    int here = !slot && sz > 0 && sz <= (intptr_t)sizeof w.data;
    w.next = 0;
    w.ready = 0;
    w.hand = hand;
    w.sel = 0;
    w.arm = 0;
    if (slot) {
        __atomic_store_n(&c->pending, 1, __ATOMIC_RELAXED);
        __atomic_store_n(&c->ready, 0, __ATOMIC_RELAXED);
        c->here = &w;
        if (send && sz > 0) kiv_store_elem(c->data, hand, sz);
    }
    if (here) {
        if (send) kiv_store_elem(w.data, hand, sz);
        w.hand = w.data;
    }
    if (front && *head != 0) {
        w.next = *head;
        *head = &w;
    } else {
        kiv_q_push(head, tail, &w);
    }
    if (c->cap > 0) {
        /* The ring may have changed since the caller looked: the waiter may be served at once. */
        kiv_chan_watch(c);
        kiv_chan_settle(c);
    }
    kiv_unlock(c);
    if (slot) {
        /* Every other pause: a select partner takes the lock twice in a row, and a look in
           between would take the line from it. */
        int got = kiv_spin(&c->ready, 2);
        if (got == 0) got = kiv_wait_sleep(&c->ready);
        if (!send && got == 1 && sz > 0) kiv_store_elem(hand, c->data, sz);
        __atomic_store_n(&c->pending, 0, __ATOMIC_RELEASE);
        return got;
    }
    int ready = kiv_spin(&w.ready, 1);
    if (ready == 0) ready = kiv_wait_sleep(&w.ready);
    if (here && !send && ready == 1) kiv_store_elem(hand, w.data, sz);
    /* The partner is done with the record: the next wait, often at this very place of the
       stack, writes it without waiting to take the line back. */
    KIV_OWN(&w);
    return ready;
}

static inline int kiv_chan_wait(kiv_chan *c, kiv_wait **head, kiv_wait **tail, void *hand) {
    return kiv_chan_wait_at(c, head, tail, hand, 0);
}

/* ---- Channel operations ---- */

static inline kiv_chan *kiv_chan_open(const char *at, intptr_t n, intptr_t sz, kiv_drop_fn drop) {
    if (KIV_UNLIKELY(n < 0 || sz < 0)) kiv_fault(at, KIV_NEGATIVE);
    size_t bytes = 0;
    /* A slot: its stamp, then the element in whole words. */
    size_t stride = sizeof(uintptr_t) + (((size_t)sz + 7) & ~(size_t)7);
    if (n > 0) {
        if (KIV_UNLIKELY((size_t)sz > SIZE_MAX / 2 || (size_t)n > SIZE_MAX / 4 / stride)) kiv_fault(at, KIV_EXHAUSTED);
        bytes = (size_t)n * stride;
    }
    kiv_chan *c = kiv_chan_pool;
    if (c != 0) {
        kiv_chan_pool = c->pool_next;
        if (bytes > 0) {
            size_t had = c->cap > 0 ? (size_t)c->cap * (size_t)c->stride : 0;
            if (c->buf == 0 || had < bytes) {
                free(c->buf);
                c->buf = (char *)malloc(bytes);
                if (KIV_UNLIKELY(c->buf == 0)) kiv_fault(at, KIV_EXHAUSTED);
            }
        } else {
            free(c->buf);
            c->buf = 0;
        }
    } else {
        /* On a line of its own: the lines above are laid out for the partners' transfers. */
        c = (kiv_chan *)aligned_alloc(64, sizeof(kiv_chan));
        if (KIV_UNLIKELY(c == 0)) kiv_fault(at, KIV_EXHAUSTED);
        memset(c, 0, sizeof(kiv_chan));
        if (bytes > 0) {
            c->buf = (char *)malloc(bytes);
            if (KIV_UNLIKELY(c->buf == 0)) kiv_fault(at, KIV_EXHAUSTED);
        }
    }
    c->cap = n;
    c->sz = sz;
    c->stride = (intptr_t)stride;
    c->mark = 1;
    while (c->mark <= (uintptr_t)n) c->mark *= 2;
    for (intptr_t i = 0; i < n; i++) *(uintptr_t *)(c->buf + (size_t)i * stride) = (uintptr_t)i;
    c->spos = 0;
    c->rpos = 0;
    c->waiters = 0;
    c->drop = drop;
    c->closed = 0;
    c->freeing = 0;
    c->sq = c->sq_tail = 0;
    c->rq = c->rq_tail = 0;
    c->wq = 0;
    c->here = 0;
    c->ready = 0;
    c->pending = 0;
    c->pool_next = 0;
    return c;
}

static inline void kiv_chan_close(kiv_chan *c) {
    if (c == 0) return;
    kiv_lock(c);
    if (!c->closed) {
        __atomic_store_n(&c->closed, 1, __ATOMIC_RELAXED);
        if (c->cap > 0) {
            /* No value enters from now on; those in already go to the receivers that wait. */
            __atomic_fetch_or(&c->spos, c->mark, __ATOMIC_SEQ_CST);
            kiv_chan_settle(c);
        }
        kiv_wait *s = c->sq;
        kiv_wait *r = c->rq;
        c->sq = c->sq_tail = 0;
        c->rq = c->rq_tail = 0;
        kiv_q_wake(c, s, 2);
        kiv_q_wake(c, r, 2);
        kiv_chan_changed(c);
        __atomic_store_n(&c->waiters, c->wq != 0, __ATOMIC_RELAXED);
    }
    kiv_unlock(c);
}

static inline void kiv_chan_free(kiv_chan **slot) {
    if (slot == 0 || *slot == 0) return;
    kiv_chan *c = *slot;
    *slot = 0;
    /* An element's drop may reach this very channel again. */
    if (c->freeing) return;
    c->freeing = 1;
    if (c->drop != 0 && c->buf != 0 && c->sz > 0 && c->cap > 0) {
        /* Oldest first; nobody else can use the channel any more. */
        uintptr_t end = c->spos & ~c->mark;
        for (uintptr_t pos = c->rpos; pos != end; pos = kiv_ring_next(c, pos)) c->drop(kiv_ring_stamp(c, pos) + 1);
    }
    c->spos = c->rpos = 0;
    if (c->cap <= 64 && c->sz <= 256) {
        c->closed = 0;
        c->freeing = 0;
        c->sq = c->sq_tail = 0;
        c->rq = c->rq_tail = 0;
        c->wq = 0;
        c->drop = 0;
        c->pool_next = kiv_chan_pool;
        kiv_chan_pool = c;
    } else {
        free(c->buf);
        free(c);
    }
}

static inline void kiv_chan_drop_elem(void *p) {
    kiv_chan **slot = (kiv_chan **)p;
    if (*slot == 0) return;
    kiv_chan_close(*slot);
    kiv_chan_free(slot);
}

/* A send on a buffered channel, the lock held; spin: whether it may wait outside the queue first. */
static inline int kiv_chan_send_ring(kiv_chan *c, const void *v, int spin);

/* A send to a full ring, the lock not held: waits outside the queue for room, then, as at the
   start of a send, takes the lock only when somebody waits or the ring is still full. */
static inline int kiv_chan_send_late(kiv_chan *c, const void *v) {
    kiv_chan_spin_ring(c, 1);
    if (__atomic_load_n(&c->waiters, __ATOMIC_RELAXED) == 0 && kiv_ring_push(c, v)) {
        kiv_chan_after(c);
        return 0;
    }
    kiv_lock(c);
    return kiv_chan_send_ring(c, v, 0);
}

static inline int kiv_chan_send_ring(kiv_chan *c, const void *v, int spin) {
    if (c->closed) {
        kiv_unlock(c);
        return 1;
    }
    /* Senders that waited go before this value. */
    kiv_chan_settle(c);
    if (c->sq == 0 && kiv_ring_push(c, v)) {
        kiv_chan_settle(c);
        kiv_unlock(c);
        return 0;
    }
    /* A full ring usually drains soon: waiting outside the queue spares the receiver a
       hand-off for every value. */
    if (spin && c->sq == 0) {
        kiv_unlock(c);
        return kiv_chan_send_late(c, v);
    }
    return kiv_chan_wait(c, &c->sq, &c->sq_tail, (void *)v) == 1 ? 0 : 1;
}

static inline int kiv_chan_send(kiv_chan *c, const void *v) {
    if (c->cap > 0) return kiv_chan_send_ring(c, v, 1);
    if (c->closed) {
        kiv_unlock(c);
        return 1;
    }
    kiv_wait *r = kiv_q_pop_live(&c->rq, &c->rq_tail, c->here);
    if (r != 0) {
        if (c->sz > 0) kiv_store_elem(r == c->here ? (void *)c->data : r->hand, v, c->sz);
        kiv_wait_serve(c, r, 1);
        kiv_unlock(c);
        return 0;
    }
    return kiv_chan_wait(c, &c->sq, &c->sq_tail, (void *)v) == 1 ? 0 : 1;
}

/* Takes the oldest value of the ring, or of the earliest sender; 0 when there is none, 2 when
   a select's send arm was claimed: its value comes by a send to the front of the receivers. */
static inline int kiv_chan_take(kiv_chan *c, void *out) {
    if (c->cap > 0) {
        /* A waiting sender's value may be owed to the ring first. */
        int got = kiv_ring_pop(c, out);
        kiv_chan_settle(c);
        if (!got && kiv_ring_pop(c, out)) {
            got = 1;
            kiv_chan_settle(c);
        }
        if (got || c->sq == 0) return got;
    }
    kiv_wait *s = kiv_q_pop_live(&c->sq, &c->sq_tail, c->here);
    if (s != 0) {
        if (s != c->here && s->sel != 0) {
            kiv_sel_poke(s->sel, 2);
            return 2;
        }
        if (c->sz > 0) kiv_store_elem(out, s == c->here ? (void *)c->data : s->hand, c->sz);
        kiv_wait_serve(c, s, 1);
        return 1;
    }
    return 0;
}

/* Waits first in line for the value a claimed select is about to send. */
static inline int kiv_chan_recv_promised(kiv_chan *c, void *out) {
    intptr_t sz = c->sz;
    if (kiv_chan_wait_at(c, &c->rq, &c->rq_tail, out, 1) == 1) return 0;
    if (sz > 0) memset(out, 0, (size_t)sz);
    return 1;
}

static inline int kiv_chan_recv_spin(kiv_chan *c, void *out, int spin);

/* A receive from an empty ring, the lock not held: waits outside the queue for a value, then
   takes the lock only when the ring is still empty. */
static inline int kiv_chan_recv_late(kiv_chan *c, void *out) {
    kiv_chan_spin_ring(c, 0);
    if (kiv_ring_pop(c, out)) {
        kiv_chan_after(c);
        return 0;
    }
    kiv_lock(c);
    return kiv_chan_recv_spin(c, out, 0);
}

/* A receive, the lock held; spin: whether it may wait outside the queue first. */
static inline int kiv_chan_recv_spin(kiv_chan *c, void *out, int spin) {
    int took = kiv_chan_take(c, out);
    if (took == 2) return kiv_chan_recv_promised(c, out);
    if (spin && took == 0 && c->cap > 0 && !c->closed && c->rq == 0) {
        /* An empty ring is usually filled soon: wait outside the queue first, so that the
           sender need not hand each value over. */
        kiv_unlock(c);
        return kiv_chan_recv_late(c, out);
    }
    if (took) {
        kiv_unlock(c);
        return 0;
    }
    if (c->closed) {
        if (c->sz > 0) memset(out, 0, (size_t)c->sz);
        kiv_unlock(c);
        return 1;
    }
    intptr_t sz = c->sz;
    if (kiv_chan_wait(c, &c->rq, &c->rq_tail, out) == 1) return 0;
    if (sz > 0) memset(out, 0, (size_t)sz);
    return 1;
}

static inline int kiv_chan_recv(kiv_chan *c, void *out) { return kiv_chan_recv_spin(c, out, 1); }

static KIV_COLD void kiv_chan_serve(kiv_chan *c) {
    kiv_lock(c);
    kiv_chan_settle(c);
    kiv_unlock(c);
}

static inline void kiv_chan_after(kiv_chan *c) {
    if (KIV_UNLIKELY(__atomic_load_n(&c->waiters, __ATOMIC_SEQ_CST) != 0)) kiv_chan_serve(c);
}

/* A null channel is an unlinked port: nothing enters, nothing comes. The generated code tests
   ports first, but after a select the compiler cannot rule out a null arm; the test is plain
   so that its specialisation for a null argument sees the early return.
   A buffered channel's ring is used without the lock while nobody waits on the channel (for
   a send: senders that wait go first). */
static inline int kiv_chan_send_at(const char *at, kiv_chan *c, const void *v) {
    (void)at;
    if (c == 0) return 1;
    if (c->cap > 0 && __atomic_load_n(&c->waiters, __ATOMIC_RELAXED) == 0) {
        if (kiv_ring_push_at(c, v, 1)) {
            kiv_chan_after(c);
            return 0;
        }
        /* A full ring that nobody waits on: its receiver is usually draining it. */
        if (!(__atomic_load_n(&c->spos, __ATOMIC_RELAXED) & c->mark)) return kiv_chan_send_late(c, v);
    }
    kiv_lock(c);
    return kiv_chan_send(c, v);
}

static inline int kiv_chan_recv_at(const char *at, kiv_chan *c, void *out) {
    (void)at;
    if (c == 0) return 1;
    if (c->cap > 0) {
        if (kiv_ring_pop_at(c, out, 1)) {
            kiv_chan_after(c);
            return 0;
        }
        /* An empty ring that nobody waits on (so no sender's value is owed to it): its sender
           is usually filling it. */
        if (__atomic_load_n(&c->waiters, __ATOMIC_RELAXED) == 0 && !__atomic_load_n(&c->closed, __ATOMIC_RELAXED))
            return kiv_chan_recv_late(c, out);
    }
    kiv_lock(c);
    return kiv_chan_recv(c, out);
}

/* The rest of a select's look at a receive arm, out of line: a select on ready buffered
   channels stays a few instructions per arm. */
static KIV_NOINLINE int kiv_chan_try_recv_locked(kiv_chan *c, void *out) {
    int r = 1;
    kiv_lock(c);
    int took = kiv_chan_take(c, out);
    if (took == 2) return kiv_chan_recv_promised(c, out) ? 2 : 0;
    if (took) {
        r = 0;
    } else if (c->closed) {
        if (c->sz > 0) memset(out, 0, (size_t)c->sz);
        r = 2;
    }
    kiv_unlock(c);
    return r;
}

static inline int kiv_chan_try_recv(kiv_chan *c, void *out) {
    if (c->cap > 0 && kiv_ring_pop(c, out)) {
        kiv_chan_after(c);
        return 0;
    }
    return kiv_chan_try_recv_locked(c, out);
}

static inline int kiv_chan_try_send(kiv_chan *c, const void *v) {
    if (c->cap > 0 && __atomic_load_n(&c->waiters, __ATOMIC_RELAXED) == 0 && kiv_ring_push(c, v)) {
        kiv_chan_after(c);
        return 0;
    }
    int r = 1;
    kiv_wait *w_;
    kiv_lock(c);
    if (c->closed) {
        r = 2;
    } else if (c->cap > 0) {
        kiv_chan_settle(c);
        if (c->sq == 0 && kiv_ring_push(c, v)) {
            kiv_chan_settle(c);
            r = 0;
        }
    } else if (c->rq != 0 && c->sq == 0 && (w_ = kiv_q_pop_live(&c->rq, &c->rq_tail, c->here)) != 0) {
        if (c->sz > 0) kiv_store_elem(w_ == c->here ? (void *)c->data : w_->hand, v, c->sz);
        kiv_wait_serve(c, w_, 1);
        r = 0;
    }
    kiv_unlock(c);
    return r;
}

/* Without the lock when the answer is plain: the send that follows then locks the line once,
   where a look under the lock would let a waiter's spin take the line back between the two.
   A ring with room, then found open (the close marks the send position), had room while open. */
static inline int kiv_chan_ready_send(kiv_chan *c) {
    if (c->cap == 0) {
        if (__atomic_load_n(&c->waiters, __ATOMIC_RELAXED)) return 1;
    } else if (kiv_chan_len(c) < c->cap && !(__atomic_load_n(&c->spos, __ATOMIC_SEQ_CST) & c->mark)) {
        return 1;
    }
    kiv_lock(c);
    int r = !c->closed && ((c->cap > 0 && kiv_chan_len(c) < c->cap) || kiv_q_live(c->rq, 0, c->here));
    kiv_unlock(c);
    return r;
}

static inline int kiv_chan_ready_recv(kiv_chan *c) {
    kiv_lock(c);
    int r = kiv_chan_len(c) > 0 || c->sq != 0;
    kiv_unlock(c);
    return r;
}

static inline int kiv_chan_closed(kiv_chan *c) {
    kiv_lock(c);
    int r = c->closed;
    kiv_unlock(c);
    return r;
}

/* A sleeping select's arm on an unbuffered channel waits there as a sender (hand null: the
   value is made only once the arm is chosen) or as a receiver (hand: the arm's value); on a
   buffered channel it watches the count. An arm that could already go makes the select pass
   again at once: the state may have changed since the select last looked. */
static inline void kiv_sel_offer(kiv_sel *s, kiv_wait *w, kiv_chan *c, int arm, int send, void *hand) {
    kiv_sel_now = s;
    w->next = 0;
    w->ready = 0;
    w->hand = send ? 0 : hand;
    w->sel = s;
    w->arm = arm;
    int again = 0;
    kiv_lock(c);
    if (c->closed) {
        /* Closed for good; but it may have closed after the select looked. */
        w->sel = 0;
        s->timed = 1;
    } else if (c->cap == 0) {
        if (send) {
            kiv_q_push(&c->sq, &c->sq_tail, w);
        } else {
            kiv_q_push(&c->rq, &c->rq_tail, w);
        }
        /* A partner waits already: the next pass meets it. */
        again = kiv_q_live(send ? c->rq : c->sq, s, c->here);
    } else {
        w->next = c->wq;
        c->wq = w;
        kiv_chan_watch(c);
        intptr_t n = kiv_chan_len(c);
        again = send ? n < c->cap || c->rq != 0 : n > 0 || c->sq != 0;
    }
    kiv_unlock(c);
    if (again) __atomic_store_n(&s->poked, 1, __ATOMIC_SEQ_CST);
}

static inline void kiv_q_remove(kiv_wait **head, kiv_wait **tail, kiv_wait *w) {
    kiv_wait *prev = 0;
    for (kiv_wait *x = *head; x != 0; prev = x, x = x->next) {
        if (x != w) continue;
        if (prev != 0) {
            prev->next = x->next;
        } else {
            *head = x->next;
        }
        if (tail != 0 && *tail == x) *tail = prev;
        x->next = 0;
        return;
    }
}

/* Takes the arm back before the next pass; the claim is read once every arm is back. */
static inline void kiv_sel_withdraw(kiv_wait *w, kiv_chan *c) {
    if (w->sel == 0) return;
    /* The arm its partner claimed is off the queue already, and the partner is done with it. */
    if (__atomic_load_n(&w->sel->poked, __ATOMIC_ACQUIRE) == 2 &&
        __atomic_load_n(&w->sel->claim, __ATOMIC_RELAXED) == w->arm + 1)
        return;
    kiv_lock(c);
    if (c->cap == 0) {
        kiv_q_remove(&c->sq, &c->sq_tail, w);
        kiv_q_remove(&c->rq, &c->rq_tail, w);
    } else {
        kiv_q_remove(&c->wq, 0, w);
        __atomic_store_n(&c->waiters, c->sq != 0 || c->rq != 0 || c->wq != 0, __ATOMIC_RELAXED);
    }
    kiv_unlock(c);
}

/* The arm a partner chose while the select slept, or -1. */
static inline int kiv_sel_chosen(kiv_sel *s) { return __atomic_load_n(&s->claim, __ATOMIC_ACQUIRE) - 1; }

/* One pause between two passes of a select: until a partner changes one of the channels its
   arms were offered on (after a spin), or, with no arms offered, a fixed short sleep. A worker
   that sleeps here counts as waiting for the pool. */
static inline void kiv_chan_stall(void) {
    kiv_sel *s = kiv_sel_now;
    kiv_sel_now = 0;
    int worker = kiv_tp_self;
    if (s == 0) {
        struct timespec ts;
        ts.tv_sec = 0;
        ts.tv_nsec = 100000;
        if (worker) kiv_tp_block();
        nanosleep(&ts, 0);
        if (worker) kiv_tp_unblock();
        return;
    }
    if (kiv_spin(&s->poked, 1)) {
        kiv_sel_idle = 0;
        return;
    }
    if (worker) kiv_tp_block();
    int v = 0;
    if (__atomic_compare_exchange_n(&s->poked, &v, KIV_ASLEEP, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        if (s->timed) {
            /* 1 ms, doubling while nothing happens, up to 128 ms. */
            /* lo: nanoseconds left, hi: the deadline */
            struct timespec ts;
            clock_gettime(CLOCK_MONOTONIC, &ts);
            long ms = 1L << (kiv_sel_idle < 7 ? kiv_sel_idle : 7);
            int64_t lo = (int64_t)ms * 1000000;
            int64_t hi = (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec + lo;
            while (__atomic_load_n(&s->poked, __ATOMIC_ACQUIRE) == KIV_ASLEEP && lo > 0) {
                ts.tv_sec = (time_t)(lo / 1000000000);
                ts.tv_nsec = (long)(lo % 1000000000);
                kiv_futex_wait(&s->poked, KIV_ASLEEP, &ts);
                clock_gettime(CLOCK_MONOTONIC, &ts);
                lo = hi - ((int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec);
            }
        } else {
            while (__atomic_load_n(&s->poked, __ATOMIC_ACQUIRE) == KIV_ASLEEP) kiv_futex_wait(&s->poked, KIV_ASLEEP, 0);
        }
        /* Still asleep: the deadline passed with no partner; a poke from now on wakes nobody. */
        v = KIV_ASLEEP;
        int ready = !__atomic_compare_exchange_n(&s->poked, &v, 0, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
        kiv_sel_idle = ready ? 0 : kiv_sel_idle + 1;
    } else {
        kiv_sel_idle = 0;
    }
    if (worker) kiv_tp_unblock();
}

/* ---- Thread pool ---- */

static void *kiv_tp_worker(void *arg) {
    (void)arg;
    kiv_tp *tp = kiv_tp_state;
    kiv_tp_self = 1;
    {
        /* A worker's stack has the default size of new threads. */
        pthread_attr_t attr;
        size_t size = 0;
        if (pthread_attr_init(&attr) == 0) {
            pthread_attr_getstacksize(&attr, &size);
            pthread_attr_destroy(&attr);
        }
        /* Kept for the worker's life, which is the program's; chained from a global so
           that leak checkers see it kept. */
        char *alt = size != 0 ? (char *)malloc(KIV_ALT_SIZE + 16) : 0;
        if (alt != 0) {
            pthread_mutex_lock(&tp->mu);
            *(void **)alt = kiv_alt_stacks;
            kiv_alt_stacks = alt;
            pthread_mutex_unlock(&tp->mu);
            kiv_stack_guard(size, alt + 16);
        }
    }
    for (;;) {
        pthread_mutex_lock(&tp->mu);
        while (tp->head == 0) pthread_cond_wait(&tp->cv, &tp->mu);
        kiv_task *t = tp->head;
        tp->head = t->next;
        if (tp->head == 0) tp->tail = 0;
        pthread_mutex_unlock(&tp->mu);
        (void)t->fn(t->arg);
        pthread_mutex_lock(&tp->mu);
        t->owner->pending = 0;
        pthread_cond_broadcast(&tp->done_cv);
        pthread_mutex_unlock(&tp->mu);
        free(t);
    }
    return 0;
}

static void kiv_tp_init(void) {
    kiv_tp *tp = (kiv_tp *)calloc(1, sizeof(kiv_tp));
    if (tp == 0) kiv_fault(0, KIV_EXHAUSTED);
    if (pthread_mutex_init(&tp->mu, 0) != 0 || pthread_cond_init(&tp->cv, 0) != 0 ||
        pthread_cond_init(&tp->done_cv, 0) != 0) {
        kiv_fault(0, KIV_EXHAUSTED);
    }
    kiv_tp_state = tp;
#ifdef KIV_TEST_CPUS
    /* Test builds stand in for the host's count to exercise small and large pools. */
    long online = KIV_TEST_CPUS;
#else
    long online = sysconf(_SC_NPROCESSORS_ONLN);
#endif
    int n = kiv_tp_size(online);
    pthread_mutex_lock(&tp->mu);
    for (int i = 0; i < n; i++) kiv_tp_add(tp);
    pthread_mutex_unlock(&tp->mu);
}

static inline void kiv_spawn(const char *at, kiv_group *g, void *(*fn)(void *), void *arg) {
    pthread_once(&kiv_tp_once, kiv_tp_init);
    kiv_thr *m = (kiv_thr *)malloc(sizeof(kiv_thr));
    if (KIV_UNLIKELY(m == 0)) kiv_fault(at, KIV_EXHAUSTED);
    m->pending = 1;
    m->next = g->head;
    g->head = m;
    kiv_task *t = (kiv_task *)malloc(sizeof(kiv_task));
    if (KIV_UNLIKELY(t == 0)) kiv_fault(at, KIV_EXHAUSTED);
    t->fn = fn;
    t->arg = arg;
    t->owner = m;
    t->next = 0;
    kiv_tp *tp = kiv_tp_state;
    pthread_mutex_lock(&tp->mu);
    if (tp->tail != 0) {
        tp->tail->next = t;
    } else {
        tp->head = t;
    }
    tp->tail = t;
    pthread_cond_signal(&tp->cv);
    /* Every worker waits: the new task would never start. */
    if (tp->blocked >= tp->workers) kiv_tp_add(tp);
    pthread_mutex_unlock(&tp->mu);
}

static inline void kiv_join(kiv_group *g) {
    if (g == 0 || g->head == 0) return;
    kiv_tp *tp = kiv_tp_state;
    int counted = 0;
    pthread_mutex_lock(&tp->mu);
    for (;;) {
        int pending = 0;
        for (kiv_thr *m = g->head; m != 0; m = m->next) {
            if (m->pending) {
                pending = 1;
                break;
            }
        }
        if (!pending) break;
        if (kiv_tp_self && !counted) {
            counted = 1;
            kiv_tp_block_locked(tp);
        }
        pthread_cond_wait(&tp->done_cv, &tp->mu);
    }
    if (counted) tp->blocked--;
    pthread_mutex_unlock(&tp->mu);
    kiv_thr *m = g->head;
    while (m != 0) {
        kiv_thr *next = m->next;
        free(m);
        m = next;
    }
    g->head = 0;
}

#endif
