// A null pointer that the compiler cannot see through.
#include <stdint.h>

intptr_t crash(void) {
    int *volatile p = 0;
    return *p;
}
