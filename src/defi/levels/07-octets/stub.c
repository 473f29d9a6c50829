/*
 * The learner's starting C for so_somme, which receives Kiv's slice as pointer and length.
 */
#include <stdint.h>

intptr_t so_somme(uint8_t *buf, intptr_t n) {
}
