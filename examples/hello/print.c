// The package's C sidecar: kiv compiles it beside the generated unit and links it in, and the
// extern functions of main.kv call it. Strings arrive as a pointer and a length.
#include <stdint.h>
#include <stdio.h>

void say(const uint8_t *p, intptr_t n) {
    fwrite(p, 1, (size_t)n, stdout);
    putchar('\n');
}

void put(intptr_t n) {
    printf("%ld\n", (long)n);
}
