// Prints the program's arguments, one per line.
#include <stdint.h>
#include <stdio.h>

extern int kiv_argc;
extern char **kiv_argv;

intptr_t args(void) {
    for (int i = 1; i < kiv_argc; i++) puts(kiv_argv[i]);
    return kiv_argc - 1;
}
