/*
 * Adds up the n bytes of the buffer as unsigned values; an empty buffer gives 0.
 */
#include <stdint.h>

intptr_t so_somme(uint8_t *buf, intptr_t n) {
  intptr_t t = 0;
  for (intptr_t i = 0; i < n; i++) t += buf[i];
  return t;
}
