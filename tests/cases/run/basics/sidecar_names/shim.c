// The root package's half: one().
#include <stdint.h>

intptr_t one(void) { return 1; }
