// A heap for the compiler's many small objects: spans, shared lists, large blocks, threads.
#include "kv/alloc.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace kiv::kv::heap {

void spin::wait() {
  for (int spins = 0; held.exchange(true, std::memory_order_acquire);)
    while (held.load(std::memory_order_relaxed))
      if (++spins < 256) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
      } else {
        sched_yield();
      }
}

thread_local constinit Cache cache{};
constinit std::atomic<uintptr_t> regionBase{0};
constinit std::atomic<uintptr_t> regionBytes{0};
constinit std::atomic<unsigned char*> classMap{nullptr};

namespace {

constinit size_t rangeSize = 0;
constexpr uint32_t firstSpan = 16 << 10;
constexpr uint32_t lastSpan = 256 << 10;  // larger spans would leave more unused at the peak
// Mapped when the range is reserved: the first spans of the classes that even a small
// command uses, in one call instead of one call for each.
constexpr size_t warmBytes = 256 << 10;

// What the threads share for one class: batches of blocks given back, and one part-used span
// left by an exited thread.
struct alignas(64) shared {
  spin mu;
  Node* batches = nullptr;
  size_t count = 0;  // blocks in the batches
  char* restBump = nullptr;
  char* restEnd = nullptr;
};

// A batch's length rides above the address of the next batch.
constexpr int lengthShift = 48;
// Half the field: a list refilled with a longest batch and then given one more block is set
// aside whole, and still fits.
constexpr uint32_t longestBatch = 0x7fff;
Node* nextBatch(const Node* b) {
  return reinterpret_cast<Node*>(b->batch & ((uintptr_t{1} << lengthShift) - 1));
}
uint32_t batchLength(const Node* b) { return static_cast<uint32_t>(b->batch >> lengthShift); }
void link(Node* b, Node* next, uint32_t n) {
  b->batch = reinterpret_cast<uintptr_t>(next) | (uintptr_t{n} << lengthShift);
}

constinit shared pool[classes];
constinit std::atomic<size_t> carved{0};  // how far the range is carved
constinit spin initMu;
// 0 not yet tried, 1 serving from the reserved range, 2 the C library's malloc (no range).
constinit std::atomic<int> mode{0};
pthread_key_t exitKey;

constinit spin keptMu;  // the large mappings kept for reuse

void lockAll() {
  initMu.lock();
  for (shared& s : pool) s.mu.lock();
  keptMu.lock();
}
void unlockAll() {
  keptMu.unlock();
  for (shared& s : pool) s.mu.unlock();
  initMu.unlock();
}

// Known to fork before any thread runs, so that a fork while another thread starts the heap
// cannot leave the child a held lock.
[[gnu::constructor]] void knownToFork() { pthread_atfork(lockAll, unlockAll, unlockAll); }

// Puts a list of n blocks (at most longestBatch) into the shared pool of class c, whole.
void share(int c, Node* h, uint32_t n) {
  shared& s = pool[c];
  s.mu.lock();
  link(h, s.batches, n);
  s.batches = h;
  s.count += n;
  s.mu.unlock();
}

// Puts a list of any length into the shared pool of class c, in batches; its blocks are walked.
void shareAll(int c, Node* h) {
  while (h) {
    Node* first = h;
    Node* last = h;
    uint32_t n = 1;
    while (n < longestBatch && last->next) {
      last = last->next;
      n++;
    }
    h = last->next;
    last->next = nullptr;
    share(c, first, n);
  }
}

// Takes every list and span of an ending thread into the shared pool; what the thread frees
// later goes there directly.
void threadEnds(void*) {
  Cache& t = cache;
  t.state = 2;
  for (int c = 0; c < classes; c++) {
    Node* h = t.head[c];
    char* b = t.bump[c];
    char* e = t.end[c];
    if (t.spare[c]) share(c, t.spare[c], t.spareN[c]);
    t.head[c] = t.spare[c] = nullptr;
    t.spareN[c] = 0;
    t.bump[c] = t.end[c] = nullptr;
    t.room[c] = 0;
    if (b != e) {
      shared& s = pool[c];
      s.mu.lock();
      if (!s.restBump) {
        s.restBump = b;
        s.restEnd = e;
        b = e;
      }
      s.mu.unlock();
      // A second rest becomes single blocks.
      for (; b != e; b += classSize(c)) {
        Node* p = reinterpret_cast<Node*>(b);
        p->next = h;
        h = p;
      }
    }
    shareAll(c, h);
  }
}

// The thread's lists go to the shared pool when it ends.
void know(Cache& t) {
  pthread_setspecific(exitKey, &t);
  t.state = 1;
  for (int c = 0; c < classes; c++) t.room[c] = static_cast<int32_t>(listOf(c));
}

bool start() {
  initMu.lock();
  if (mode.load(std::memory_order_relaxed) == 0) {
    // Address space only: the pages come as spans are carved. Less is taken where the address
    // space is capped.
    int m = 2;
    int prot = PROT_READ | PROT_WRITE, flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
    void* p = MAP_FAILED;
    for (rangeSize = size_t{64} << 30; rangeSize >= size_t{1} << 30 && p == MAP_FAILED; rangeSize /= 4)
      p = mmap(nullptr, rangeSize, prot, flags, -1, 0);
    if (p != MAP_FAILED) rangeSize *= 4;
    void* map = p == MAP_FAILED ? MAP_FAILED : mmap(nullptr, rangeSize >> granuleShift, prot, flags, -1, 0);
    if (map != MAP_FAILED && pthread_key_create(&exitKey, threadEnds) == 0) {
      // Huge pages for the range, from a boundary of one: on these machines a fresh page costs
      // a trap to the host, and one 2 MiB page costs about what a handful of 4 KiB ones do.
      // Spans are carved one after another, so at most the last huge page is partly used.
      // Except the first: the warm spans would fault it in whole, and a small command, which
      // never fills it, waited about 2 ms for it to be found and cleared.
      uintptr_t at = (reinterpret_cast<uintptr_t>(p) + hugePage - 1) & ~uintptr_t{hugePage - 1};
      rangeSize -= at - reinterpret_cast<uintptr_t>(p);
      p = reinterpret_cast<void*>(at);
      madvise(static_cast<char*>(p) + hugePage, rangeSize - hugePage, MADV_HUGEPAGE);
      // The map's first page, which the first spans write, and those spans: a first touch
      // costs a trap that is dearer than mapping many pages at once.
      madvise(map, 4096, MADV_POPULATE_WRITE);
      madvise(p, warmBytes, MADV_POPULATE_WRITE);
      regionBase.store(reinterpret_cast<uintptr_t>(p), std::memory_order_relaxed);
      classMap.store(static_cast<unsigned char*>(map), std::memory_order_relaxed);
      regionBytes.store(rangeSize, std::memory_order_relaxed);
      m = 1;
    } else {
      if (map != MAP_FAILED) munmap(map, rangeSize >> granuleShift);
      if (p != MAP_FAILED) munmap(p, rangeSize);
    }
    mode.store(m, std::memory_order_release);
  }
  initMu.unlock();
  return mode.load(std::memory_order_acquire) == 1;
}

// A fresh span for class c of at least bytes, its pages mapped in one call; null when the range
// is full. Its blocks run from the result to *end.
char* fresh(int c, size_t bytes, char** end) {
  size_t size = classSize(c);
  if (bytes < size) bytes = size;
  bytes = (bytes + granule - 1) & ~(granule - 1);
  size_t at = carved.fetch_add(bytes, std::memory_order_relaxed);
  if (at + bytes > rangeSize) return nullptr;
  std::memset(classMap.load(std::memory_order_relaxed) + (at >> granuleShift), c, bytes >> granuleShift);
  char* b = reinterpret_cast<char*>(regionBase.load(std::memory_order_relaxed) + at);
  if (at + bytes > warmBytes) {
    size_t cold = at < warmBytes ? warmBytes - at : 0;
    madvise(b + cold, bytes - cold, MADV_POPULATE_WRITE);
  }
  *end = b + bytes / size * size;
  return b;
}

// The list set aside, or a batch of the shared pool, or the shared rest of a span, into the
// thread's empty list.
bool refill(Cache& t, int c) {
  if (Node* h = t.spare[c]) {
    t.head[c] = h;
    t.room[c] = static_cast<int32_t>(listOf(c)) - static_cast<int32_t>(t.spareN[c]);
    t.spare[c] = nullptr;
    t.spareN[c] = 0;
    return true;
  }
  shared& s = pool[c];
  s.mu.lock();
  if (Node* h = s.batches) {
    uint32_t n = batchLength(h);
    s.batches = nextBatch(h);
    s.count -= n;
    s.mu.unlock();
    t.head[c] = h;
    t.room[c] = static_cast<int32_t>(listOf(c)) - static_cast<int32_t>(n);
    return true;
  }
  if (s.restBump) {
    t.bump[c] = s.restBump;
    t.end[c] = s.restEnd;
    s.restBump = s.restEnd = nullptr;
    s.mu.unlock();
    return true;
  }
  s.mu.unlock();
  return false;
}

// A fresh span for the thread, larger each time up to a bound.
bool carve(Cache& t, int c) {
  size_t want = t.span[c] < firstSpan ? firstSpan : t.span[c];
  char* e;
  char* b = fresh(c, want, &e);
  if (!b) return false;
  if (want < lastSpan) t.span[c] = static_cast<uint32_t>(2 * want);
  t.bump[c] = b;
  t.end[c] = e;
  return true;
}

// One block for a thread past its end, from the shared pool, not kept.
void* takeShared(int c) {
  shared& s = pool[c];
  s.mu.lock();
  if (Node* p = s.batches) {
    uint32_t n = batchLength(p);
    if (n > 1) {
      link(p->next, nextBatch(p), n - 1);
      s.batches = p->next;
    } else {
      s.batches = nextBatch(p);
    }
    s.count--;
    s.mu.unlock();
    return p;
  }
  if (char* b = s.restBump) {
    s.restBump = b + classSize(c);
    if (s.restBump == s.restEnd) s.restBump = s.restEnd = nullptr;
    s.mu.unlock();
    return b;
  }
  s.mu.unlock();
  char* e;
  char* b = fresh(c, granule, &e);
  if (!b) return nullptr;
  // The rest of the span is shared as blocks.
  Node* h = nullptr;
  for (char* q = b + classSize(c); q != e; q += classSize(c)) {
    Node* p = reinterpret_cast<Node*>(q);
    p->next = h;
    h = p;
  }
  shareAll(c, h);
  return b;
}

struct largeHead {
  void* map;
  size_t len;
};

// Large mappings given back, kept for the next large block of about their size: a load reads
// file after file into blocks of about one size, and fresh pages cost far more than reused ones.
struct keptMap {
  void* map;
  size_t len;
};
constexpr int keptMaps = 4;
constexpr size_t keptMost = size_t{64} << 20;  // what the kept mappings may hold together
constinit keptMap kept[keptMaps]{};

// A kept mapping of at least len bytes and not more than twice that, or null.
keptMap reuse(size_t len) {
  keptMap got{nullptr, 0};
  keptMu.lock();
  for (keptMap& k : kept)
    if (k.map && k.len >= len && k.len / 2 <= len) {
      got = k;
      k = keptMap{nullptr, 0};
      break;
    }
  keptMu.unlock();
  return got;
}

// Keeps a mapping given back if there is room; false when the caller is to unmap it.
bool keep(void* map, size_t len) {
  bool done = false;
  keptMu.lock();
  size_t held = 0;
  for (const keptMap& k : kept) held += k.len;
  if (held + len <= keptMost)
    for (keptMap& k : kept)
      if (!k.map) {
        k = keptMap{map, len};
        done = true;
        break;
      }
  keptMu.unlock();
  return done;
}

}  // namespace

void* takeSlow(int c, size_t align) {
  int m = mode.load(std::memory_order_acquire);
  if (m == 0 && !start()) m = 2;
  if (m == 2) return align <= 16 ? std::malloc(classSize(c)) : std::aligned_alloc(align, classSize(c));
  Cache& t = cache;
  for (int k = c; k < classes; k++) {
    if (classSize(k) % align != 0) continue;
    if (t.state == 2) {
      if (void* p = takeShared(k)) return p;
      continue;
    }
    if (t.state == 0) know(t);
    if (k != c && (t.head[k] || t.bump[k] != t.end[k])) return takeIn(k);
    if (refill(t, k) || carve(t, k)) return takeIn(k);
    // The region is full: a larger class serves.
  }
  return takeLarge(classSize(c), align);
}

void giveBack(int c) noexcept {
  Cache& t = cache;
  if (t.state == 0) {
    // The first block given back: the thread is known to its exit, and its list holds one.
    know(t);
    t.room[c]--;
    return;
  }
  Node* h = t.head[c];
  t.head[c] = nullptr;
  if (t.state == 2) {
    // A thread past its end keeps nothing.
    shareAll(c, h);
    t.room[c] = 0;
    return;
  }
  // The list is full: it is set aside whole, and the one set aside before goes to the others.
  uint32_t n = static_cast<uint32_t>(static_cast<int32_t>(listOf(c)) - t.room[c]);
  if (t.spare[c]) share(c, t.spare[c], t.spareN[c]);
  t.spare[c] = h;
  t.spareN[c] = n;
  t.room[c] = static_cast<int32_t>(listOf(c));
}

void* takeLarge(size_t n, size_t align) {
  int m = mode.load(std::memory_order_acquire);
  if (m == 0 && !start()) m = 2;
  if (m == 2) {
    if (align <= 16) return std::malloc(n);
    void* p = nullptr;
    return posix_memalign(&p, align, n) == 0 ? p : nullptr;
  }
  size_t page = 4096;
  size_t lead = align <= 16 ? sizeof(largeHead) : align;
  size_t slack = align > page ? align - page : 0;
  if (n > SIZE_MAX - lead - slack - page) return nullptr;
  size_t len = (lead + slack + n + page - 1) & ~(page - 1);
  void* p;
  if (keptMap k = reuse(len); k.map) {
    p = k.map;
    len = k.len;
  } else {
    // Mapped in at once: a large block is nearly always filled right after it is taken.
    p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
  }
  uintptr_t at = (reinterpret_cast<uintptr_t>(p) + lead + align - 1) & ~(uintptr_t{align} - 1);
  if (align <= 16) at = reinterpret_cast<uintptr_t>(p) + lead;
  largeHead* h = reinterpret_cast<largeHead*>(at) - 1;
  h->map = p;
  h->len = len;
  return reinterpret_cast<void*>(at);
}

void giveOther(void* p) noexcept {
  if (!p) return;
  if (mode.load(std::memory_order_relaxed) != 1) {
    std::free(p);
    return;
  }
  const largeHead* h = static_cast<const largeHead*>(p) - 1;
  if (!keep(h->map, h->len)) munmap(h->map, h->len);
}

void* mapHuge(size_t size) {
  // Mapped with a huge page of slack to find the boundary; the slack is given back at once.
  void* r = mmap(nullptr, size + hugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (r == MAP_FAILED) return nullptr;
  uintptr_t lo = reinterpret_cast<uintptr_t>(r), at = (lo + hugePage - 1) & ~uintptr_t{hugePage - 1};
  if (at > lo) munmap(r, at - lo);
  munmap(reinterpret_cast<void*>(at + size), lo + hugePage - at);
  void* p = reinterpret_cast<void*>(at);
  madvise(p, size, MADV_HUGEPAGE);
  madvise(p, size, MADV_POPULATE_WRITE);
  return p;
}

void dropKept() {
  keptMap held[keptMaps];
  keptMu.lock();
  for (int i = 0; i < keptMaps; i++) held[i] = std::exchange(kept[i], keptMap{nullptr, 0});
  keptMu.unlock();
  for (const keptMap& k : held)
    if (k.map) munmap(k.map, k.len);
}

void* takeAligned(size_t n, size_t align) {
  if (align <= 16) return take(n);
  size_t want = n < align ? align : n;
  // Spans start on a granule, and a class that is a multiple of the alignment keeps it.
  if (want <= largest && align <= granule) {
    int c = classOf(want);
    while (c < classes && classSize(c) % align != 0) c++;
    if (c < classes) {
      Cache& t = cache;
      if (t.head[c] || t.bump[c] != t.end[c]) return takeIn(c);
      return takeSlow(c, align);
    }
  }
  return takeLarge(n, align);
}

size_t usable(const void* p) {
  uintptr_t off = reinterpret_cast<uintptr_t>(p) - regionBase.load(std::memory_order_relaxed);
  if (off < regionBytes.load(std::memory_order_relaxed))
    return classSize(classMap.load(std::memory_order_relaxed)[off >> granuleShift]);
  const largeHead* h = static_cast<const largeHead*>(p) - 1;
  return static_cast<size_t>(static_cast<const char*>(h->map) + h->len - static_cast<const char*>(p));
}

size_t spare(size_t n) {
  shared& s = pool[classOf(n)];
  s.mu.lock();
  size_t k = s.count;
  s.mu.unlock();
  return k;
}

}  // namespace kiv::kv::heap
