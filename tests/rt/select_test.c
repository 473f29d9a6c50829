/* select_test.c: selects that sleep with their arms waiting on unbuffered channels or watching
   buffered ones, woken by their partners. */
#include "rt_test.h"

#include <pthread.h>

enum { ARMS = 2 };

/* One select over unbuffered arms, run as the generated code runs it: the chosen arm's
   number; a receive arm's value is in vals, a send arm has sent outs. */
typedef struct sel {
    int n;
    kiv_chan *ch[ARMS];
    int send[ARMS];
    intptr_t out[ARMS];
    intptr_t val[ARMS];
    int chosen;
} sel;

static void *sel_run(void *p) {
    sel *s = p;
    int st[ARMS] = {1, 1};
    int q = -1;
    for (;;) {
        for (int i = 0; i < s->n && q < 0; i++) {
            if (s->send[i]) {
                if (kiv_chan_ready_send(s->ch[i])) q = i;
            } else {
                st[i] = kiv_chan_try_recv(s->ch[i], &s->val[i]);
                if (st[i] == 0) q = i;
            }
        }
        if (q >= 0) break;
        kiv_sel ks = {0};
        kiv_wait w[ARMS];
        for (int i = 0; i < s->n; i++) {
            w[i].sel = 0;
            kiv_sel_offer(&ks, &w[i], s->ch[i], i, s->send[i], &s->val[i]);
        }
        kiv_chan_stall();
        for (int i = 0; i < s->n; i++) kiv_sel_withdraw(&w[i], s->ch[i]);
        q = kiv_sel_chosen(&ks);
        if (q >= 0) break;
    }
    if (s->send[q]) (void)kiv_chan_send_at("x", s->ch[q], &s->out[q]);
    s->chosen = q;
    return 0;
}

static void *recv_task(void *p) {
    sel *s = p;
    (void)kiv_chan_recv_at("x", s->ch[0], &s->val[0]);
    return 0;
}

static void test_select_against_select(void) {
    /* A receiving select and a sending select on one unbuffered channel meet, whichever
       sleeps first, on two threads of their own. */
    for (int round = 0; round < 200; round++) {
        kiv_chan *c = kiv_chan_open("x", 0, 8, 0);
        sel r = {1, {c}, {0}, {0}, {0}, -1};
        sel s = {1, {c}, {1}, {42 + round}, {0}, -1};
        pthread_t a, b;
        pthread_create(&a, 0, sel_run, &r);
        pthread_create(&b, 0, sel_run, &s);
        pthread_join(a, 0);
        pthread_join(b, 0);
        CHECK_EQ(r.chosen, 0);
        CHECK_EQ(s.chosen, 0);
        CHECK_EQ(r.val[0], 42 + round);
        kiv_chan_close(c);
        kiv_chan_free(&c);
    }
}

static void test_one_claim_per_select(void) {
    /* A sending select with arms on two channels against a receiver on each: only one arm
       sends; the other receiver still waits, for a value of its own. */
    for (int round = 0; round < 100; round++) {
        kiv_chan *c = kiv_chan_open("x", 0, 8, 0);
        kiv_chan *d = kiv_chan_open("x", 0, 8, 0);
        sel s = {2, {c, d}, {1, 1}, {1, 2}, {0, 0}, -1};
        sel r[2] = {{1, {c}, {0}, {0}, {0}, -1}, {1, {d}, {0}, {0}, {0}, -1}};
        pthread_t ts, tr[2];
        pthread_create(&ts, 0, sel_run, &s);
        if (round % 2) rt_nap();
        pthread_create(&tr[0], 0, recv_task, &r[0]);
        pthread_create(&tr[1], 0, recv_task, &r[1]);
        pthread_join(ts, 0);
        CHECK(s.chosen == 0 || s.chosen == 1);
        int other = 1 - s.chosen;
        intptr_t v = 99;
        CHECK_EQ(kiv_chan_send_at("x", s.ch[other], &v), 0);
        pthread_join(tr[0], 0);
        pthread_join(tr[1], 0);
        CHECK_EQ(r[s.chosen].val[0], s.out[s.chosen]);
        CHECK_EQ(r[other].val[0], 99);
        kiv_chan_close(c);
        kiv_chan_close(d);
        kiv_chan_free(&c);
        kiv_chan_free(&d);
    }
}

static void test_claimed_arm_withdrawn(void) {
    /* A select claimed through one arm leaves the other channel's queue empty. */
    kiv_chan *c = kiv_chan_open("x", 0, 8, 0);
    kiv_chan *d = kiv_chan_open("x", 0, 8, 0);
    sel s = {2, {c, d}, {0, 0}, {0, 0}, {0, 0}, -1};
    pthread_t a;
    pthread_create(&a, 0, sel_run, &s);
    intptr_t v = 7;
    CHECK_EQ(kiv_chan_send_at("x", d, &v), 0);
    pthread_join(a, 0);
    CHECK_EQ(s.chosen, 1);
    CHECK_EQ(s.val[1], 7);
    CHECK(c->rq == 0 && c->sq == 0 && d->rq == 0 && d->sq == 0);
    kiv_chan_close(c);
    kiv_chan_close(d);
    kiv_chan_free(&c);
    kiv_chan_free(&d);
}

typedef struct echo {
    kiv_chan *ping, *pong, *idle;
    int rounds;
    int wrong; /* arms chosen that could not have been */
} echo;

/* Answers each value v on ping with v + 1 on pong, both through selects: the receive has an
   arm on a channel that never gets a value, so that every pass withdraws an arm that its
   partner did not claim beside the one it did. */
static void *echo_run(void *p) {
    echo *e = p;
    for (int i = 0; i < e->rounds; i++) {
        sel r = {2, {e->ping, e->idle}, {0, 0}, {0, 0}, {0, 0}, -1};
        sel_run(&r);
        if (r.chosen != 0) e->wrong++;
        sel s = {1, {e->pong}, {1}, {r.val[0] + 1}, {0}, -1};
        sel_run(&s);
        if (s.chosen != 0) e->wrong++;
    }
    return 0;
}

static void test_round_trips(void) {
    /* Plain sends and receives against selects, many times over: each value arrives once, in
       order, and neither the skipped look under the lock before a send arm's send nor the
       skipped withdrawal of a claimed arm loses or repeats one. */
    kiv_chan *ping = kiv_chan_open("x", 0, 8, 0);
    kiv_chan *pong = kiv_chan_open("x", 0, 8, 0);
    kiv_chan *idle = kiv_chan_open("x", 0, 8, 0);
    echo e = {ping, pong, idle, 20000, 0};
    pthread_t t;
    pthread_create(&t, 0, echo_run, &e);
    int bad = 0;
    for (intptr_t i = 0; i < e.rounds; i++) {
        intptr_t v = 2 * i, got = -1;
        CHECK_EQ(kiv_chan_send_at("x", ping, &v), 0);
        CHECK_EQ(kiv_chan_recv_at("x", pong, &got), 0);
        bad += got != v + 1;
    }
    pthread_join(t, 0);
    CHECK_EQ(bad, 0);
    CHECK_EQ(e.wrong, 0);
    /* Nobody waits any more: a send arm on either channel is not ready. */
    CHECK_EQ(kiv_chan_ready_send(ping), 0);
    CHECK_EQ(kiv_chan_ready_send(pong), 0);
    CHECK(idle->rq == 0 && idle->sq == 0);
    kiv_chan *all[3] = {ping, pong, idle};
    for (int i = 0; i < 3; i++) {
        kiv_chan_close(all[i]);
        kiv_chan_free(&all[i]);
    }
}

/* Whether sel_run's thread is asleep with its arms offered on c. */
static int offered(kiv_chan *c) {
    kiv_lock(c);
    int n = c->wq != 0 || c->rq != 0 || c->sq != 0;
    kiv_unlock(c);
    return n;
}

static void test_buffered_arms_wake(void) {
    /* A select asleep on a buffered channel (beside an unbuffered one) wakes for the value
       sent there, and one whose send arm waits on a full ring wakes for the room made. */
    for (int round = 0; round < 50; round++) {
        kiv_chan *c = kiv_chan_open("x", 2, 8, 0);
        kiv_chan *d = kiv_chan_open("x", 0, 8, 0);
        sel r = {2, {d, c}, {0, 0}, {0, 0}, {0, 0}, -1};
        pthread_t a;
        pthread_create(&a, 0, sel_run, &r);
        while (!offered(c)) rt_nap();
        intptr_t v = 60 + round;
        CHECK_EQ(kiv_chan_send_at("x", c, &v), 0);
        pthread_join(a, 0);
        CHECK_EQ(r.chosen, 1);
        CHECK_EQ(r.val[1], 60 + round);
        CHECK(c->wq == 0 && d->rq == 0);
        /* full ring: the send arm goes once a receive makes room */
        intptr_t fill = 1;
        kiv_chan_send_at("x", c, &fill);
        kiv_chan_send_at("x", c, &fill);
        sel s = {1, {c}, {1}, {70 + round}, {0}, -1};
        pthread_create(&a, 0, sel_run, &s);
        while (!offered(c)) rt_nap();
        CHECK(kiv_chan_recv_at("x", c, &v) == 0 && v == 1);
        pthread_join(a, 0);
        CHECK_EQ(s.chosen, 0);
        CHECK(kiv_chan_recv_at("x", c, &v) == 0 && v == 1);
        CHECK(kiv_chan_recv_at("x", c, &v) == 0 && v == 70 + round);
        kiv_chan_close(c);
        kiv_chan_close(d);
        kiv_chan_free(&c);
        kiv_chan_free(&d);
    }
}

/* Receives from the first ready of two channels; -1 once both are closed. */
static void *recv_or_closed(void *p) {
    sel *s = p;
    int st[ARMS] = {1, 1};
    for (;;) {
        for (int i = 0; i < s->n; i++) {
            st[i] = kiv_chan_try_recv(s->ch[i], &s->val[i]);
            if (st[i] == 0) {
                s->chosen = i;
                return 0;
            }
        }
        if (st[0] == 2 && st[1] == 2) {
            s->chosen = -1;
            return 0;
        }
        kiv_sel ks = {0};
        kiv_wait w[ARMS];
        for (int i = 0; i < s->n; i++) {
            w[i].sel = 0;
            kiv_sel_offer(&ks, &w[i], s->ch[i], i, 0, &s->val[i]);
        }
        kiv_chan_stall();
        for (int i = 0; i < s->n; i++) kiv_sel_withdraw(&w[i], s->ch[i]);
        int q = kiv_sel_chosen(&ks);
        if (q >= 0) {
            s->chosen = q;
            return 0;
        }
    }
}

static void test_closed_while_asleep(void) {
    /* Channels that close while the select sleeps, one before the other, with or without a
       pause between: the select sees them all closed. */
    for (int round = 0; round < 40; round++) {
        kiv_chan *c = kiv_chan_open("x", round % 2 ? 3 : 0, 8, 0);
        kiv_chan *d = kiv_chan_open("x", 0, 8, 0);
        sel r = {2, {c, d}, {0, 0}, {0, 0}, {0, 0}, 0};
        pthread_t a;
        pthread_create(&a, 0, recv_or_closed, &r);
        if (round % 4 < 2) rt_nap();
        kiv_chan_close(c);
        if (round % 8 < 4) rt_nap();
        kiv_chan_close(d);
        pthread_join(a, 0);
        CHECK_EQ(r.chosen, -1);
        kiv_chan_free(&c);
        kiv_chan_free(&d);
    }
}

static const rt_case cases[] = {
    {"select_against_select", test_select_against_select},
    {"one_claim_per_select", test_one_claim_per_select},
    {"claimed_arm_withdrawn", test_claimed_arm_withdrawn},
    {"round_trips", test_round_trips},
    {"buffered_arms_wake", test_buffered_arms_wake},
    {"closed_while_asleep", test_closed_while_asleep},
};

RT_MAIN(cases)
