// Fuzz target: the servers' body limit over any split of any bytes. The body kept is what was
// given, in order, while the total stays within the limit; past it, nothing more is kept.
#include <string>

#include "driver/gates.h"
#include "fuzz.h"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose a limit around the chunk sizes seen; the rest is split into
  // chunks whose lengths come from the bytes themselves.
  size_t max = (size_t(data[0]) << 8 | data[1]) % 1024;
  driver::bodyLimit lim{max, {}};
  std::string given;
  size_t i = 2;
  bool refused = false;
  while (i < size) {
    size_t n = std::min<size_t>(data[i] % 97, size - i - 1);
    const char* p = reinterpret_cast<const char*>(data + i + 1);
    bool ok = lim.add(p, n);
    if (!refused) given.append(p, n);
    if (ok && refused) fuzz::fault("a chunk was taken after a refusal");
    if (!ok) refused = true;
    if (ok != (given.size() <= max)) fuzz::fault("the limit was not kept");
    i += n + 1;
  }
  if (lim.over != refused) fuzz::fault("over does not tell the refusal");
  if (lim.body.size() > max) fuzz::fault("the body outgrew the limit");
  if (!refused && lim.body != given) fuzz::fault("the body is not what was given");
  return 0;
}
