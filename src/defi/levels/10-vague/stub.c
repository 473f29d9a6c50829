/*
 * The learner's starting C for vg_sin: whole degrees in, an integer out.
 */
#include <math.h>
#include <stdint.h>

intptr_t vg_sin(intptr_t deg) {
}
