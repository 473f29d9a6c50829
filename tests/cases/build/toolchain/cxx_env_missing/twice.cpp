// A C++ sidecar: it needs a C++ compiler, and CXX names no program.
#include <cstdint>
extern "C" intptr_t twice(intptr_t n) { return 2 * n; }
