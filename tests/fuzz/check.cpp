// Fuzz target: the checker over one-file packages (parse, then check as a package of one
// file), as kiv check runs them.
#include "fuzz.h"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kv::Pool pool;
  fuzz::parseAndCheck(data, size, pool);
  return 0;
}
