/* sem.c: the clock and report line of the channel benchmark, and a round trip between two
   threads over two POSIX semaphores to compare the unbuffered channel with. */
#define _POSIX_C_SOURCE 200809L
#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

intptr_t now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (intptr_t)ts.tv_sec * 1000000000 + (intptr_t)ts.tv_nsec;
}

void report(const uint8_t *name, intptr_t n, intptr_t ns, intptr_t check) {
    printf("%.*s %ld %ld\n", (int)n, (const char *)name, (long)ns, (long)check);
    fflush(stdout);
}

static sem_t ping, pong;
static intptr_t rounds;

static void *partner(void *p) {
    (void)p;
    for (intptr_t i = 0; i < rounds; i++) {
        sem_wait(&ping);
        sem_post(&pong);
    }
    return 0;
}

intptr_t semRounds(intptr_t n) {
    pthread_t t;
    rounds = n;
    sem_init(&ping, 0, 0);
    sem_init(&pong, 0, 0);
    pthread_create(&t, 0, partner, 0);
    intptr_t t0 = now();
    for (intptr_t i = 0; i < n; i++) {
        sem_post(&ping);
        sem_wait(&pong);
    }
    intptr_t ns = now() - t0;
    pthread_join(t, 0);
    sem_destroy(&ping);
    sem_destroy(&pong);
    return ns;
}
