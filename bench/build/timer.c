/* Wall-clock and CPU timing for the build benchmark, without a shell's start-up in the figures.
 *   timer --outer LOG cmd [args]   runs cmd, appends "WALL CPU" in nanoseconds to LOG: its wall
 *                                  time, and the CPU time of it and of all it waited for
 *   timer [args]                   with TIMECC_REAL and TIMECC_LOG set: a C compiler wrapper;
 *                                  runs $TIMECC_REAL with args, appends to $TIMECC_LOG the wall
 *                                  time from its own start to the compiler's end and the CPU
 *                                  time of the compiler and of this wrapper itself (its start
 *                                  included). Started under the name c++, it runs
 *                                  $TIMECC_REAL_CXX instead.
 * Either way the exit status is the command's. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static int64_t now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

static int64_t cpuOf(const struct rusage *u) {
  return ((int64_t)u->ru_utime.tv_sec + u->ru_stime.tv_sec) * 1000000000 +
         ((int64_t)u->ru_utime.tv_usec + u->ru_stime.tv_usec) * 1000;
}

/* Runs argv and waits; *cpu gets the CPU time of the child and of everything it waited for. */
static int run(char **argv, int64_t *cpu) {
  *cpu = 0;
  pid_t pid = fork();
  if (pid < 0) return 127;
  if (pid == 0) {
    execv(argv[0], argv);
    _exit(127);
  }
  int st;
  struct rusage u;
  while (wait4(pid, &st, 0, &u) < 0)
    if (errno != EINTR) return 127;
  *cpu = cpuOf(&u);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

static void logTime(const char *log, int64_t wall, int64_t cpu) {
  char line[64];
  int n = snprintf(line, sizeof line, "%lld %lld\n", (long long)wall, (long long)cpu);
  int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (write(fd, line, (size_t)n) != n) perror(log);
  close(fd);
}

int main(int argc, char **argv) {
  int64_t t0 = now(), cpu;
  if (argc >= 4 && strcmp(argv[1], "--outer") == 0) {
    int st = run(argv + 3, &cpu);
    logTime(argv[2], now() - t0, cpu);
    return st;
  }
  const char *self = strrchr(argv[0], '/');
  self = self ? self + 1 : argv[0];
  const char *real = getenv(strcmp(self, "c++") == 0 ? "TIMECC_REAL_CXX" : "TIMECC_REAL");
  const char *log = getenv("TIMECC_LOG");
  if (!real || !log) {
    fprintf(stderr,
            "usage: timer --outer LOG cmd [args], or TIMECC_REAL (TIMECC_REAL_CXX as c++) and "
            "TIMECC_LOG set\n");
    return 2;
  }
  argv[0] = (char *)real;
  int st = run(argv, &cpu);
  int64_t wall = now() - t0;
  struct rusage own;
  if (getrusage(RUSAGE_SELF, &own) == 0) cpu += cpuOf(&own);
  logTime(log, wall, cpu);
  return st;
}
