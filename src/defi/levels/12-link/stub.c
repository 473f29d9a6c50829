/*
 * The learner's starting C for ha_sha256, with the header that declares SHA256 included.
 */
#include <openssl/sha.h>
#include <stdint.h>

intptr_t ha_sha256(uint8_t *buf, intptr_t n) {
}
