/*
 * The learner's starting C for rc_sqrte, with the header for sqrt and floor included.
 */
#include <math.h>
#include <stdint.h>

intptr_t rc_sqrte(intptr_t n) {
}
