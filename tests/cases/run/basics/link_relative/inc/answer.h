/* Supplies the 42 that answer() in shim.c returns. */
#define ANSWER 42
