/* pool_test.c: groups and the process-wide thread pool; programs with more waiting tasks than
   workers still finish. Built with KIV_TEST_CPUS standing in for the host's processor count. */
#include "rt_test.h"

#ifndef KIV_TEST_CPUS
#error "pool_test.c is built with KIV_TEST_CPUS"
#endif

/* The count is read under the pool's own mutex because other threads may be changing it, so the
   result is only a snapshot unless the pool is idle. */
static int workers(void) {
    pthread_mutex_lock(&kiv_tp_state->mu);
    int n = kiv_tp_state->workers;
    pthread_mutex_unlock(&kiv_tp_state->mu);
    return n;
}

static void *noop_task(void *p) {
    (void)p;
    return 0;
}

/* Guards order and order_n. Nothing resets order_n, so record_task may run at most 200 times in
   one process before it writes past the array. */
static pthread_mutex_t order_mu = PTHREAD_MUTEX_INITIALIZER;
static int order[200];
static int order_n;

static void *record_task(void *p) {
    pthread_mutex_lock(&order_mu);
    order[order_n++] = (int)(intptr_t)p;
    pthread_mutex_unlock(&order_mu);
    return 0;
}

static void test_size(void) {
    kiv_group g = {0};
    kiv_spawn("x", &g, noop_task, 0);
    kiv_join(&g);
    int want = kiv_tp_size(KIV_TEST_CPUS);
    /* The index travels in the pointer argument itself, so no task needs storage that outlives the
       loop. */
    CHECK_EQ(workers(), want);
    /* tasks that never wait add no worker; they start in FIFO order */
    for (intptr_t i = 0; i < 200; i++) kiv_spawn("x", &g, record_task, (void *)i);
    kiv_join(&g);
    CHECK(g.head == 0);
    CHECK_EQ(order_n, 200);
    /* With one worker, the recorded order is the start order. With several, two tasks can start in
       order and still reach order_mu the other way round, so only the count is checked. */
    if (want == 1) {
        for (int i = 0; i < 200; i++) CHECK_EQ(order[i], i);
    }
    CHECK_EQ(workers(), want);
}

static void test_clamp(void) {
    static const struct {
        long online;
        int size;
    } rows[] = {{-4, 1}, {0, 1}, {1, 1}, {3, 3}, {8, 8}, {9, 8}, {16, 8}};
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) CHECK_EQ(kiv_tp_size(rows[i].online), rows[i].size);
}

static int flags[6];

/* Twenty naps of 50 microseconds take at least 1 ms, so a join that returned too early would
   probably find the flag still 0. Each task writes its own slot, and the slots are read only after
   the join. */
static void *flag_task(void *p) {
    for (int k = 0; k < 20; k++) rt_nap();
    flags[(intptr_t)p] = 1;
    return 0;
}

static void test_groups(void) {
    kiv_group g = {0};
    kiv_join(&g);
    kiv_join(0);
    CHECK(g.head == 0);
    /* joined once, the group takes new members and is joined again */
    for (intptr_t i = 0; i < 3; i++) kiv_spawn("x", &g, flag_task, (void *)i);
    kiv_join(&g);
    CHECK(flags[0] && flags[1] && flags[2] && g.head == 0);
    for (intptr_t i = 3; i < 6; i++) kiv_spawn("x", &g, flag_task, (void *)i);
    kiv_group other = {0};
    /* Joins a second group while g may still have running members; g's flags are checked only
       after its own join. */
    kiv_spawn("x", &other, noop_task, 0);
    kiv_join(&other);
    kiv_join(&g);
    CHECK(flags[3] && flags[4] && flags[5] && g.head == 0);
}

enum { STAGES = 12, VALUES = 50 };

typedef struct stage {
    kiv_chan *in, *out;
} stage;

static void *stage_task(void *p) {
    stage *s = p;
    int64_t v;
    while (kiv_chan_recv_at("x", s->in, &v) == 0) {
        v++;
        kiv_chan_send_at("x", s->out, &v);
    }
    /* Passes the end of input downstream: without this close the next stage would wait forever and
       the final join would hang. */
    kiv_chan_close(s->out);
    return 0;
}

typedef struct total {
    kiv_chan *in;
    int64_t sum, n;
} total;

static void *sink_task(void *p) {
    total *t = p;
    int64_t v;
    while (kiv_chan_recv_at("x", t->in, &v) == 0) t->sum += v, t->n++;
    return 0;
}

/* More stages than workers, each waiting on the one before it. */
static void test_pipeline(void) {
    /* Stage i reads c[i] and writes c[i + 1], so the test feeds c[0] and the sink drains c[12]. */
    kiv_chan *c[STAGES + 1];
    for (int i = 0; i <= STAGES; i++) c[i] = kiv_chan_open("x", 0, 8, 0);
    kiv_group g = {0};
    stage st[STAGES];
    for (int i = 0; i < STAGES; i++) {
        st[i] = (stage){c[i], c[i + 1]};
        kiv_spawn("x", &g, stage_task, &st[i]);
    }
    total t = {c[STAGES], 0, 0};
    /* Queued behind twelve stages that all block. If no thread ever ran the sink, the unbuffered
       chain would fill up and the 50 sends below would stall. */
    kiv_spawn("x", &g, sink_task, &t);
    for (int64_t v = 0; v < VALUES; v++) CHECK_EQ(kiv_chan_send_at("x", c[0], &v), 0);
    kiv_chan_close(c[0]);
    kiv_join(&g);
    CHECK_EQ(t.n, VALUES);
    /* Values 0 to 49 sum to 1225, and twelve stages each add 1 to all 50, giving 600 more: 1825. */
    CHECK_EQ(t.sum, (int64_t)VALUES * (VALUES - 1) / 2 + (int64_t)VALUES * STAGES);
    for (int i = 0; i <= STAGES; i++) kiv_chan_free(&c[i]);
    CHECK(workers() > STAGES);
}

typedef struct pair {
    kiv_chan *c;
    int64_t got;
} pair;

static void *pair_recv(void *p) {
    pair *x = p;
    kiv_chan_recv_at("x", x->c, &x->got);
    return 0;
}

static void *pair_send(void *p) {
    pair *x = p;
    int64_t v = 99;
    kiv_chan_send_at("x", x->c, &v);
    return 0;
}

/* A task that joins its own group, whose first member waits for the second. */
static void *nest_task(void *p) {
    /* The outer task blocks in its join and pair_recv blocks on the channel, so pair_send needs
       yet another thread when the pool starts with one or two workers. */
    pair *x = p;
    kiv_group g = {0};
    kiv_spawn("x", &g, pair_recv, x);
    kiv_spawn("x", &g, pair_send, x);
    kiv_join(&g);
    return 0;
}

static void test_nested_join(void) {
    for (int round = 0; round < 3; round++) {
        pair x = {kiv_chan_open("x", 0, 8, 0), 0};
        kiv_group g = {0};
        kiv_spawn("x", &g, nest_task, &x);
        kiv_join(&g);
        CHECK_EQ(x.got, 99);
        kiv_chan_close(x.c);
        kiv_chan_free(&x.c);
    }
}

/* A polling task (as a select does) waits for a task queued behind it. */
static void *poll_task(void *p) {
    pair *x = p;
    while (kiv_chan_try_recv(x->c, &x->got) != 0) kiv_chan_stall();
    return 0;
}

static void test_polling_task(void) {
    /* Room for one value lets the send finish without a waiting receiver, which the poller never
       is. */
    pair x = {kiv_chan_open("x", 1, 8, 0), 0};
    kiv_group g = {0};
    kiv_spawn("x", &g, poll_task, &x);
    kiv_spawn("x", &g, pair_send, &x);
    kiv_join(&g);
    CHECK_EQ(x.got, 99);
    kiv_chan_close(x.c);
    kiv_chan_free(&x.c);
}

static int arena_clean[32];

/* Each task finds its thread's arena empty and leaves it so, as the generated entries do. */
static void *arena_task(void *p) {
    arena_clean[(intptr_t)p] = kiv_thread_arena.top == 0;
    kiv_slice s = kiv_make("x", &kiv_thread_arena, 100, 8);
    /* 100 zeros plus 600 values make 5600 bytes, more than one 4096-byte chunk, so the free below
       has several chunks to release. */
    for (int64_t v = 0; v < 600; v++) s = kiv_append("x", &kiv_thread_arena, s, &v, 8);
    kiv_arena_free(&kiv_thread_arena);
    return 0;
}

static void test_thread_arena(void) {
    kiv_group g = {0};
    for (intptr_t i = 0; i < 32; i++) kiv_spawn("x", &g, arena_task, (void *)i);
    kiv_join(&g);
    for (int i = 0; i < 32; i++) CHECK(arena_clean[i]);
}

/* Cases run in table order. test_size must stay ahead of the blocking cases, because it expects
   the starting worker count and test_pipeline raises it. */
static const rt_case cases[] = {
    {"size", test_size},
    {"clamp", test_clamp},
    {"groups", test_groups},
    {"pipeline", test_pipeline},
    {"nested_join", test_nested_join},
    {"polling_task", test_polling_task},
    {"thread_arena", test_thread_arena},
};

RT_MAIN(cases)
