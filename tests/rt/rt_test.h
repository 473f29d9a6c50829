/* rt_test.h: a minimal harness for the C tests of the runtime header. */
#ifndef RT_TEST_H
#define RT_TEST_H

#include "kiv_rt.h"

#include <inttypes.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static int rt_failures;
static const char *rt_current;

#define CHECK(cond)                                                                    \
    do {                                                                               \
        if (!(cond)) {                                                                 \
            fprintf(stderr, "%s:%d: %s: CHECK(%s) failed\n", __FILE__, __LINE__,       \
                    rt_current, #cond);                                                \
            rt_failures++;                                                             \
        }                                                                              \
    } while (0)

#define CHECK_EQ(got, want)                                                            \
    do {                                                                               \
        intmax_t rt_g = (intmax_t)(got), rt_w = (intmax_t)(want);                      \
        if (rt_g != rt_w) {                                                            \
            fprintf(stderr, "%s:%d: %s: %s is %" PRIdMAX ", want %" PRIdMAX "\n",     \
                    __FILE__, __LINE__, rt_current, #got, rt_g, rt_w);                 \
            rt_failures++;                                                             \
        }                                                                              \
    } while (0)

typedef struct rt_case {
    const char *name;
    void (*fn)(void);
} rt_case;

/* Runs every case, or only the one named by the first argument. */
static inline int rt_run(const rt_case *cases, size_t n, int argc, char **argv) {
    int ran = 0;
    for (size_t i = 0; i < n; i++) {
        if (argc > 1 && strcmp(argv[1], cases[i].name) != 0) continue;
        rt_current = cases[i].name;
        int before = rt_failures;
        cases[i].fn();
        ran++;
        fprintf(stderr, "%s %s\n", rt_failures == before ? "ok  " : "FAIL", cases[i].name);
    }
    if (ran == 0) {
        fprintf(stderr, "no case named %s\n", argv[1]);
        return 1;
    }
    return rt_failures == 0 ? 0 : 1;
}

#define RT_MAIN(cases) \
    int main(int argc, char **argv) { return rt_run(cases, sizeof(cases) / sizeof(cases[0]), argc, argv); }

/* A short pause for loops that wait for another thread to reach a state. */
static inline void rt_nap(void) {
    struct timespec ts = {0, 50000};
    nanosleep(&ts, 0);
}

/* Runs fn in a child with stderr on a pipe; returns what it wrote and how it ended. */
static inline void rt_run_child(void (*fn)(void), char *out, size_t cap, int *status) {
    int fd[2];
    if (pipe(fd) != 0) {
        perror("pipe");
        exit(2);
    }
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        /* No core files for the aborts we provoke. */
        struct rlimit none = {0, 0};
        setrlimit(RLIMIT_CORE, &none);
        close(fd[0]);
        dup2(fd[1], 2);
        close(fd[1]);
        fn();
        _exit(0);
    }
    close(fd[1]);
    size_t len = 0;
    for (;;) {
        ssize_t k = read(fd[0], out + len, cap - 1 - len);
        if (k <= 0) break;
        len += (size_t)k;
        if (len == cap - 1) break;
    }
    out[len] = 0;
    close(fd[0]);
    waitpid(pid, status, 0);
}

#endif
