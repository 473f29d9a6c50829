// Definitions that would meet the C library's exit and the unit's kiv_argc.
#include <stdint.h>

void exit(intptr_t n) {
    (void)n;
}

intptr_t kiv_argc(void) {
    return 3;
}
