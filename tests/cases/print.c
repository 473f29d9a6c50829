// Prints for the fixture programs (shared by every run case through a symlink): integers and strings on standard output.
#include <stdint.h>
#include <stdio.h>

void put(intptr_t n) {
    printf("%ld\n", (long)n);
    fflush(stdout);
}

void say(const uint8_t *p, intptr_t n) {
    // An empty string may come with a null pointer, which fwrite must not be given.
    if (n > 0) fwrite(p, 1, (size_t)n, stdout);
    putchar('\n');
    fflush(stdout);
}
