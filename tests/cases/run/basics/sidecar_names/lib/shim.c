// The imported package's half, in a file of the same name: two().
#include <stdint.h>

intptr_t two(void) { return 2; }
