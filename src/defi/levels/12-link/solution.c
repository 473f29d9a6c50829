/*
 * Hashes the n bytes, then adds the 32 digest bytes, so the result is at most 8160.
 */
#include <openssl/sha.h>
#include <stdint.h>

intptr_t ha_sha256(uint8_t *buf, intptr_t n) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(buf, (size_t)n, d);
  intptr_t t = 0;
  for (int i = 0; i < SHA256_DIGEST_LENGTH; i++) t += d[i];
  return t;
}
