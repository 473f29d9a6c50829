/* A C function without parameters that returns the constant 1. */
int shim(void) { return 1; }
