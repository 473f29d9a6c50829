/*
 * The learner's starting C: de_graine receives the seed, de_lancer takes no argument.
 */
#include <stdint.h>
#include <stdlib.h>

intptr_t de_graine(intptr_t g) {
}

intptr_t de_lancer(void) {
}
