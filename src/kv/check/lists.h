// Lists for the tables the checker keeps over a whole package: one whose entries stay where
// they were put, and one that holds exactly what it was given.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>

namespace kiv::kv {

// A block of operator new back with its size where the compiler knows sized deallocation
// (clang leaves it off by default).
inline void releaseBlock(void* p, [[maybe_unused]] size_t bytes) {
#ifdef __cpp_sized_deallocation
  ::operator delete(p, bytes);
#else
  ::operator delete(p);
#endif
}

// Entries in chunks that grow with the list up to a bound, so that a reference to an entry
// stays valid while others are added; walked in the order they were added. An empty list holds
// no memory: most tables stay empty or small, and a moved-from one is left with nothing.
template <class T>
class stableList {
  struct chunk {
    chunk* next;
    size_t cap;
  };
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  static constexpr size_t lead = (sizeof(chunk) + alignof(T) - 1) / alignof(T) * alignof(T);
  // A chunk's bytes are a power of two, which the heap serves with no rounding up: the first
  // holds at least 4 entries, and they double up to 16 KB, so that a large table leaves at
  // most one chunk unused.
  static constexpr size_t firstBytes = std::bit_ceil(lead + 4 * sizeof(T));
  static constexpr size_t lastBytes = firstBytes > (size_t{16} << 10) ? firstBytes : size_t{16} << 10;
  static T* items(chunk* c) { return reinterpret_cast<T*>(reinterpret_cast<char*>(c) + lead); }

 public:
  template <bool C>
  class walker {
    using E = std::conditional_t<C, const T, T>;
    chunk* c_ = nullptr;
    size_t i_ = 0;
    size_t left_ = 0;  // entries from here to the end of the list

   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = E*;
    using reference = E&;
    walker() = default;
    walker(chunk* c, size_t left) : c_(c), left_(left) {}
    E& operator*() const { return items(c_)[i_]; }
    E* operator->() const { return items(c_) + i_; }
    walker& operator++() {
      left_--;
      if (++i_ == c_->cap && left_) {
        c_ = c_->next;
        i_ = 0;
      }
      return *this;
    }
    walker operator++(int) {
      walker w = *this;
      ++*this;
      return w;
    }
    friend bool operator==(const walker& a, const walker& b) { return a.left_ == b.left_; }
  };
  using iterator = walker<false>;
  using const_iterator = walker<true>;

  stableList() = default;
  stableList(const stableList&) = delete;
  stableList& operator=(const stableList&) = delete;
  stableList(stableList&& o) noexcept
      : head_(std::exchange(o.head_, nullptr)),
        tail_(std::exchange(o.tail_, nullptr)),
        size_(std::exchange(o.size_, 0)),
        room_(std::exchange(o.room_, 0)) {}
  stableList& operator=(stableList&& o) noexcept {
    if (this != &o) {
      clear();
      head_ = std::exchange(o.head_, nullptr);
      tail_ = std::exchange(o.tail_, nullptr);
      size_ = std::exchange(o.size_, 0);
      room_ = std::exchange(o.room_, 0);
    }
    return *this;
  }
  ~stableList() { clear(); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  iterator begin() { return iterator(head_, size_); }
  iterator end() { return iterator(); }
  const_iterator begin() const { return const_iterator(head_, size_); }
  const_iterator end() const { return const_iterator(); }

  template <class... A>
  T& emplace_back(A&&... a) {
    if (room_ == 0) grow();
    T* at = items(tail_) + (tail_->cap - room_);
    ::new (static_cast<void*>(at)) T(std::forward<A>(a)...);
    room_--;
    size_++;
    return *at;
  }
  // Gives back every chunk.
  void clear() {
    size_t left = size_;
    for (chunk* c = head_; c;) {
      chunk* next = c->next;
      size_t n = left < c->cap ? left : c->cap;
      for (size_t i = 0; i < n; i++) items(c)[i].~T();
      left -= n;
      releaseBlock(c, lead + c->cap * sizeof(T));
      c = next;
    }
    head_ = tail_ = nullptr;
    size_ = room_ = 0;
  }

 private:
  void grow() {
    size_t bytes = tail_ ? lead + tail_->cap * sizeof(T) : 0;
    bytes = bytes == 0 ? firstBytes : std::min(std::bit_ceil(bytes) * 2, lastBytes);
    size_t cap = (bytes - lead) / sizeof(T);
    chunk* c = static_cast<chunk*>(::operator new(lead + cap * sizeof(T)));
    c->next = nullptr;
    c->cap = cap;
    (tail_ ? tail_->next : head_) = c;
    tail_ = c;
    room_ = cap;
  }

  chunk* head_ = nullptr;
  chunk* tail_ = nullptr;
  size_t size_ = 0;
  size_t room_ = 0;  // free entries in the last chunk
};

// A list set whole from another and never grown: one block of exactly its length behind one
// pointer, and none at all when empty. For lists kept long in many entries of a table, where a
// vector would keep its room to grow and cost every entry three words.
template <class T>
class exactList {
  static_assert(std::is_trivially_copyable_v<T> && alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  static constexpr size_t lead = (sizeof(size_t) + alignof(T) - 1) / alignof(T) * alignof(T);

 public:
  exactList() = default;
  exactList(const exactList& o) { assign(o.begin(), o.size()); }
  exactList& operator=(const exactList& o) {
    if (this != &o) assign(o.begin(), o.size());
    return *this;
  }
  exactList(exactList&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  exactList& operator=(exactList&& o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~exactList() { release(); }

  // Holds the n entries at from, and nothing else.
  void assign(const T* from, size_t n) {
    if (n != size()) {
      release();
      if (n) {
        p_ = static_cast<char*>(::operator new(lead + n * sizeof(T)));
        std::memcpy(p_, &n, sizeof n);
      }
    }
    if (n) std::memcpy(static_cast<void*>(p_ + lead), static_cast<const void*>(from), n * sizeof(T));
  }
  size_t size() const {
    size_t n = 0;
    if (p_) std::memcpy(&n, p_, sizeof n);
    return n;
  }
  bool empty() const { return !p_; }
  const T* begin() const { return p_ ? reinterpret_cast<const T*>(p_ + lead) : nullptr; }
  const T* end() const { return begin() + size(); }
  const T& operator[](size_t i) const { return begin()[i]; }
  const T& back() const { return end()[-1]; }

 private:
  void release() {
    if (p_) releaseBlock(p_, lead + size() * sizeof(T));
    p_ = nullptr;
  }
  char* p_ = nullptr;  // the length, then the entries
};

}  // namespace kiv::kv
