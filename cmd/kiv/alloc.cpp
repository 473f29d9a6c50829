// The global operator new and delete of kiv, served by the size-class heap.
#include "kv/alloc.h"

#include <new>

namespace {

namespace heap = kiv::kv::heap;

// Out of line: the caller's fast path keeps no frame of its own.
[[gnu::noinline]] void* need(size_t n) {
  for (;;) {
    if (void* p = heap::take(n)) [[likely]]
      return p;
    std::new_handler h = std::get_new_handler();
    if (!h) throw std::bad_alloc();
    h();
  }
}

void* needAligned(size_t n, std::align_val_t a) {
  for (;;) {
    if (void* p = heap::takeAligned(n, static_cast<size_t>(a))) return p;
    std::new_handler h = std::get_new_handler();
    if (!h) throw std::bad_alloc();
    h();
  }
}

template <class F>
void* orNull(F f) noexcept {
  try {
    return f();
  } catch (...) {
    return nullptr;
  }
}

// A block off this thread's free list of its class, for up to 256 bytes where classOf is one
// shift, with no frame; everything else through need.
[[gnu::always_inline]] inline void* take(size_t n) {
  if (n - 1 < 256) [[likely]] {
    heap::Cache& t = heap::cache;
    size_t c = (n - 1) >> 4;
    if (heap::Node* p = t.head[c]) [[likely]] {
      t.head[c] = p->next;
      t.room[c]++;
      return p;
    }
  }
  return need(n);
}

}  // namespace

void* operator new(size_t n) { return take(n); }
void* operator new[](size_t n) { return take(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  return orNull([n] { return need(n); });
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  return orNull([n] { return need(n); });
}
void* operator new(size_t n, std::align_val_t a) { return needAligned(n, a); }
void* operator new[](size_t n, std::align_val_t a) { return needAligned(n, a); }
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return orNull([n, a] { return needAligned(n, a); });
}
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return orNull([n, a] { return needAligned(n, a); });
}

void operator delete(void* p) noexcept { heap::give(p); }
void operator delete[](void* p) noexcept { heap::give(p); }
void operator delete(void* p, size_t) noexcept { heap::give(p); }
void operator delete[](void* p, size_t) noexcept { heap::give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { heap::give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { heap::give(p); }
void operator delete(void* p, std::align_val_t) noexcept { heap::give(p); }
void operator delete[](void* p, std::align_val_t) noexcept { heap::give(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { heap::give(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { heap::give(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { heap::give(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { heap::give(p); }
