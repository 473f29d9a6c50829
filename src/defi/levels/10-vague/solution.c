/*
 * Converts degrees to radians and truncates the scaled sine toward zero: 45 gives 707.
 */
#include <math.h>
#include <stdint.h>

intptr_t vg_sin(intptr_t deg) {
  const double pi = 3.14159265358979323846;
  return (intptr_t)(sin((double)deg * pi / 180.0) * 1000.0);
}
