/* stack_test.c: unbounded recursion, on the main thread and on a pool worker, is reported as an
   exhausted stack and aborts like the other faults; other segmentation faults are left alone. */
#include "rt_test.h"


#ifdef KIV_EN
#define TEXT(fr, en) en
#else
#define TEXT(fr, en) fr
#endif

/* Not a tail call, with a frame the optimiser cannot drop; n never reaches -1. */
static int deep(int n) {
    volatile char pad[256];
    pad[0] = (char)n;
    return n == -1 ? 0 : deep(n + 1) + pad[0];
}

static void *deep_task(void *arg) {
    (void)arg;
    (void)deep(0);
    return 0;
}

static void f_main(void) { (void)deep(0); }

static void f_worker(void) {
    kiv_group g = {0};
    kiv_spawn("s.kv:1:1", &g, deep_task, 0);
    kiv_join(&g);
}

#ifndef KIV_TEST_SANITIZED
static void f_null(void) {
    volatile int *p = 0;
    (void)*p;
}

static void f_raised(void) { raise(SIGSEGV); }
#endif

typedef struct stack_row {
    const char *name;
    void (*fn)(void);
    int sig;          /* the signal that must end the child */
    const char *want; /* its whole stderr */
} stack_row;

static const stack_row rows[] = {
    {"recursion on the main thread", f_main, SIGABRT, TEXT("kiv: pile épuisée\n", "kiv: stack exhausted\n")},
    {"recursion on a worker", f_worker, SIGABRT, TEXT("kiv: pile épuisée\n", "kiv: stack exhausted\n")},
#ifndef KIV_TEST_SANITIZED
    /* Under a sanitizer its own handler takes these, as it should, with a report of its own. */
    {"null pointer stays a segmentation fault", f_null, SIGSEGV, ""},
    {"a sent SIGSEGV still ends the program", f_raised, SIGSEGV, ""},
#endif
};

static void test_stack(void) {
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
        char out[512];
        int status = 0;
        rt_run_child(rows[i].fn, out, sizeof(out), &status);
        if (!WIFSIGNALED(status) || WTERMSIG(status) != rows[i].sig) {
            fprintf(stderr, "%s: expected signal %d, got status %d\n", rows[i].name, rows[i].sig, status);
            rt_failures++;
        }
        if (strcmp(out, rows[i].want) != 0) {
            fprintf(stderr, "%s: stderr \"%s\", want \"%s\"\n", rows[i].name, out, rows[i].want);
            rt_failures++;
        }
    }
}

static const rt_case cases[] = {
    {"stack", test_stack},
};

RT_MAIN(cases)
