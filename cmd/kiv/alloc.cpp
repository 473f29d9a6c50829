// The global operator new and delete of kiv, served by the size-class heap.
#include "kv/alloc.h"

#include <new>

namespace {

namespace heap = kiv::kv::heap;

void* need(size_t n) {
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

}  // namespace

void* operator new(size_t n) { return need(n); }
void* operator new[](size_t n) { return need(n); }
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
