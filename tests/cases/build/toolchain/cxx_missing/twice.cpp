// A C++ sidecar: it needs a C++ compiler, and none is on PATH.
#include <cstdint>
extern "C" intptr_t twice(intptr_t n) { return 2 * n; }
