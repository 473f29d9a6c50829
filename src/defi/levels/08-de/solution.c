/*
 * Seeds the C library's generator, then maps remainders 0 to 5 onto throws 1 to 6.
 */
#include <stdint.h>
#include <stdlib.h>

intptr_t de_graine(intptr_t g) {
  srand((unsigned)g);
  return 0;
}

intptr_t de_lancer(void) {
  return rand() % 6 + 1;
}
