/* chan_test.c: channels of the runtime header: hand-off, ring order, close, free, the record pool,
   the non-blocking steps, and several threads at once (also built with the thread and address sanitizers). */
#include "rt_test.h"

typedef struct op {
    kiv_chan *c;
    int64_t v;
    int rc;
} op;

static void *send_task(void *p) {
    op *o = p;
    o->rc = kiv_chan_send_at("t.kv:1:1", o->c, &o->v);
    return 0;
}

static void *recv_task(void *p) {
    op *o = p;
    o->rc = kiv_chan_recv_at("t.kv:1:1", o->c, &o->v);
    return 0;
}

static void *noop_task(void *p) {
    (void)p;
    return 0;
}

static int queued(kiv_chan *c, int senders) {
    int n = 0;
    kiv_lock(c);
    for (kiv_wait *w = senders ? c->sq : c->rq; w != 0; w = w->next) n++;
    kiv_unlock(c);
    return n;
}

/* Waits until n senders (or receivers) wait on c. */
static void wait_queued(kiv_chan *c, int senders, int n) {
    while (queued(c, senders) < n) rt_nap();
}

static void done(kiv_chan **c) {
    kiv_chan_close(*c);
    kiv_chan_free(c);
}

static void test_pool_size(void) {
    kiv_group g = {0};
    kiv_spawn("x", &g, noop_task, 0);
    kiv_join(&g);
    pthread_mutex_lock(&kiv_tp_state->mu);
    CHECK_EQ(kiv_tp_state->workers, kiv_tp_size(sysconf(_SC_NPROCESSORS_ONLN)));
    pthread_mutex_unlock(&kiv_tp_state->mu);
}

static void test_elem_sizes(void) {
    static const intptr_t sizes[] = {8, 4, 2, 1, 3, 16, 40, 0};
    for (size_t i = 0; i < sizeof(sizes) / sizeof(sizes[0]); i++) {
        intptr_t sz = sizes[i];
        kiv_chan *c = kiv_chan_open("x", 3, sz, 0);
        unsigned char in[48], out[48];
        for (int round = 0; round < 5; round++) {
            for (int k = 0; k < 3; k++) {
                memset(in, round * 16 + k + 1, sizeof(in));
                CHECK_EQ(kiv_chan_send_at("x", c, in), 0);
            }
            CHECK_EQ(kiv_chan_len(c), 3);
            for (int k = 0; k < 3; k++) {
                memset(out, 0xEE, sizeof(out));
                CHECK_EQ(kiv_chan_recv_at("x", c, out), 0);
                for (intptr_t b = 0; b < sz; b++) CHECK(out[b] == round * 16 + k + 1);
                CHECK(out[sz] == 0xEE); /* nothing written past the element */
            }
        }
        done(&c);
    }
}

/* One queued sender or receiver of a byte element, for the sizes around what a waiter carries. */
typedef struct bop {
    kiv_chan *c;
    unsigned char buf[48];
    int rc;
} bop;

static void *send_bytes_task(void *p) {
    bop *o = p;
    o->rc = kiv_chan_send_at("t.kv:1:1", o->c, o->buf);
    return 0;
}

static void *recv_bytes_task(void *p) {
    bop *o = p;
    o->rc = kiv_chan_recv_at("t.kv:1:1", o->c, o->buf);
    return 0;
}

static void test_waiting_elem_sizes(void) {
    static const intptr_t sizes[] = {1, 4, 8, 23, 24, 25, 32, 33, 40, 0};
    /* slots 0: the value goes from waiter to partner; 1: it passes through the ring */
    for (int slots = 0; slots < 2; slots++) {
        for (size_t i = 0; i < sizeof(sizes) / sizeof(sizes[0]); i++) {
            intptr_t sz = sizes[i];
            kiv_chan *c = kiv_chan_open("x", slots, sz, 0);
            unsigned char mine[48];
            kiv_group g = {0};
            /* a queued sender: its value arrives whole and nothing past it is written */
            if (slots == 1) {
                memset(mine, 0x11, sizeof(mine));
                CHECK_EQ(kiv_chan_send_at("x", c, mine), 0); /* the ring is full */
            }
            bop s = {c, {0}, -1};
            memset(s.buf, 0x5A, sizeof(s.buf));
            kiv_spawn("x", &g, send_bytes_task, &s);
            wait_queued(c, 1, 1);
            if (slots == 1) {
                memset(mine, 0xEE, sizeof(mine));
                CHECK_EQ(kiv_chan_recv_at("x", c, mine), 0);
                for (intptr_t b = 0; b < sz; b++) CHECK(mine[b] == 0x11);
            }
            memset(mine, 0xEE, sizeof(mine));
            CHECK_EQ(kiv_chan_recv_at("x", c, mine), 0);
            for (intptr_t b = 0; b < sz; b++) CHECK(mine[b] == 0x5A);
            CHECK(mine[sz] == 0xEE);
            kiv_join(&g);
            CHECK_EQ(s.rc, 0);
            for (size_t b = 0; b < sizeof(s.buf); b++) CHECK(s.buf[b] == 0x5A); /* the sender's own copy */
            /* a queued receiver: the value lands in its own place, nothing past it is written */
            bop r = {c, {0}, -1};
            memset(r.buf, 0xEE, sizeof(r.buf));
            kiv_spawn("x", &g, recv_bytes_task, &r);
            wait_queued(c, 0, 1);
            memset(mine, 0x33, sizeof(mine));
            CHECK_EQ(kiv_chan_send_at("x", c, mine), 0);
            kiv_join(&g);
            CHECK_EQ(r.rc, 0);
            for (intptr_t b = 0; b < sz; b++) CHECK(r.buf[b] == 0x33);
            CHECK(r.buf[sz] == 0xEE);
            /* a queued receiver woken by close gets zeros, not what a waiter carried before */
            bop z = {c, {0}, -1};
            memset(z.buf, 0x77, sizeof(z.buf));
            kiv_spawn("x", &g, recv_bytes_task, &z);
            wait_queued(c, 0, 1);
            kiv_chan_close(c);
            kiv_join(&g);
            CHECK_EQ(z.rc, 1);
            for (intptr_t b = 0; b < sz; b++) CHECK(z.buf[b] == 0);
            CHECK(z.buf[sz] == 0x77);
            kiv_chan_free(&c);
        }
    }
}

static void test_unbuffered_send_waits(void) {
    /* until a receiver comes */
    kiv_chan *c = kiv_chan_open("x", 0, 8, 0);
    kiv_group g = {0};
    op s = {c, 42, -1};
    kiv_spawn("x", &g, send_task, &s);
    wait_queued(c, 1, 1);
    int64_t v = 0;
    CHECK_EQ(kiv_chan_recv_at("x", c, &v), 0);
    CHECK_EQ(v, 42);
    kiv_join(&g);
    CHECK_EQ(s.rc, 0);
    /* or until the channel closes */
    op t = {c, 43, -1};
    kiv_spawn("x", &g, send_task, &t);
    wait_queued(c, 1, 1);
    kiv_chan_close(c);
    kiv_join(&g);
    CHECK_EQ(t.rc, 1);
    kiv_chan_free(&c);
}

static void test_two_senders_in_order(void) {
    kiv_chan *c = kiv_chan_open("x", 0, 8, 0);
    kiv_group g = {0};
    op a = {c, 1, -1}, b = {c, 2, -1};
    kiv_spawn("x", &g, send_task, &a);
    wait_queued(c, 1, 1);
    kiv_spawn("x", &g, send_task, &b);
    wait_queued(c, 1, 2);
    int64_t v = 0;
    CHECK_EQ(kiv_chan_recv_at("x", c, &v), 0);
    CHECK_EQ(v, 1);
    CHECK_EQ(kiv_chan_recv_at("x", c, &v), 0);
    CHECK_EQ(v, 2);
    kiv_join(&g);
    CHECK(a.rc == 0 && b.rc == 0);
    done(&c);
}

static void test_unbuffered_recv_waits(void) {
    kiv_chan *c = kiv_chan_open("x", 0, 8, 0);
    kiv_group g = {0};
    op r = {c, -5, -1};
    kiv_spawn("x", &g, recv_task, &r);
    wait_queued(c, 0, 1);
    int64_t v = 7;
    CHECK_EQ(kiv_chan_send_at("x", c, &v), 0); /* handed straight to the waiting receiver */
    kiv_join(&g);
    CHECK(r.rc == 0 && r.v == 7);
    /* a receiver woken by close gets zeros */
    op z = {c, -5, -1};
    kiv_spawn("x", &g, recv_task, &z);
    wait_queued(c, 0, 1);
    kiv_chan_close(c);
    kiv_join(&g);
    CHECK(z.rc == 1 && z.v == 0);
    kiv_chan_free(&c);
}

static void test_two_slots(void) {
    kiv_chan *c = kiv_chan_open("x", 2, 8, 0);
    int64_t v1 = 1, v2 = 2, v = 0;
    CHECK_EQ(kiv_chan_send_at("x", c, &v1), 0);
    CHECK_EQ(kiv_chan_send_at("x", c, &v2), 0);
    kiv_group g = {0};
    op third = {c, 3, -1};
    kiv_spawn("x", &g, send_task, &third);
    wait_queued(c, 1, 1);
    CHECK_EQ(kiv_chan_recv_at("x", c, &v), 0);
    CHECK_EQ(v, 1);
    /* the receive moved the waiting sender's value into the ring */
    kiv_lock(c);
    CHECK(kiv_chan_len(c) == 2 && c->sq == 0);
    kiv_unlock(c);
    kiv_join(&g);
    CHECK_EQ(third.rc, 0);
    CHECK(kiv_chan_recv_at("x", c, &v) == 0 && v == 2);
    CHECK(kiv_chan_recv_at("x", c, &v) == 0 && v == 3);
    done(&c);
}

static void test_ring_wraps(void) {
    kiv_chan *c = kiv_chan_open("x", 3, 8, 0);
    int64_t next = 0, want = 0, v;
    CHECK_EQ(kiv_chan_send_at("x", c, &next), 0);
    next++;
    for (int round = 0; round < 10; round++) {
        for (int k = 0; k < 2; k++) {
            CHECK_EQ(kiv_chan_send_at("x", c, &next), 0);
            next++;
        }
        CHECK_EQ(kiv_chan_len(c), 3);
        for (int k = 0; k < 2; k++) {
            CHECK(kiv_chan_recv_at("x", c, &v) == 0 && v == want);
            want++;
        }
    }
    CHECK(kiv_chan_recv_at("x", c, &v) == 0 && v == want);
    CHECK_EQ(kiv_chan_len(c), 0);
    done(&c);
}

static void test_send_on_closed(void) {
    kiv_chan *c = kiv_chan_open("x", 2, 8, 0);
    int64_t v = 5;
    CHECK_EQ(kiv_chan_send_at("x", c, &v), 0);
    kiv_chan_close(c);
    v = 6;
    CHECK_EQ(kiv_chan_send_at("x", c, &v), 1);
    CHECK_EQ(kiv_chan_len(c), 1);
    CHECK(kiv_chan_recv_at("x", c, &v) == 0 && v == 5);
    v = 99;
    CHECK(kiv_chan_recv_at("x", c, &v) == 1 && v == 0);
    kiv_chan_free(&c);
}

static void test_close_with_waiting_sender(void) {
    kiv_chan *c = kiv_chan_open("x", 2, 8, 0);
    int64_t a = 10, b = 12, v;
    kiv_chan_send_at("x", c, &a);
    kiv_chan_send_at("x", c, &b);
    kiv_group g = {0};
    op s = {c, 14, -1};
    kiv_spawn("x", &g, send_task, &s);
    wait_queued(c, 1, 1);
    kiv_chan_close(c);
    kiv_join(&g);
    CHECK_EQ(s.rc, 1);
    CHECK(kiv_chan_recv_at("x", c, &v) == 0 && v == 10);
    CHECK(kiv_chan_recv_at("x", c, &v) == 0 && v == 12);
    v = -1;
    CHECK(kiv_chan_recv_at("x", c, &v) == 1 && v == 0);
    kiv_chan_free(&c);
}

static void test_close_free_twice(void) {
    kiv_chan *c = kiv_chan_open("x", 1, 8, 0);
    kiv_chan_close(c);
    kiv_chan_close(c);
    CHECK_EQ(kiv_chan_closed(c), 1);
    kiv_chan **slot = &c;
    kiv_chan_free(slot);
    CHECK(c == 0);
    kiv_chan_free(slot);
    kiv_chan_free(0);
    kiv_chan_close(0);
    kiv_chan_drop_elem(&c);
}

static int64_t drop_log[8];
static int drop_count;
static void log_drop(void *p) { drop_log[drop_count++] = *(int64_t *)p; }

static void test_free_drops_in_queue_order(void) {
    kiv_chan *c = kiv_chan_open("x", 3, 8, log_drop);
    int64_t v = 0;
    for (int k = 0; k < 2; k++) kiv_chan_send_at("x", c, &v), kiv_chan_recv_at("x", c, &v);
    for (v = 100; v < 103; v++) kiv_chan_send_at("x", c, &v);
    CHECK_EQ(c->rpos & (c->mark - 1), 2);
    drop_count = 0;
    done(&c);
    CHECK_EQ(drop_count, 3);
    for (int k = 0; k < 3; k++) CHECK_EQ(drop_log[k], 100 + k);
    /* nothing dropped for an empty ring */
    kiv_chan *e = kiv_chan_open("x", 3, 8, log_drop);
    drop_count = 0;
    done(&e);
    CHECK_EQ(drop_count, 0);
}

static void test_free_chan_of_chans(void) {
    kiv_chan *outer = kiv_chan_open("x", 2, (intptr_t)sizeof(kiv_chan *), kiv_chan_drop_elem);
    kiv_chan *none = 0, *got = 0;
    kiv_chan_send_at("x", outer, &none);
    kiv_chan_recv_at("x", outer, &got);
    kiv_chan *e1 = kiv_chan_open("x", 0, 8, 0), *e2 = kiv_chan_open("x", 1, 8, 0);
    kiv_chan *r1 = e1, *r2 = e2;
    kiv_chan_send_at("x", outer, &e1);
    kiv_chan_send_at("x", outer, &e2);
    kiv_chan *o = outer;
    done(&outer);
    /* both freed through the ring, first in queue first, then the outer record */
    CHECK(kiv_chan_pool == o);
    CHECK(o->pool_next == r2);
    CHECK(r2->pool_next == r1);
    CHECK(r1->closed == 0 && r2->closed == 0); /* reset for reuse */
    /* a channel that holds itself is freed once */
    kiv_chan *self = kiv_chan_open("x", 1, (intptr_t)sizeof(kiv_chan *), kiv_chan_drop_elem);
    kiv_chan *rec = self, *rest = kiv_chan_pool;
    kiv_chan_send_at("x", self, &self);
    done(&self);
    CHECK(kiv_chan_pool == rec && rec->pool_next == rest);
}

static void test_record_pool(void) {
    static const struct {
        intptr_t cap, sz;
        int pooled;
    } rows[] = {
        {64, 256, 1}, {65, 256, 0}, {64, 257, 0}, {0, 8, 1}, {3, 0, 1}, {0, 1000, 0}, {1000, 0, 0},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
        kiv_chan *c = kiv_chan_open("x", rows[i].cap, rows[i].sz, 0);
        kiv_chan *rec = c, *head = kiv_chan_pool;
        done(&c);
        if (rows[i].pooled) {
            CHECK(kiv_chan_pool == rec);
        } else {
            CHECK(kiv_chan_pool == head);
        }
    }
    /* a pooled record comes back reset, with a ring large enough for its new size */
    kiv_chan *c = kiv_chan_open("x", 2, 8, 0);
    kiv_chan *rec = c;
    done(&c);
    c = kiv_chan_open("x", 60, 8, 0);
    CHECK(c == rec && kiv_chan_len(c) == 0 && c->rpos == 0 && !c->closed && c->buf != 0);
    for (int64_t v = 0; v < 60; v++) CHECK_EQ(kiv_chan_send_at("x", c, &v), 0);
    for (int64_t v = 0, w; v < 60; v++) CHECK(kiv_chan_recv_at("x", c, &w) == 0 && w == v);
    char *ring = c->buf;
    done(&c);
    c = kiv_chan_open("x", 10, 8, 0);
    CHECK(c == rec && c->buf == ring); /* smaller: the ring is kept */
    done(&c);
    c = kiv_chan_open("x", 0, 8, 0);
    CHECK(c == rec && c->buf == 0 && c->cap == 0);
    done(&c);
}

static void test_try_recv(void) {
    kiv_chan *c = kiv_chan_open("x", 2, 8, 0);
    int64_t v = 9;
    CHECK_EQ(kiv_chan_try_recv(c, &v), 1);
    int64_t x = 31;
    kiv_chan_send_at("x", c, &x);
    CHECK(kiv_chan_try_recv(c, &v) == 0 && v == 31);
    kiv_chan_close(c);
    v = 9;
    CHECK(kiv_chan_try_recv(c, &v) == 2 && v == 0);
    kiv_chan_free(&c);
    /* takes the value of a sender blocked on an unbuffered channel */
    c = kiv_chan_open("x", 0, 8, 0);
    kiv_group g = {0};
    op s = {c, 77, -1};
    kiv_spawn("x", &g, send_task, &s);
    wait_queued(c, 1, 1);
    CHECK(kiv_chan_try_recv(c, &v) == 0 && v == 77);
    kiv_join(&g);
    CHECK_EQ(s.rc, 0);
    CHECK_EQ(kiv_chan_try_recv(c, &v), 1);
    done(&c);
}

static void test_ready(void) {
    kiv_chan *c = kiv_chan_open("x", 1, 8, 0);
    int64_t v = 1;
    CHECK_EQ(kiv_chan_ready_send(c), 1);
    CHECK_EQ(kiv_chan_ready_recv(c), 0);
    kiv_chan_send_at("x", c, &v);
    CHECK_EQ(kiv_chan_ready_send(c), 0);
    CHECK_EQ(kiv_chan_ready_recv(c), 1);
    kiv_chan_recv_at("x", c, &v);
    CHECK_EQ(kiv_chan_closed(c), 0);
    kiv_chan_close(c);
    CHECK_EQ(kiv_chan_ready_send(c), 0); /* free slot, but closed */
    CHECK_EQ(kiv_chan_closed(c), 1);
    kiv_chan_free(&c);
    /* unbuffered: ready to send only while a receiver waits */
    c = kiv_chan_open("x", 0, 8, 0);
    CHECK_EQ(kiv_chan_ready_send(c), 0);
    kiv_group g = {0};
    op r = {c, 0, -1};
    kiv_spawn("x", &g, recv_task, &r);
    wait_queued(c, 0, 1);
    CHECK_EQ(kiv_chan_ready_send(c), 1);
    CHECK_EQ(kiv_chan_ready_recv(c), 0);
    v = 5;
    kiv_chan_send_at("x", c, &v);
    kiv_join(&g);
    CHECK(r.rc == 0 && r.v == 5);
    CHECK_EQ(kiv_chan_ready_send(c), 0); /* the receiver was served */
    op s = {c, 6, -1};
    kiv_spawn("x", &g, send_task, &s);
    wait_queued(c, 1, 1);
    CHECK_EQ(kiv_chan_ready_send(c), 0); /* a waiting sender is no receiver */
    CHECK_EQ(kiv_chan_ready_recv(c), 1);
    kiv_chan_recv_at("x", c, &v);
    kiv_join(&g);
    /* A receiver waits, then the channel closes under it. */
    op q = {c, 0, -1};
    kiv_spawn("x", &g, recv_task, &q);
    wait_queued(c, 0, 1);
    kiv_chan_close(c);
    kiv_join(&g);
    CHECK_EQ(q.rc, 1);
    CHECK_EQ(kiv_chan_ready_send(c), 0);
    done(&c);
}

static void test_try_send(void) {
    kiv_chan *c = kiv_chan_open("x", 1, 8, 0);
    int64_t v = 3;
    CHECK_EQ(kiv_chan_try_send(c, &v), 0);
    CHECK_EQ(kiv_chan_try_send(c, &v), 1);
    kiv_chan_close(c);
    CHECK_EQ(kiv_chan_try_send(c, &v), 2);
    kiv_chan_free(&c);
    c = kiv_chan_open("x", 0, 8, 0);
    CHECK_EQ(kiv_chan_try_send(c, &v), 1);
    kiv_group g = {0};
    op r = {c, 0, -1};
    kiv_spawn("x", &g, recv_task, &r);
    wait_queued(c, 0, 1);
    v = 8;
    CHECK_EQ(kiv_chan_try_send(c, &v), 0);
    kiv_join(&g);
    CHECK(r.rc == 0 && r.v == 8);
    done(&c);
}

enum { PRODUCERS = 4, PER = 1000 };

typedef struct feed {
    kiv_chan *c;
    int64_t id;
    int64_t count;
} feed;

static void *produce(void *p) {
    feed *f = p;
    for (int64_t k = 0; k < f->count; k++) {
        int64_t v = f->id << 32 | k;
        if (kiv_chan_send_at("x", f->c, &v) != 0) break;
    }
    return 0;
}

typedef struct sink {
    kiv_chan *c;
    int64_t sum;
    int64_t n;
} sink;

static void *consume(void *p) {
    sink *s = p;
    int64_t v;
    while (kiv_chan_recv_at("x", s->c, &v) == 0) s->sum += v, s->n++;
    return 0;
}

/* Several producers into one channel: each producer's values arrive in its order. */
static void test_producers_keep_order(void) {
    static const intptr_t caps[] = {0, 1, 4, 64};
    for (size_t i = 0; i < sizeof(caps) / sizeof(caps[0]); i++) {
        kiv_chan *c = kiv_chan_open("x", caps[i], 8, 0);
        kiv_group g = {0};
        feed f[PRODUCERS];
        for (int k = 0; k < PRODUCERS; k++) {
            f[k] = (feed){c, k, PER};
            kiv_spawn("x", &g, produce, &f[k]);
        }
        int64_t next[PRODUCERS] = {0};
        for (int k = 0; k < PRODUCERS * PER; k++) {
            int64_t v;
            CHECK_EQ(kiv_chan_recv_at("x", c, &v), 0);
            int64_t id = v >> 32, seq = v & 0xffffffff;
            CHECK(id >= 0 && id < PRODUCERS);
            if (id < 0 || id >= PRODUCERS) break;
            CHECK_EQ(seq, next[id]);
            next[id] = seq + 1;
        }
        kiv_join(&g);
        done(&c);
    }
}

static void test_consumers_share(void) {
    /* 0: waiters of both sides queue on the channel and take turns with its own slot */
    static const intptr_t caps[] = {0, 3};
    for (size_t i = 0; i < sizeof(caps) / sizeof(caps[0]); i++) {
        kiv_chan *c = kiv_chan_open("x", caps[i], 8, 0);
        kiv_group prod = {0}, cons = {0};
        sink s[3];
        for (int k = 0; k < 3; k++) {
            s[k] = (sink){c, 0, 0};
            kiv_spawn("x", &cons, consume, &s[k]);
        }
        feed f[2] = {{c, 0, PER}, {c, 1, PER}};
        kiv_spawn("x", &prod, produce, &f[0]);
        kiv_spawn("x", &prod, produce, &f[1]);
        kiv_join(&prod);
        kiv_chan_close(c);
        kiv_join(&cons);
        int64_t n = 0, sum = 0;
        for (int k = 0; k < 3; k++) n += s[k].n, sum += s[k].sum;
        CHECK_EQ(n, 2 * PER);
        int64_t want = 2 * ((int64_t)PER * (PER - 1) / 2) + ((int64_t)1 << 32) * PER;
        CHECK_EQ(sum, want);
        kiv_chan_free(&c);
    }
}

static int64_t drops;
static void count_drop(void *p) {
    (void)p;
    drops++;
}

/* Senders that send until the channel closes under them. */
typedef struct flood {
    kiv_chan *c;
    int64_t id;
    int64_t sent, sum;
} flood;

static void *flood_task(void *p) {
    flood *f = p;
    for (int64_t v = f->id << 32;; v++) {
        if (kiv_chan_send_at("x", f->c, &v) != 0) return 0;
        __atomic_store_n(&f->sent, f->sent + 1, __ATOMIC_RELAXED);
        f->sum += v;
    }
}

/* A close in the middle of sends and receives: every send that succeeded reaches a receiver
   and none that failed does, whatever the ring's size. */
static void test_close_amid_traffic(void) {
    static const intptr_t caps[] = {0, 1, 4, 64};
    /* The close meets a send at a given instant only now and then: many rounds. */
    for (size_t r = 0; r < 4 * 40; r++) {
        size_t i = r % 4;
        kiv_chan *c = kiv_chan_open("x", caps[i], 8, count_drop);
        kiv_group prod = {0}, cons = {0};
        flood f[3];
        sink s[2];
        for (int k = 0; k < 2; k++) {
            s[k] = (sink){c, 0, 0};
            kiv_spawn("x", &cons, consume, &s[k]);
        }
        for (int k = 0; k < 3; k++) {
            f[k] = (flood){c, k, 0, 0};
            kiv_spawn("x", &prod, flood_task, &f[k]);
        }
        /* Close once values flow. */
        for (int64_t flowed = 0; flowed < 50; rt_nap()) {
            flowed = 0;
            for (int k = 0; k < 3; k++) flowed += __atomic_load_n(&f[k].sent, __ATOMIC_RELAXED);
        }
        kiv_chan_close(c);
        kiv_join(&prod);
        kiv_join(&cons);
        int64_t sent = 0, got = 0, sent_sum = 0, got_sum = 0;
        for (int k = 0; k < 3; k++) sent += f[k].sent, sent_sum += f[k].sum;
        for (int k = 0; k < 2; k++) got += s[k].n, got_sum += s[k].sum;
        CHECK_EQ(got, sent);
        CHECK_EQ(got_sum, sent_sum);
        drops = 0;
        kiv_chan_free(&c);
        CHECK_EQ(drops, 0);
    }
}

/* Runs of values with a handshake after each: the receiver must get a run whole while nothing
   more comes, however short the run next to the ring, and a sender held at a full ring must
   go on as the ring drains, whether the receiver is waiting first or comes late. */
typedef struct runs {
    kiv_chan *c, *ack;
    intptr_t cap;
    int rounds;
} runs;

/* Lengths around the ring's size and half of it: 1 to 2 * cap + 2. */
static int run_len(intptr_t cap, int r) { return (int)((r * 7 + 3) % (2 * cap + 2)) + 1; }

static void *runs_task(void *p) {
    runs *x = p;
    int64_t v = 0, a;
    for (int r = 0; r < x->rounds; r++) {
        /* Now and then the receiver waits first: it has gone to sleep when the run starts. */
        if (r % 3 == 1) rt_nap();
        for (int k = run_len(x->cap, r); k > 0; k--, v++)
            if (kiv_chan_send_at("x", x->c, &v) != 0) return 0;
        if (kiv_chan_recv_at("x", x->ack, &a) != 0) return 0;
    }
    return 0;
}

static void test_runs_with_handshake(void) {
    static const intptr_t caps[] = {1, 2, 3, 4, 7, 16, 64};
    for (size_t i = 0; i < sizeof(caps) / sizeof(caps[0]); i++) {
        runs x = {kiv_chan_open("x", caps[i], 8, 0), kiv_chan_open("x", 0, 8, 0), caps[i], 200};
        kiv_group g = {0};
        kiv_spawn("x", &g, runs_task, &x);
        int64_t want = 0, v = -1, ok = 1;
        for (int r = 0; r < x.rounds && ok; r++) {
            /* Now and then the receiver comes late: the sender fills the ring first. */
            if (r % 3 == 2) rt_nap();
            for (int k = run_len(x.cap, r); k > 0 && ok; k--, want++) {
                ok = kiv_chan_recv_at("x", x.c, &v) == 0 && v == want;
                CHECK_EQ(v, want);
            }
            /* Nothing beyond the run was sent. */
            CHECK_EQ(kiv_chan_len(x.c), 0);
            kiv_chan_send_at("x", x.ack, &v);
        }
        /* A failed run leaves the sender waiting: the closes let it go. */
        kiv_chan_close(x.c);
        kiv_chan_close(x.ack);
        kiv_join(&g);
        kiv_chan_free(&x.c);
        kiv_chan_free(&x.ack);
    }
}

/* The errors that the generated code makes of a failed send or receive, as a program sees them. */
static void test_errors_of_operations(void) {
    kiv_slice ferme = {(void *)"fermé", 6, 0}, relie = {(void *)"pas relié", 10, 0};
    kiv_chan *c = kiv_chan_open("x", 1, 8, 0);
    kiv_chan_close(c);
    int64_t v = 1;
    int s = kiv_chan_send_at("x", c, &v);
    kiv_slice e = s ? kiv_ferme : (kiv_slice){0, 0, 0};
    CHECK(kiv_bytes_eq(e, ferme));
    s = kiv_chan_recv_at("x", c, &v);
    e = s ? kiv_ferme : (kiv_slice){0, 0, 0};
    CHECK(kiv_bytes_eq(e, ferme) && v == 0);
    kiv_chan_free(&c);
    /* a port that was never linked holds no channel */
    kiv_chan *port = 0;
    e = port == 0 ? kiv_pas_relie : kiv_ferme;
    CHECK(kiv_bytes_eq(e, relie) && !kiv_bytes_eq(e, ferme));
    /* a send that succeeds gives the empty error */
    c = kiv_chan_open("x", 1, 8, 0);
    s = kiv_chan_send_at("x", c, &v);
    e = s ? kiv_ferme : (kiv_slice){0, 0, 0};
    CHECK(e.n == 0 && kiv_bytes_eq(e, (kiv_slice){0, 0, 0}));
    done(&c);
}

static void test_stall(void) {
    struct timespec a, b;
    clock_gettime(CLOCK_MONOTONIC, &a);
    kiv_chan_stall();
    clock_gettime(CLOCK_MONOTONIC, &b);
    int64_t ns = (int64_t)(b.tv_sec - a.tv_sec) * 1000000000 + (b.tv_nsec - a.tv_nsec);
    CHECK(ns >= 100000);
}

static const rt_case cases[] = {
    {"pool_size", test_pool_size},
    {"element_sizes", test_elem_sizes},
    {"waiting_element_sizes", test_waiting_elem_sizes},
    {"unbuffered_send_waits", test_unbuffered_send_waits},
    {"two_senders_in_order", test_two_senders_in_order},
    {"unbuffered_receive_waits", test_unbuffered_recv_waits},
    {"two_slots", test_two_slots},
    {"ring_wraps", test_ring_wraps},
    {"send_on_closed", test_send_on_closed},
    {"close_with_waiting_sender", test_close_with_waiting_sender},
    {"close_and_free_twice", test_close_free_twice},
    {"free_drops_in_queue_order", test_free_drops_in_queue_order},
    {"free_channel_of_channels", test_free_chan_of_chans},
    {"record_pool", test_record_pool},
    {"try_recv", test_try_recv},
    {"ready", test_ready},
    {"try_send", test_try_send},
    {"producers_keep_order", test_producers_keep_order},
    {"consumers_share", test_consumers_share},
    {"close_amid_traffic", test_close_amid_traffic},
    {"runs_with_handshake", test_runs_with_handshake},
    {"errors_of_operations", test_errors_of_operations},
    {"stall", test_stall},
};

RT_MAIN(cases)
