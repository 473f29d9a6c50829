// The extern whose name is what the function f would be called in C.
#include <stdint.h>

intptr_t q_f(void) {
    return 1;
}
