/* rt_bench.c: measures the runtime header's channels and arenas beside raw semaphores and malloc. */
#include "kiv_rt.h"

#include <semaphore.h>
#include <time.h>

static double now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1e9 + (double)ts.tv_nsec;
}

static long scale = 1;

/* ---- unbuffered ping-pong through the header's channels, partner on the pool ---- */

typedef struct pong {
    kiv_chan *ping, *pong;
    long rounds;
} pong;

static void *pong_task(void *p) {
    pong *x = p;
    int64_t v;
    for (long i = 0; i < x->rounds; i++) {
        kiv_chan_recv_at(0, x->ping, &v);
        v++;
        kiv_chan_send_at(0, x->pong, &v);
    }
    return 0;
}

static double chan_pingpong(long rounds) {
    pong x = {kiv_chan_open(0, 0, 8, 0), kiv_chan_open(0, 0, 8, 0), rounds};
    kiv_group g = {0};
    kiv_spawn(0, &g, pong_task, &x);
    double t0 = now_ns();
    int64_t v = 0;
    for (long i = 0; i < rounds; i++) {
        kiv_chan_send_at(0, x.ping, &v);
        kiv_chan_recv_at(0, x.pong, &v);
    }
    double t1 = now_ns();
    kiv_join(&g);
    if (v != rounds) fprintf(stderr, "ping-pong lost values\n");
    kiv_chan_close(x.ping);
    kiv_chan_close(x.pong);
    kiv_chan_free(&x.ping);
    kiv_chan_free(&x.pong);
    return (t1 - t0) / (double)rounds;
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

static volatile uintptr_t sink;

static double arena_alloc(long batches) {
    double t0 = now_ns();
    for (long b = 0; b < batches; b++) {
        kiv_arena a = {0};
        for (int i = 0; i < BATCH; i++) sink ^= (uintptr_t)kiv_alloc(0, &a, OBJ);
        kiv_arena_free(&a);
    }
    return (now_ns() - t0) / ((double)batches * BATCH);
}

static double malloc_alloc(long batches) {
    static void *objs[BATCH];
    double t0 = now_ns();
    for (long b = 0; b < batches; b++) {
        for (int i = 0; i < BATCH; i++) {
            objs[i] = malloc(OBJ);
            memset(objs[i], 0, OBJ); /* arena memory comes zeroed */
            sink ^= (uintptr_t)objs[i];
        }
        for (int i = 0; i < BATCH; i++) free(objs[i]);
    }
    return (now_ns() - t0) / ((double)batches * BATCH);
}

int main(int argc, char **argv) {
    if (argc > 1) scale = atol(argv[1]) > 0 ? atol(argv[1]) : 1;
    long rounds = 20000 * scale, msgs = 200000 * scale, batches = 5000 * scale;
    printf("online processors: %ld\n", sysconf(_SC_NPROCESSORS_ONLN));
    printf("%-40s %10s\n", "measure", "ns");
    printf("%-40s %10.1f\n", "ping-pong round trip, kiv channels", chan_pingpong(rounds));
    printf("%-40s %10.1f\n", "ping-pong round trip, raw semaphores", sem_pingpong(rounds));
    static const intptr_t caps[] = {1, 16, 64};
    for (size_t i = 0; i < sizeof(caps) / sizeof(caps[0]); i++) {
        char label[64];
        double ns = chan_throughput(msgs, caps[i]);
        snprintf(label, sizeof(label), "buffered per message, %ld slots", (long)caps[i]);
        printf("%-40s %10.1f   (%.2f M msg/s)\n", label, ns, 1e3 / ns);
    }
    printf("%-40s %10.2f\n", "alloc 32 B, arena (+ block free)", arena_alloc(batches));
    printf("%-40s %10.2f\n", "alloc 32 B, malloc + memset + free", malloc_alloc(batches));
    return 0;
}
