/* clock.c: the clock and the report line shared by the Kiv program (as its sidecar) and the C one. */
#define _POSIX_C_SOURCE 200809L /* clock_gettime under -std=c11 */
#include <stdint.h>
#include <stdio.h>
#include <time.h>

intptr_t now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (intptr_t)ts.tv_sec * 1000000000 + (intptr_t)ts.tv_nsec;
}

/* One line per loop: its name, nanoseconds and checksum, read back by run.sh. */
void report(const uint8_t *name, intptr_t n, intptr_t ns, intptr_t check) {
    printf("%.*s %ld %ld\n", (int)n, (const char *)name, (long)ns, (long)check);
    fflush(stdout);
}
