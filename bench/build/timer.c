/* Wall-clock timing for the build benchmark, without a shell's start-up in the figures.
 *   timer --outer LOG cmd [args]   runs cmd, appends its wall time in nanoseconds to LOG
 *   timer [args]                   with TIMECC_REAL and TIMECC_LOG set: a C compiler wrapper;
 *                                  runs $TIMECC_REAL with args, appends the time from its own
 *                                  start to the compiler's end to $TIMECC_LOG
 * Either way the exit status is the command's. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static int64_t now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

static int run(char **argv) {
  pid_t pid = fork();
  if (pid < 0) return 127;
  if (pid == 0) {
    execv(argv[0], argv);
    _exit(127);
  }
  int st;
  while (waitpid(pid, &st, 0) < 0)
    if (errno != EINTR) return 127;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

static void logTime(const char *log, int64_t ns) {
  char line[32];
  int n = snprintf(line, sizeof line, "%lld\n", (long long)ns);
  int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (write(fd, line, (size_t)n) != n) perror(log);
  close(fd);
}

int main(int argc, char **argv) {
  int64_t t0 = now();
  if (argc >= 4 && strcmp(argv[1], "--outer") == 0) {
    int st = run(argv + 3);
    logTime(argv[2], now() - t0);
    return st;
  }
  const char *real = getenv("TIMECC_REAL"), *log = getenv("TIMECC_LOG");
  if (!real || !log) {
    fprintf(stderr, "usage: timer --outer LOG cmd [args], or TIMECC_REAL and TIMECC_LOG set\n");
    return 2;
  }
  argv[0] = (char *)real;
  int st = run(argv);
  logTime(log, now() - t0);
  return st;
}
