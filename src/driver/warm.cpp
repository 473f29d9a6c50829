// Memory made ready ahead of the work of a one-shot command.
#include "driver/warm.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "driver/api.h"
#include "kv/bigstack.h"

namespace kiv::driver {

namespace {

bool warming = false;
uintptr_t base = 0;    // the start of fresh heap memory when the first text came
uintptr_t warmed = 0;  // the end of what was mapped ahead
size_t textBytes = 0;  // the source text read so far

// What loading, checking and emitting take from the heap per byte of source text and per
// syntax node, and whatever the size: rather less than the generated packages measured need, so
// that mapping ahead does not raise the peak above what the work itself reaches. (The nodes live in
// the pool, which maps its own blocks.)
constexpr size_t perByte = 8;
constexpr size_t perNode = 48;
constexpr size_t fixedPart = size_t{256} << 10;

// Maps the heap from the start of its fresh memory at the first call up to `ahead` bytes on.
void warmTo(size_t ahead) {
  if (!warming) return;
  uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  // Fresh memory comes from the top of the heap: what lies between its start and the break.
  uintptr_t brk = reinterpret_cast<uintptr_t>(sbrk(0));
  uintptr_t top = brk - mallinfo2().keepcost;
  if (base == 0) base = top;
  uintptr_t want = base + ahead;
  if (want <= top) return;
  if (want > brk) {
    // Grown by one block given back at once, which stays in the top of the heap.
    free(malloc(want - top));
    brk = reinterpret_cast<uintptr_t>(sbrk(0));
  }
  uintptr_t lo = std::max(warmed, top & ~(page - 1));
  uintptr_t hi = std::min(want, brk) & ~(page - 1);
  if (lo < hi) madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_POPULATE_WRITE);
  warmed = std::max(warmed, hi);
}

}  // namespace

void warmMemory() {
#ifndef KIV_ASAN
  warming = true;
  warmTo(fixedPart);
#endif
}

void warmForText(size_t bytes) {
  textBytes += bytes;
  warmTo(fixedPart + perByte * textBytes);
}

void warmForNodes(size_t nodes) { warmTo(fixedPart + perNode * nodes); }

}  // namespace kiv::driver
