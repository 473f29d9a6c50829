/* idle_test.c: a program blocked on a channel for a second, in a receive, a join or a select,
   uses next to no processor time: waits spin only briefly before they sleep. */
#include "rt_test.h"

#include <pthread.h>

/* Processor time of the whole process, all threads, in seconds. */
static double cpu_seconds(void) {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return (double)ru.ru_utime.tv_sec + (double)ru.ru_utime.tv_usec / 1e6 + (double)ru.ru_stime.tv_sec +
           (double)ru.ru_stime.tv_usec / 1e6;
}

/* A generous bound: a wait that polled or spun through the second would use most of it. */
#define IDLE_CPU 0.15

typedef struct late {
    kiv_chan *c;
    int64_t v;
} late;

/* After a second, sends v on c. */
static void *late_partner(void *p) {
    late *l = p;
    struct timespec ts = {1, 0};
    nanosleep(&ts, 0);
    (void)kiv_chan_send_at("x", l->c, &l->v);
    return 0;
}

static void start_late(pthread_t *t, late *l) { pthread_create(t, 0, late_partner, l); }

static void check_idle(double before) {
    double used = cpu_seconds() - before;
    if (used >= IDLE_CPU) fprintf(stderr, "%s: %.3f s of processor time while blocked\n", rt_current, used);
    CHECK(used < IDLE_CPU);
}

static void test_receive(void) {
    kiv_chan *c = kiv_chan_open("x", 0, 8, 0);
    late l = {c, 5};
    pthread_t t;
    double before = cpu_seconds();
    start_late(&t, &l);
    int64_t v = 0;
    CHECK_EQ(kiv_chan_recv_at("x", c, &v), 0);
    CHECK_EQ(v, 5);
    check_idle(before);
    pthread_join(t, 0);
    kiv_chan_close(c);
    kiv_chan_free(&c);
}

/* After a second, receives from c into v. */
static void *late_receiver(void *p) {
    late *l = p;
    struct timespec ts = {1, 0};
    nanosleep(&ts, 0);
    (void)kiv_chan_recv_at("x", l->c, &l->v);
    return 0;
}

/* A send blocked for a second: on an unbuffered channel, and on full rings of one and of
   several slots (a waiting sender first waits outside the queue for room). */
static void test_send(void) {
    static const intptr_t caps[] = {0, 1, 4};
    for (size_t r = 0; r < sizeof(caps) / sizeof(caps[0]); r++) {
        kiv_chan *c = kiv_chan_open("x", caps[r], 8, 0);
        for (int64_t i = 0; i < (int64_t)caps[r]; i++) CHECK_EQ(kiv_chan_send_at("x", c, &i), 0);
        late l = {c, -1};
        pthread_t t;
        double before = cpu_seconds();
        pthread_create(&t, 0, late_receiver, &l);
        int64_t v = 70;
        CHECK_EQ(kiv_chan_send_at("x", c, &v), 0);
        check_idle(before);
        pthread_join(t, 0);
        /* The receiver got the oldest value, the blocked one comes last. */
        CHECK_EQ(l.v, caps[r] > 0 ? 0 : 70);
        for (int64_t i = 1; i < (int64_t)caps[r]; i++) {
            int64_t got = -1;
            CHECK_EQ(kiv_chan_recv_at("x", c, &got), 0);
            CHECK_EQ(got, i);
        }
        if (caps[r] > 0) {
            int64_t got = -1;
            CHECK_EQ(kiv_chan_recv_at("x", c, &got), 0);
            CHECK_EQ(got, 70);
        }
        kiv_chan_close(c);
        kiv_chan_free(&c);
    }
}

static void *recv_task(void *p) {
    late *l = p;
    (void)kiv_chan_recv_at("x", l->c, &l->v);
    return 0;
}

/* A worker of the pool blocked in a receive, the main thread in the join. */
static void test_worker_and_join(void) {
    kiv_chan *c = kiv_chan_open("x", 1, 8, 0);
    late in = {c, 0}, out = {c, 6};
    kiv_group g = {0};
    kiv_spawn("x", &g, recv_task, &in);
    pthread_t t;
    double before = cpu_seconds();
    start_late(&t, &out);
    kiv_join(&g);
    CHECK_EQ(in.v, 6);
    check_idle(before);
    pthread_join(t, 0);
    kiv_chan_close(c);
    kiv_chan_free(&c);
}

/* A select over receive arms as the generated code runs it; the chosen arm, or -1 when
   every channel is closed. */
static int select_recv(kiv_chan **ch, int n, int64_t *vals) {
    int st[2] = {1, 1};
    for (;;) {
        for (int i = 0; i < n; i++) {
            st[i] = kiv_chan_try_recv(ch[i], &vals[i]);
            if (st[i] == 0) return i;
        }
        int closed = 1;
        for (int i = 0; i < n; i++) closed = closed && st[i] == 2;
        if (closed) return -1;
        kiv_sel s = {0};
        kiv_wait w[2];
        for (int i = 0; i < n; i++) {
            w[i].sel = 0;
            kiv_sel_offer(&s, &w[i], ch[i], i, 0, &vals[i]);
        }
        kiv_chan_stall();
        for (int i = 0; i < n; i++) kiv_sel_withdraw(&w[i], ch[i]);
        int q = kiv_sel_chosen(&s);
        if (q >= 0) return q;
    }
}

/* Rows: the arms' capacities, which arm the late partner sends on. */
static void test_select(void) {
    static const struct {
        intptr_t cap[2];
        int arm;
    } rows[] = {{{0, 0}, 1}, {{4, 0}, 0}, {{0, 4}, 1}};
    for (size_t r = 0; r < sizeof(rows) / sizeof(rows[0]); r++) {
        kiv_chan *ch[2] = {kiv_chan_open("x", rows[r].cap[0], 8, 0), kiv_chan_open("x", rows[r].cap[1], 8, 0)};
        late l = {ch[rows[r].arm], 40 + (int64_t)r};
        pthread_t t;
        double before = cpu_seconds();
        start_late(&t, &l);
        int64_t vals[2] = {0, 0};
        int q = select_recv(ch, 2, vals);
        CHECK_EQ(q, rows[r].arm);
        if (q >= 0) CHECK_EQ(vals[q], 40 + (int64_t)r);
        check_idle(before);
        pthread_join(t, 0);
        for (int i = 0; i < 2; i++) {
            kiv_chan_close(ch[i]);
            kiv_chan_free(&ch[i]);
        }
    }
}

static const rt_case cases[] = {
    {"receive", test_receive},
    {"send", test_send},
    {"worker_and_join", test_worker_and_join},
    {"select", test_select},
};

RT_MAIN(cases)
