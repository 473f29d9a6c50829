/* rt_bench.c: measures the runtime header's channels, select, pool and arenas beside raw
   semaphores and malloc. Prints one "key value" line per measure (nanoseconds unless the key
   says otherwise) for run.sh to set side by side. */
/* sched_setaffinity, for the round trip beside a busy thread. */
#define _GNU_SOURCE
#include "kiv_rt.h"

#include <semaphore.h>
#include <time.h>

static double now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1e9 + (double)ts.tv_nsec;
}

static long scale = 1;

/* ---- a select as the generated code runs it: receive arms only, or one send arm ---- */

/* Receives from the first ready of n channels; returns the arm, or -1 when all are closed.
   Inlined, as a generated select is part of its function's body: a call around it would put
   its frame's stores right before the receive's compare-and-swap, which waits for them. */
static inline __attribute__((always_inline)) int sel_recv(kiv_chan **ch, int n, int64_t *v) {
    int st[2] = {1, 1};
    int64_t val[2] = {0, 0};
    int q = -1;
    for (;;) {
        for (int i = 0; i < n && q < 0; i++) {
            st[i] = kiv_chan_try_recv(ch[i], &val[i]);
            if (st[i] == 0) q = i;
        }
        if (q >= 0) break;
        int closed = 1;
        for (int i = 0; i < n; i++) closed = closed && st[i] == 2;
        if (closed) return -1;
        kiv_sel s = {0};
        kiv_wait w[2];
        for (int i = 0; i < n; i++) {
            w[i].sel = 0;
            kiv_sel_offer(&s, &w[i], ch[i], i, 0, &val[i]);
        }
        kiv_chan_stall();
        for (int i = 0; i < n; i++) kiv_sel_withdraw(&w[i], ch[i]);
        q = kiv_sel_chosen(&s);
        if (q >= 0) break;
    }
    *v = val[q];
    return q;
}

static int sel_send(kiv_chan *c, int64_t v) {
    for (;;) {
        if (kiv_chan_ready_send(c)) break;
        if (kiv_chan_closed(c)) return 1;
        kiv_sel s = {0};
        kiv_wait w;
        w.sel = 0;
        kiv_sel_offer(&s, &w, c, 0, 1, 0);
        kiv_chan_stall();
        kiv_sel_withdraw(&w, c);
        if (kiv_sel_chosen(&s) >= 0) break;
    }
    return kiv_chan_send_at(0, c, &v);
}

/* ---- unbuffered ping-pong, partner on the pool (plainly or through select) ---- */

typedef struct pong {
    kiv_chan *ping, *pong;
    long rounds;
    int via_select;
} pong;

static void *pong_task(void *p) {
    pong *x = p;
    int64_t v;
    for (long i = 0; i < x->rounds; i++) {
        if (x->via_select) {
            sel_recv(&x->ping, 1, &v);
            sel_send(x->pong, v + 1);
        } else {
            kiv_chan_recv_at(0, x->ping, &v);
            v++;
            kiv_chan_send_at(0, x->pong, &v);
        }
    }
    return 0;
}

/* The mean round trip; *best: the mean of the fastest run of ROUND_RUN round trips, which a
   loaded machine's preemptions and sleeps mostly miss. */
enum { ROUND_RUN = 100 };

static double chan_pingpong(long rounds, int via_select, double *best) {
    pong x = {kiv_chan_open(0, 0, 8, 0), kiv_chan_open(0, 0, 8, 0), rounds, via_select};
    kiv_group g = {0};
    kiv_spawn(0, &g, pong_task, &x);
    double t0 = now_ns(), run0 = t0;
    *best = 0;
    int64_t v = 0;
    for (long i = 0; i < rounds; i++) {
        kiv_chan_send_at(0, x.ping, &v);
        kiv_chan_recv_at(0, x.pong, &v);
        if ((i + 1) % ROUND_RUN == 0) {
            double t = now_ns();
            if (*best == 0 || t - run0 < *best) *best = t - run0;
            run0 = t;
        }
    }
    double t1 = now_ns();
    *best /= ROUND_RUN;
    kiv_join(&g);
    if (v != rounds) fprintf(stderr, "ping-pong lost values\n");
    kiv_chan_close(x.ping);
    kiv_chan_close(x.pong);
    kiv_chan_free(&x.ping);
    kiv_chan_free(&x.pong);
    return (t1 - t0) / (double)rounds;
}

/* ---- the same ping-pong while a thread that never waits shares the main thread's processor,
   as another program's would on a loaded machine ---- */

static volatile int spinner_stop;

static void pin_to(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

static void *spinner(void *p) {
    pin_to(*(int *)p);
    while (!spinner_stop) {
    }
    return 0;
}

/* The mean round trip, over `rounds` or a second, whichever ends first: a wait that hands its
   processor to the spinner loses a time slice each time. */
static double busy_pingpong(long rounds) {
    cpu_set_t had;
    if (sched_getaffinity(0, sizeof had, &had) != 0) return -1;
    int cpu = sched_getcpu();
    pin_to(cpu);
    spinner_stop = 0;
    pthread_t t;
    pthread_create(&t, 0, spinner, &cpu);
    pong x = {kiv_chan_open(0, 0, 8, 0), kiv_chan_open(0, 0, 8, 0), rounds, 0};
    kiv_group g = {0};
    kiv_spawn(0, &g, pong_task, &x);
    double t0 = now_ns(), t1 = t0;
    int64_t v = 0;
    long i = 0;
    for (; i < rounds; i++) {
        kiv_chan_send_at(0, x.ping, &v);
        kiv_chan_recv_at(0, x.pong, &v);
        if ((i & 63) == 0 && (t1 = now_ns()) - t0 > 1e9) break;
    }
    t1 = now_ns();
    if (i < rounds) {
        /* Round i was the last: the partner's remaining receives and sends fail at once. */
        i++;
        kiv_chan_close(x.ping);
        kiv_chan_close(x.pong);
    }
    kiv_join(&g);
    spinner_stop = 1;
    pthread_join(t, 0);
    sched_setaffinity(0, sizeof had, &had);
    kiv_chan_close(x.ping);
    kiv_chan_close(x.pong);
    kiv_chan_free(&x.ping);
    kiv_chan_free(&x.pong);
    return (t1 - t0) / (double)i;
}

/* ---- buffered throughput: one producer on the pool, the main thread receives ---- */

typedef struct feed {
    kiv_chan *c;
    long n;
} feed;

static void *feed_task(void *p) {
    feed *f = p;
    for (int64_t i = 0; i < f->n; i++) kiv_chan_send_at(0, f->c, &i);
    return 0;
}

static double chan_throughput(long n, intptr_t cap) {
    feed f = {kiv_chan_open(0, cap, 8, 0), n};
    kiv_group g = {0};
    double t0 = now_ns();
    kiv_spawn(0, &g, feed_task, &f);
    int64_t v, sum = 0;
    for (long i = 0; i < n; i++) {
        kiv_chan_recv_at(0, f.c, &v);
        sum += v;
    }
    double t1 = now_ns();
    kiv_join(&g);
    if (sum != (int64_t)n * (n - 1) / 2) fprintf(stderr, "throughput lost values\n");
    kiv_chan_close(f.c);
    kiv_chan_free(&f.c);
    return (t1 - t0) / (double)n;
}

/* ---- one thread: a receive, and a select over two ready channels ---- */

static double ready_recv(long n, int via_select) {
    kiv_chan *ch[2] = {kiv_chan_open(0, 64, 8, 0), kiv_chan_open(0, 64, 8, 0)};
    int64_t v = 1, sum = 0;
    for (int k = 0; k < 64; k++) kiv_chan_send_at(0, ch[1], &v);
    double t = 0;
    for (long done = 0; done < n; done += 64) {
        for (int k = 0; k < 64; k++) kiv_chan_send_at(0, ch[0], &v);
        double t0 = now_ns();
        for (int k = 0; k < 64; k++) {
            if (via_select) {
                sel_recv(ch, 2, &v);
            } else {
                kiv_chan_recv_at(0, ch[0], &v);
            }
            sum += v;
        }
        t += now_ns() - t0;
    }
    if (sum < n) fprintf(stderr, "ready receive lost values\n");
    for (int i = 0; i < 2; i++) {
        kiv_chan_close(ch[i]);
        kiv_chan_free(&ch[i]);
    }
    return t / (double)n;
}

/* ---- threads started on the pool and joined ---- */

static void *nop_task(void *p) {
    (void)p;
    return 0;
}

static double spawn_join(long n) {
    kiv_group g = {0};
    double t0 = now_ns();
    for (long i = 0; i < n; i++) kiv_spawn(0, &g, nop_task, 0);
    kiv_join(&g);
    return (now_ns() - t0) / (double)n;
}

/* ---- raw semaphore ping-pong with a plain thread ---- */

typedef struct sems {
    sem_t ping, pong;
    long rounds;
} sems;

static void *sem_partner(void *p) {
    sems *s = p;
    for (long i = 0; i < s->rounds; i++) {
        sem_wait(&s->ping);
        sem_post(&s->pong);
    }
    return 0;
}

static double sem_pingpong(long rounds) {
    sems s;
    sem_init(&s.ping, 0, 0);
    sem_init(&s.pong, 0, 0);
    s.rounds = rounds;
    pthread_t th;
    pthread_create(&th, 0, sem_partner, &s);
    double t0 = now_ns();
    for (long i = 0; i < rounds; i++) {
        sem_post(&s.ping);
        sem_wait(&s.pong);
    }
    double t1 = now_ns();
    pthread_join(th, 0);
    sem_destroy(&s.ping);
    sem_destroy(&s.pong);
    return (t1 - t0) / (double)rounds;
}

/* ---- allocation per object: arena blocks against malloc/free ---- */

enum { OBJ = 32, BATCH = 1000 };

/* Marks a pointer as used, in a register: a volatile sink would make each allocation wait
   for the store of the one before, measuring the sink instead. */
static inline void keep(void *p) { __asm__ volatile("" : : "r"(p)); }

static double arena_alloc(long batches) {
    double t0 = now_ns();
    for (long b = 0; b < batches; b++) {
        kiv_arena a = {0};
        for (int i = 0; i < BATCH; i++) keep(kiv_alloc(0, &a, OBJ));
        kiv_arena_free(&a);
    }
    return (now_ns() - t0) / ((double)batches * BATCH);
}

static double malloc_alloc(long batches, int zero) {
    static void *objs[BATCH];
    double t0 = now_ns();
    for (long b = 0; b < batches; b++) {
        for (int i = 0; i < BATCH; i++) {
            objs[i] = malloc(OBJ);
            if (zero) memset(objs[i], 0, OBJ); /* arena memory comes zeroed */
            keep(objs[i]);
        }
        for (int i = 0; i < BATCH; i++) free(objs[i]);
    }
    return (now_ns() - t0) / ((double)batches * BATCH);
}

/* Peak resident kilobytes after `blocks` arena blocks, each with a few objects and a slice. */
static long arena_blocks_kb(long blocks) {
    for (long b = 0; b < blocks; b++) {
        kiv_arena a = {0};
        for (int i = 0; i < 20; i++) keep(kiv_alloc(0, &a, 48));
        kiv_slice s = kiv_make(0, &a, 0, 8);
        for (int64_t v = 0; v < 40; v++) s = kiv_append(0, &a, s, &v, 8);
        keep(s.p);
        kiv_arena_free(&a);
    }
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

/* Appends n ints to each of two slices of one arena, in turn; ns per append. */
static double alternate_appends(long n) {
    kiv_arena a = {0};
    kiv_slice xs = kiv_make(0, &a, 0, 8), ys = kiv_make(0, &a, 0, 8);
    double t0 = now_ns();
    for (int64_t v = 0; v < n; v++) {
        xs = kiv_append(0, &a, xs, &v, 8);
        ys = kiv_append(0, &a, ys, &v, 8);
    }
    double t = now_ns() - t0;
    if (xs.n != n || ys.n != n || ((int64_t *)ys.p)[n - 1] != n - 1) fprintf(stderr, "appends lost values\n");
    kiv_arena_free(&a);
    return t / (2.0 * (double)n);
}

int main(int argc, char **argv) {
    if (argc > 1) scale = atol(argv[1]) > 0 ? atol(argv[1]) : 1;
    long rounds = 20000 * scale, msgs = 200000 * scale, batches = 5000 * scale;
    double best;
    printf("unbuffered_round_trip %.1f\n", chan_pingpong(rounds, 0, &best));
    printf("unbuffered_round_trip_best_%d %.1f\n", ROUND_RUN, best);
    printf("select_round_trip %.1f\n", chan_pingpong(rounds / 10, 1, &best));
    printf("select_round_trip_best_%d %.1f\n", ROUND_RUN, best);
    printf("unbuffered_round_trip_busy_cpu %.1f\n", busy_pingpong(rounds));
    printf("semaphore_round_trip %.1f\n", sem_pingpong(rounds));
    static const intptr_t caps[] = {1, 16, 64};
    for (size_t i = 0; i < sizeof(caps) / sizeof(caps[0]); i++) {
        printf("buffered_%ld_slots %.1f\n", (long)caps[i], chan_throughput(msgs, caps[i]));
    }
    printf("receive_ready %.1f\n", ready_recv(msgs, 0));
    printf("select_two_ready %.1f\n", ready_recv(msgs, 1));
    printf("thread_start_join %.1f\n", spawn_join(10000));
    printf("alloc_arena_32B %.2f\n", arena_alloc(batches));
    printf("alloc_malloc_free_32B %.2f\n", malloc_alloc(batches, 0));
    printf("alloc_malloc_memset_free_32B %.2f\n", malloc_alloc(batches, 1));
    long kb1 = arena_blocks_kb(1000);
    long kb2 = arena_blocks_kb(1000000 - 1000);
    printf("rss_kB_after_1k_blocks %ld\n", kb1);
    printf("rss_kB_after_1M_blocks %ld\n", kb2);
    long an = 1000 * scale;
    printf("alternate_append_%ld %.1f\n", an, alternate_appends(an));
    printf("alternate_append_%ld %.1f\n", 2 * an, alternate_appends(2 * an));
    return 0;
}
