/*
 * Takes the square root as a double and rounds down: 10 gives 3.
 */
#include <math.h>
#include <stdint.h>

intptr_t rc_sqrte(intptr_t n) {
  return (intptr_t)floor(sqrt((double)n));
}
