// A heap for the compiler's many small objects: size classes, free lists per thread.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace kiv::kv::heap {

// A lock for what is held a few instructions at a time: a short wait spins, a longer one
// yields, as a sleeping lock would cost more than what it guards.
struct spin {
  std::atomic<bool> held{false};
  void lock() {
    if (held.exchange(true, std::memory_order_acquire)) [[unlikely]]
      wait();
  }
  void unlock() { held.store(false, std::memory_order_release); }
  void wait();
};

// Spans of one size class each are carved in turn from one reserved range, and a map gives
// the class of each granule of it, so blocks carry no header and nothing is coalesced. Up to
// 256 bytes the classes step by 16, above by a quarter of each power of two; larger blocks are
// mapped apart.
constexpr int classes = 56;
constexpr size_t largest = size_t{256} << 10;
constexpr int granuleShift = 14;
constexpr size_t granule = size_t{1} << granuleShift;

constexpr size_t classSize(int c) {
  if (c < 16) return size_t{16} * static_cast<size_t>(c + 1);
  int b = 8 + (c - 16) / 4;
  return (size_t{1} << b) + static_cast<size_t>((c - 16) % 4 + 1) * (size_t{1} << (b - 2));
}

// The smallest class that holds n bytes, for 0 < n <= largest (0 is served as 1).
constexpr int classOf(size_t n) {
  if (n <= 256) return n == 0 ? 0 : static_cast<int>((n + 15) >> 4) - 1;
  int b = std::bit_width(n - 1) - 1;  // 2^b < n <= 2^(b+1)
  int k = static_cast<int>((n - (size_t{1} << b) + (size_t{1} << (b - 2)) - 1) >> (b - 2));
  return 16 + (b - 8) * 4 + k - 1;
}

// A free block. The first block of a batch (a whole list moved at once) also links the
// batches of a shared pool: every class holds at least two words.
struct Node {
  Node* next;
  uintptr_t batch;  // first blocks of batches only: the next batch, and this one's length on top
};

// What a thread holds: a free list per class, one full list set aside, and the rest of the
// span it carves from.
struct Cache {
  Node* head[classes];
  Node* spare[classes];  // a list that overflowed, taken again before the shared pool
  char* bump[classes];
  char* end[classes];
  int32_t room[classes];     // blocks the list may still take before it is set aside
  uint32_t spareN[classes];  // the blocks of spare
  uint32_t span[classes];    // the size of the next span this thread carves
  int state;                 // 0 new, 1 known to the thread's exit, 2 past it
};

extern thread_local constinit Cache cache;
extern constinit std::atomic<uintptr_t> regionBase;
extern constinit std::atomic<uintptr_t> regionBytes;    // 0 until the range is reserved
extern constinit std::atomic<unsigned char*> classMap;  // the class of each granule

// A thread keeps up to this many free blocks of a class: a list of up to half of them, and one
// list of about as many set aside; a list that overflows while one is set aside sends that one
// to the shared pool. A thread starts with no room, so that its first block given back makes
// it known to its exit.
constexpr uint32_t keepOf(int c) {
  size_t k = (size_t{256} << 10) / classSize(c);
  return static_cast<uint32_t>(k < 32 ? 32 : k);
}
constexpr uint32_t listOf(int c) { return keepOf(c) / 2; }

void* takeSlow(int c, size_t align);
void giveBack(int c) noexcept;
void giveOther(void* p) noexcept;
void* takeLarge(size_t n, size_t align);

inline void* takeIn(int c) {
  Cache& t = cache;
  if (Node* p = t.head[c]) [[likely]] {
    t.head[c] = p->next;
    t.room[c]++;
    return p;
  }
  char* b = t.bump[c];
  if (b != t.end[c]) {
    t.bump[c] = b + classSize(c);
    return b;
  }
  return takeSlow(c, 16);
}

// A block of at least n bytes aligned to 16, or null when no memory is left.
inline void* take(size_t n) {
  if (n <= largest) [[likely]]
    return takeIn(classOf(n));
  return takeLarge(n, 16);
}

// A block of at least n bytes aligned to align (a power of two), or null.
void* takeAligned(size_t n, size_t align);

// Gives back a block of take or takeAligned, from any thread; null is ignored.
inline void give(void* p) {
  uintptr_t off = reinterpret_cast<uintptr_t>(p) - regionBase.load(std::memory_order_relaxed);
  if (off < regionBytes.load(std::memory_order_relaxed)) [[likely]] {
    int c = classMap.load(std::memory_order_relaxed)[off >> granuleShift];
    Cache& t = cache;
    Node* n = static_cast<Node*>(p);
    n->next = t.head[c];
    t.head[c] = n;
    if (--t.room[c] < 0) giveBack(c);
    return;
  }
  giveOther(p);
}

// The bytes a block of take can hold (at least what was asked).
size_t usable(const void* p);

// A fresh mapping of size bytes (a multiple of hugePage) on a boundary of one, in huge pages
// where the system gives them, its pages mapped in; null when none is left. It does not use
// the heap, so it serves where the heap is off too; munmap gives it back.
constexpr size_t hugePage = size_t{2} << 20;
void* mapHuge(size_t size);

// Unmaps the large mappings kept for reuse: after many were given back at once (files read
// side by side), they would hold their memory to the end of the command.
void dropKept();

// Blocks of the class of n in the shared lists (what ended threads and long lists gave back).
size_t spare(size_t n);

}  // namespace kiv::kv::heap
