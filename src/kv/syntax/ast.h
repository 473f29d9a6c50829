// The syntax tree: declaration records, expression and statement nodes.
#pragma once

#include <concepts>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "kv/alloc.h"
#include "kv/syntax/error.h"
#include "kv/syntax/summary.h"
#include "kv/syntax/token.h"

namespace kiv::kv {

struct Expr;
struct Stmt;
struct Fn;
class Text;

// Owns every node and record of one load. Nodes are freed all at once, in a flat walk, so
// a deep tree never recurses on destruction. Not thread-safe: one load, one thread at a time,
// except that pools made for files parsed side by side may share one pool's texts.
// Nodes are carved from large blocks one after another: a load makes millions of small nodes
// and frees them together, so a call to the allocator and a header each would cost more, in
// time and in fresh pages, than the nodes themselves.
class Pool {
 public:
  // Every type's slot is given out before main, so one sizing covers every run made here.
  Pool() : runs_(slots()) {}
  // A pool for one of the files parsed side by side into into: its texts are into's (which
  // the other such pools fill at the same time), so that a word is one text across files.
  // Made before any of them is filled.
  explicit Pool(Pool& into);
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool();

  // A new T made from the arguments (none: its members' defaults; a T: a copy).
  template <class T, class... A>
  T* make(A&&... args) {
    static_assert(alignof(T) <= align);
    count_++;
    // Without arguments, no zeroing first: every member has its default, and a whole object
    // cleared before its members are set costs a second pass over fresh memory.
    if constexpr (std::is_trivially_destructible_v<T>) {
      if constexpr (sizeof...(A) == 0)
        return new (carve(sizeof(T))) T;
      else
        return new (carve(sizeof(T))) T(std::forward<A>(args)...);
    } else {
      // A type with a destructor lives in runs of its own, one after another, so that
      // teardown walks arrays instead of a list of pointers. It is counted in its run only
      // once made, so that a constructor that throws leaves nothing to destroy.
      Run*& last = runOf<T>();
      if (!last || last->n == last->cap)
        last = newRun(last, sizeof(T), [](void* first, uint32_t n) {
          for (T* q = static_cast<T*>(first) + n; q-- != first;) q->~T();
        });
      Run* r = last;
      T* p;
      if constexpr (sizeof...(A) == 0)
        p = new (r->at(r->n, sizeof(T))) T;
      else
        p = new (r->at(r->n, sizeof(T))) T(std::forward<A>(args)...);
      r->n++;
      return p;
    }
  }
  size_t size() const { return count_; }
  // Takes over every object child made, with its blocks; child is left empty. The room left
  // in child's last block is kept for what is made here later.
  void adopt(Pool& child);
  // The text s, shared with every other text of the same bytes made here: a load repeats
  // a few thousand names millions of times.
  inline Text text(std::string_view s);
  // Readies this pool's words to be shared by the sides pools made from it, about expect
  // of them in all: before the first such pool, which readies them for none otherwise. Each
  // of those pools readies its own table for its share: tables grown side by side on several
  // threads would leave their old ones, and the rest of each thread's spans, unused to the end.
  void shareWords(size_t expect, size_t sides = 1);
  // The n pools for files of bytes of source in all, parsed side by side into this one: its
  // words readied for them, and each told its share of the nodes to come.
  std::vector<std::unique_ptr<Pool>> sides(uintmax_t bytes, size_t n);
  // About bytes of nodes are to be made here: from a huge page's worth, the blocks are huge
  // pages from the next one on, instead of doubling up to one from small blocks whose pages
  // each cost a fault and whose nodes are read through small pages.
  void expect(uintmax_t bytes);
  // The bytes of nodes a parse of bytes of source makes: about 8 for each.
  static uintmax_t treeOf(uintmax_t bytes) { return bytes * 8; }
  // The expectation from which the blocks are huge pages.
  static constexpr uintmax_t hugeFrom = heap::hugePage;
  // How many sides the parse of bytes of source can be split in, each told enough nodes to be
  // made in huge pages: a share made in small pages pays their first touches, taken by several
  // threads at once, which cost more than the thread saves.
  static uintmax_t hugeShares(uintmax_t bytes) { return treeOf(bytes) / hugeFrom; }

 private:
  // The new words to expect of a package of bytes of source: about one in each 128 bytes,
  // what a package of many distinct names gives, while most give fewer.
  static size_t wordsIn(uintmax_t bytes) { return static_cast<size_t>(bytes / 128); }
  static constexpr size_t align = 8;
  // Objects of one type with a destructor, carved from the blocks.
  struct Run {
    Run* prev;  // the run of the same type filled before
    void (*destroy)(void* first, uint32_t n);
    uint32_t n, cap;
    void* at(uint32_t i, size_t size) { return reinterpret_cast<char*>(this + 1) + i * size; }
  };
  static_assert(sizeof(Run) % align == 0);
  static size_t newSlot();
  static size_t slots();
  // Set at static initialization: reading it needs no guard, unlike a function's static.
  template <class T>
  static inline const size_t slot_ = newSlot();
  template <class T>
  Run*& runOf() {
    return runs_[slot_<T>];
  }
  Run* newRun(Run* prev, size_t size, void (*destroy)(void*, uint32_t));
  void* carve(size_t n) {
    n = (n + align - 1) & ~(align - 1);
    if (static_cast<size_t>(end_ - next_) < n) refill(n);
    void* p = next_;
    next_ += n;
    __builtin_prefetch(next_ + 1024, 1, 3);
    return p;
  }
  void refill(size_t n);

  char* next_ = nullptr;
  char* end_ = nullptr;
  struct Block {
    void* at;
    size_t size;
  };
  std::vector<Block> blocks_;
  std::vector<Block> rooms_;  // the unused ends of adopted blocks, taken before a new block
  size_t blockSize_ = 0;
  std::vector<Run*> runs_;  // each type's last run, by newSlot
  size_t count_ = 0;
  // Texts by their bytes, in an open-addressed table kept at most 70% full.
  struct Word {
    const std::string* s;
    uint32_t hash;
    uint32_t size;
  };
  struct Words {
    std::vector<Word> slots;
    size_t n = 0;
    // The place of s, or of the free slot where s goes, in a table that is not empty.
    size_t probe(std::string_view s, uint32_t hash) const {
      auto size = static_cast<uint32_t>(s.size());
      size_t mask = slots.size() - 1;
      for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Word& w = slots[i];
        if (!w.s) return i;
        if (w.hash != hash || w.size != size) continue;
        const char* a = w.s->data();
        size_t k = 0;
        while (k < size && a[k] == s[k]) k++;
        if (k == size) return i;
      }
    }
    const std::string* find(std::string_view s, uint32_t hash) const {
      return slots.empty() ? nullptr : slots[probe(s, hash)].s;
    }
    // The slot of s, or the free one where s goes, room kept for it; a word put there is
    // counted in n.
    Word& slot(std::string_view s, uint32_t hash);
    // Room for n words without growing, in a table that holds none yet.
    void reserve(size_t n);
    void grow();
  };
  // The words of the pools that share this one's, split by the hash's top bits, each part
  // with a lock, a table and strings of its own: files parsed side by side ask for thousands
  // of words each, and one lock for them all kept the threads waiting on one another.
  static constexpr int shardBits = 4;
  struct alignas(64) Shard {
    heap::spin mu;
    Words words;
    std::deque<std::string> store;
  };
  Words words_;                        // this pool's words, or the ones it took from the shards
  std::deque<std::string> wordStore_;  // the words made before any pool shared them
  Pool* into_ = nullptr;               // whose shards hold this pool's words
  std::unique_ptr<Shard[]> shards_;    // once other pools share this one's words
  size_t sideWords_ = 0;               // what each pool sharing them readies its own table for
  const std::string* findWord(std::string_view s, uint32_t hash) const { return words_.find(s, hash); }
  const std::string* addWord(std::string_view s, uint32_t hash);
  const std::string* sharedWord(std::string_view s, uint32_t hash);
};

// What a text that reads as the std::string it holds answers besides its own comparisons:
// the string's reading calls and concatenations, through D::str().
template <class D>
class ReadsAsString {
 public:
  const char* data() const { return s().data(); }
  const char* c_str() const { return s().c_str(); }
  char operator[](size_t i) const { return s()[i]; }
  template <class... A>
  decltype(auto) substr(A&&... a) const {
    return s().substr(std::forward<A>(a)...);
  }
  template <class... A>
  decltype(auto) find(A&&... a) const {
    return s().find(std::forward<A>(a)...);
  }
  template <class... A>
  decltype(auto) rfind(A&&... a) const {
    return s().rfind(std::forward<A>(a)...);
  }
  template <class A>
  bool starts_with(A&& a) const {
    return s().starts_with(std::forward<A>(a));
  }
  template <class A>
  bool ends_with(A&& a) const {
    return s().ends_with(std::forward<A>(a));
  }
  template <class... A>
  decltype(auto) compare(A&&... a) const {
    return s().compare(std::forward<A>(a)...);
  }

  friend std::string operator+(const D& a, const D& b) { return a.str() + b.str(); }
  friend std::string operator+(const D& a, const std::string& b) { return a.str() + b; }
  friend std::string operator+(const std::string& a, const D& b) { return a + b.str(); }
  friend std::string operator+(std::string&& a, const D& b) { return std::move(a) + b.str(); }
  friend std::string operator+(const D& a, const char* b) { return a.str() + b; }
  friend std::string operator+(const char* a, const D& b) { return a + b.str(); }
  friend std::string operator+(const D& a, char b) { return a.str() + b; }
  friend std::string operator+(char a, const D& b) { return a + b.str(); }

 private:
  const std::string& s() const { return static_cast<const D&>(*this).str(); }
};

// A text of the tree, one word in the node instead of a string's four. The parser's texts
// are shared from the Pool's table, a text set anywhere else is owned as a string would be.
// Reads as the std::string it holds; an owned text keeps its string across assignments, as a
// std::string member would.
class Text : public ReadsAsString<Text> {
 public:
  Text() = default;
  Text(const std::string& v) : p_(own(v)) {}
  Text(std::string&& v) : p_(own(std::move(v))) {}
  Text(const char* v) : p_(own(std::string_view(v))) {}
  Text(std::string_view v) : p_(own(v)) {}
  Text(const Text& o) : p_(o.owned() ? own(o.str()) : o.p_) {}
  Text(Text&& o) noexcept : p_(std::exchange(o.p_, 0)) {}
  ~Text() {
    if (owned()) delete ptr();
  }
  // The parser assigns a shared text into a fresh node: that path stays a few instructions.
  Text& operator=(const Text& o) {
    if (owned() || o.owned()) [[unlikely]]
      return assign(o.str());
    p_ = o.p_;
    return *this;
  }
  Text& operator=(Text&& o) noexcept {
    if (owned()) [[unlikely]]
      return assign(o.str());
    if (this != &o) p_ = std::exchange(o.p_, 0);
    return *this;
  }
  Text& operator=(const std::string& v) { return set(v); }
  Text& operator=(std::string&& v) {
    if (owned())
      *ptr() = std::move(v);
    else
      p_ = own(std::move(v));
    return *this;
  }
  Text& operator=(const char* v) { return set(std::string_view(v)); }
  Text& operator=(std::string_view v) { return set(v); }

  operator const std::string&() const { return str(); }
  const std::string& str() const { return p_ ? *ptr() : none(); }
  bool empty() const { return !p_ || ptr()->empty(); }
  size_t size() const { return p_ ? ptr()->size() : 0; }
  size_t length() const { return size(); }
  std::string::const_iterator begin() const { return str().begin(); }
  std::string::const_iterator end() const { return str().end(); }
  char front() const { return str().front(); }
  char back() const { return str().back(); }
  void clear() {
    if (owned())
      ptr()->clear();
    else
      p_ = 0;
  }
  Text& operator+=(std::string_view v) {
    // Owned from here on, even while empty: the string is appended to in place.
    if (!owned()) p_ = reinterpret_cast<uintptr_t>(new std::string(str())) | 1;
    ptr()->append(v);
    return *this;
  }
  Text& operator+=(char c) { return *this += std::string_view(&c, 1); }

  friend bool operator==(const Text& a, const Text& b) { return a.p_ == b.p_ || a.str() == b.str(); }
  friend bool operator==(const Text& a, const std::string& b) { return a.str() == b; }
  // In line at every call, through a view: a literal's length folds there, with no strlen.
  [[gnu::always_inline]] friend bool operator==(const Text& a, const char* b) {
    return a.view() == std::string_view(b);
  }
  friend bool operator==(const Text& a, std::string_view b) { return a.str() == b; }
  friend auto operator<=>(const Text& a, const Text& b) { return a.str() <=> b.str(); }
  friend auto operator<=>(const Text& a, const std::string& b) { return a.str() <=> b; }
  [[gnu::always_inline]] friend auto operator<=>(const Text& a, const char* b) {
    return a.view() <=> std::string_view(b);
  }
  friend auto operator<=>(const Text& a, std::string_view b) { return std::string_view(a.str()) <=> b; }
  template <class C, class T>
  friend std::basic_ostream<C, T>& operator<<(std::basic_ostream<C, T>& o, const Text& t) {
    return o << t.str();
  }

 private:
  friend class Pool;
  // A shared text: s outlives it.
  static Text shared(const std::string* s) {
    Text t;
    t.p_ = reinterpret_cast<uintptr_t>(s);
    return t;
  }
  // The bytes, with no call for an empty text.
  std::string_view view() const { return p_ ? std::string_view(*ptr()) : std::string_view(); }
  static const std::string& none() {
    static const std::string empty;
    return empty;
  }
  // The low bit marks an owned string; an empty one is not kept.
  template <class S>
  static uintptr_t own(S&& v) {
    if (std::string_view(v).empty()) return 0;
    return reinterpret_cast<uintptr_t>(new std::string(std::forward<S>(v))) | 1;
  }
  bool owned() const { return p_ & 1; }
  std::string* ptr() const { return reinterpret_cast<std::string*>(p_ & ~uintptr_t{1}); }
  [[gnu::noinline]] Text& assign(const std::string& v) { return set(v); }
  template <class S>
  Text& set(const S& v) {
    if (owned())
      *ptr() = v;
    else
      p_ = own(v);
    return *this;
  }
  uintptr_t p_ = 0;
};

static_assert(sizeof(Text) == sizeof(void*));

// Inline: the parser asks for one on most tokens, and nearly always finds it made.
inline Text Pool::text(std::string_view s) {
  if (s.empty()) return Text();
  uint32_t h = 2166136261u;
  for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  if (const std::string* w = findWord(s, h)) return Text::shared(w);
  return Text::shared(addWord(s, h));
}

// A text the checker sets on some nodes only, kept out of line as Later keeps a list: one
// word in the node instead of a string's four. Reads as the std::string it holds.
class LaterText : public ReadsAsString<LaterText> {
 public:
  LaterText() = default;
  LaterText(const LaterText& o) : p_(o.p_ ? new std::string(*o.p_) : nullptr) {}
  LaterText(LaterText&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ~LaterText() { delete p_; }
  LaterText& operator=(const LaterText& o) {
    if (this != &o) set(o.str());
    return *this;
  }
  LaterText& operator=(LaterText&& o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  LaterText& operator=(const std::string& v) { return set(v); }
  LaterText& operator=(std::string&& v) {
    if (p_)
      *p_ = std::move(v);
    else if (!v.empty())
      p_ = new std::string(std::move(v));
    return *this;
  }
  LaterText& operator=(const char* v) { return set(v); }
  LaterText& operator=(std::string_view v) { return set(v); }

  operator const std::string&() const { return str(); }
  const std::string& str() const {
    static const std::string none;
    return p_ ? *p_ : none;
  }
  bool empty() const { return !p_ || p_->empty(); }
  size_t size() const { return p_ ? p_->size() : 0; }
  void clear() {
    if (p_) p_->clear();
  }
  LaterText& operator+=(std::string_view v) {
    if (!p_) p_ = new std::string();
    p_->append(v);
    return *this;
  }

  friend bool operator==(const LaterText& a, const LaterText& b) { return a.str() == b.str(); }
  friend bool operator==(const LaterText& a, const std::string& b) { return a.str() == b; }
  friend bool operator==(const LaterText& a, const char* b) {
    return std::string_view(a.str()) == std::string_view(b);
  }
  friend bool operator==(const LaterText& a, std::string_view b) { return a.str() == b; }
  friend auto operator<=>(const LaterText& a, const LaterText& b) { return a.str() <=> b.str(); }
  friend auto operator<=>(const LaterText& a, const std::string& b) { return a.str() <=> b; }

 private:
  template <class S>
  LaterText& set(const S& v) {
    if (p_)
      *p_ = v;
    else if (!std::string_view(v).empty())
      p_ = new std::string(v);
    return *this;
  }
  std::string* p_ = nullptr;
};

// A list that is empty in most of its records, kept out of line: most functions leave most
// of their summaries empty, most types and calls have no type arguments, and a vector in
// place would cost every record its three words. Reads as the vector it holds; an empty one
// is never allocated.
template <class T>
class Later {
 public:
  using V = std::vector<T>;
  using value_type = T;
  using iterator = typename V::iterator;
  using const_iterator = typename V::const_iterator;

  Later() = default;
  Later(const Later& o) : p_(!o.empty() ? new V(*o.p_) : nullptr) {}
  Later(Later&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ~Later() { delete p_; }
  Later& operator=(const Later& o) {
    if (this != &o && (p_ || !o.empty())) get() = o.view();
    return *this;
  }
  Later& operator=(Later&& o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  // Assigning an empty list to one never filled allocates nothing: every check assigns its
  // lists, most of them empty.
  Later& operator=(const V& v) {
    if (p_ || !v.empty()) get() = v;
    return *this;
  }
  Later& operator=(V&& v) {
    if (p_ || !v.empty()) get() = std::move(v);
    return *this;
  }

  // Reads never make the list: a read through a non-const record would otherwise allocate an
  // empty one for every record asked. A change goes through edit().
  operator const V&() const { return view(); }
  V& edit() { return get(); }

  size_t size() const { return p_ ? p_->size() : 0; }
  bool empty() const { return !p_ || p_->empty(); }
  iterator begin() { return p_ ? p_->begin() : iterator(); }
  iterator end() { return p_ ? p_->end() : iterator(); }
  const_iterator begin() const { return view().begin(); }
  const_iterator end() const { return view().end(); }
  decltype(auto) operator[](size_t i) { return (*p_)[i]; }
  decltype(auto) operator[](size_t i) const { return view()[i]; }
  decltype(auto) front() { return (*p_).front(); }
  decltype(auto) front() const { return view().front(); }
  decltype(auto) back() { return (*p_).back(); }
  decltype(auto) back() const { return view().back(); }
  void push_back(const T& v) { get().push_back(v); }
  void push_back(T&& v) { get().push_back(std::move(v)); }
  void reserve(size_t n) {
    if (n) get().reserve(n);
  }
  void resize(size_t n) { get().resize(n); }
  void resize(size_t n, const T& v) { get().resize(n, v); }
  void clear() {
    if (p_) p_->clear();
  }

  friend bool operator==(const Later& a, const Later& b) { return a.view() == b.view(); }
  friend bool operator==(const Later& a, const V& b) { return a.view() == b; }

 private:
  V& get() {
    if (!p_) p_ = new V();
    return *p_;
  }
  const V& view() const {
    static const V none;
    return p_ ? *p_ : none;
  }
  V* p_ = nullptr;
};

// A type as written.
struct Type {
  bool Ptr = false;
  bool Iface = false;  // set by the checker
  kv::PackedPos Pos;
  Text Name;             // named type, "arena", or "chan" / "entree" / "sortie"; empty for slice and map
  Type* Elem = nullptr;  // slice element, or map value
  Type* Key = nullptr;   // map key
  Later<Type*> Args;     // out of line: most types have none
  // Set by the checker:
  LaterText At;  // for types carried into another file
};

struct Import {
  std::string Path;
  std::string Name;
  kv::Pos Pos;
};

struct Field {
  Text Name;
  kv::Type* Type = nullptr;  // shared by the names of one group
  kv::Pos Pos;
};

struct TypeParam {
  Text Name;
  Text Bound;  // empty when unbounded
  kv::Pos Pos;
};

struct Param {
  Text Name;                 // "me" for a receiver
  kv::Type* Type = nullptr;  // shared by the names of one group
  kv::Pos Pos;
};

struct Struct {
  Text Name;
  std::vector<Field> Fields;
  bool Guard = false;
  bool Arena = false;
  std::vector<TypeParam> Params;
  kv::Pos Pos;
  // Set by the loader and the checker:
  std::string Mangle;
  std::string Pkg;
};

struct Sig {
  Text Name;
  std::vector<Param> Params;
  kv::Type* Result = nullptr;
  bool Err = false;
  kv::Pos Pos;
};

struct Iface {
  Text Name;
  std::vector<Sig> Methods;
  kv::Pos Pos;
  // Set by the loader:
  std::string Pkg;
};

// A function or method with its per-function summaries. Fields are ordered by size within
// each group, so that the flags share words: a load makes one of these every few lines.
struct Fn {
  Text Name;
  Param* Recv = nullptr;
  Later<TypeParam> TParams;  // out of line: most functions have none
  std::vector<Param> Params;
  kv::Type* Result = nullptr;
  std::vector<Stmt*> Body;
  kv::Pos Pair;
  kv::Pos Pos;
  bool Extern = false;
  bool Err = false;
  // Set by the checker:
  bool RetEscapes = false;
  bool RetRecv = false;
  bool RetSelf = false;
  bool RetCopy = false;
  bool RetEmpty = false;
  bool WroteRecv = false;
  bool ReturnsFrozen = false;
  bool Done = false;
  bool Template = false;
  // NoRetParam, not 0, before any check: an extern callee is never checked, and 0 would claim
  // that its result comes from its first argument.
  static constexpr int NoRetParam = -1;
  int RetParam = NoRetParam;
  LaterText RetPath;
  // The origin of every memory-carrying return: a parameter index, or -2 for the receiver.
  Later<int> RetFrom;
  Later<GuardRet> RetGuards;
  Later<Sink> Sinks;
  Later<SinkUse> SinkUses;
  Later<ChanClose> ChanCloses;
  Later<ChanUse> ChanUses;
  Later<ChanRetarget> ChanRetargets;
  Later<ChanAlt> ChanAlts;
  Later<ChanOp> ChanOps;
  Later<bool> PortKeep;
  Later<bool> WroteParams;
  Later<int> RetFrozenFrom;
  LaterText Mangle;
  LaterText Pkg;
};

// One parsed source file. Later stages allocate their nodes in the same Pool.
struct File {
  std::string Path;
  std::vector<Import> Imports;
  std::vector<Struct*> Structs;
  std::vector<Iface*> Ifaces;
  std::vector<Fn*> Decls;
  Errors Warns;
  kv::Pool* Pool = nullptr;
};

// The import names, exported functions and C prefixes of the imported packages. Ordered
// maps: their iteration order may reach output.
struct ImportContext {
  std::map<std::string, bool> Names;
  std::map<std::string, std::map<std::string, Fn*>> Funcs;
  std::map<std::string, std::string> Prefix;
};

// ---- Expressions ----

enum class ExprKind : uint8_t {
  NilLit,
  IntLit,
  BoolLit,
  StrLit,
  Name,
  Binary,
  Unary,
  Call,
  MethCall,
  Select,
  Index,
  SliceExpr,
  SliceLit,
  MapLit,
  Addr,
  Deref,
  Box,
  Convert,
  Zero,
  TypeUse,
  TypeApp,
  Freezed,
  OrReturn,
  ChanOpen,
};

// The base of the expression nodes: a kind tag and nothing else.
struct Expr {
  const ExprKind K;

  template <class T>
  bool is() const {
    return K == T::Tag;
  }
  template <class T>
  T* as() {
    return is<T>() ? static_cast<T*>(this) : nullptr;
  }
  template <class T>
  const T* as() const {
    return is<T>() ? static_cast<const T*>(this) : nullptr;
  }

 protected:
  explicit Expr(ExprKind k) : K(k) {}
};

template <ExprKind Tk>
struct ExprOf : Expr {
  static constexpr ExprKind Tag = Tk;
  ExprOf() : Expr(Tk) {}
};

// A node's position comes right after its tag and its one-byte fields, so that they share the
// first word wherever they fit in it.

struct NilLit : ExprOf<ExprKind::NilLit> {
  kv::PackedPos Pos;
};

struct IntLit : ExprOf<ExprKind::IntLit> {
  kv::PackedPos Pos;
  Text Val;  // the digits as written
};

struct BoolLit : ExprOf<ExprKind::BoolLit> {
  bool Val = false;
  kv::PackedPos Pos;
};

struct StrLit : ExprOf<ExprKind::StrLit> {
  kv::PackedPos Pos;
  Text Val;
};

struct Name : ExprOf<ExprKind::Name> {
  bool Move = false;  // set by the checker
  kv::PackedPos Pos;
  Text Name;
  // Set by the checker:
  kv::Type* Type = nullptr;
};

struct Binary : ExprOf<ExprKind::Binary> {
  Kind Op = Kind::Eof;
  kv::PackedPos Pos;  // of the operator
  Expr* L = nullptr;
  Expr* R = nullptr;
};

struct Unary : ExprOf<ExprKind::Unary> {
  Kind Op = Kind::Eof;  // Not or Sub
  kv::PackedPos Pos;
  Expr* X = nullptr;
};

struct Call : ExprOf<ExprKind::Call> {
  // Set by the checker, one bit each, so that the position shares the tag's word:
  bool Err : 1 = false;
  bool YieldEmpty : 1 = false;
  // From the source:
  kv::PackedPos Pos;  // of the name
  Text Name;
  Later<kv::Type*> TArgs;  // out of line: most calls have none
  std::vector<Expr*> Args;
  // Set by the checker:
  kv::Type* Type = nullptr;
  Text Pkg;
};

struct MethCall : ExprOf<ExprKind::MethCall> {
  // Set by the checker, one bit each, so that the position shares the tag's word:
  bool Err : 1 = false;
  bool Guard : 1 = false;
  bool YieldEmpty : 1 = false;
  // From the source:
  kv::PackedPos Pos;  // of the method's name
  Expr* X = nullptr;
  Text Name;
  std::vector<Expr*> Args;
  // Set by the checker:
  Expr* Recv = nullptr;
  Text TypeName;
  Text Iface;
  Text Pkg;
  kv::Type* Type = nullptr;
};

struct Select : ExprOf<ExprKind::Select> {
  // Set by the checker, one bit each, so that the position shares the tag's word:
  bool Ptr : 1 = false;
  bool Move : 1 = false;
  // From the source:
  kv::PackedPos Pos;  // of the field's name
  Expr* X = nullptr;
  Text Name;
  // Set by the checker:
  kv::Type* Type = nullptr;
};

struct Index : ExprOf<ExprKind::Index> {
  kv::Pos Pos;   // of the "["
  int Slot = 0;  // set by the checker; here it fills the word the position leaves
  Expr* X = nullptr;
  Expr* I = nullptr;
  // Set by the checker:
  kv::Type* Type = nullptr;
  kv::Type* Key = nullptr;
};

struct SliceExpr : ExprOf<ExprKind::SliceExpr> {
  bool Str = false;   // set by the checker; here it shares the tag's word
  kv::PackedPos Pos;  // of the "["
  Expr* X = nullptr;
  Expr* Lo = nullptr;  // may be absent
  Expr* Hi = nullptr;  // may be absent
  // Set by the checker:
  kv::Type* Elem = nullptr;
};

struct SliceLit : ExprOf<ExprKind::SliceLit> {
  kv::PackedPos Pos;
  kv::Type* Elem = nullptr;
  std::vector<Expr*> Elts;
};

struct MapElem {
  Expr* K = nullptr;
  Expr* V = nullptr;
};

struct MapLit : ExprOf<ExprKind::MapLit> {
  kv::PackedPos Pos;  // of "map"
  kv::Type* Key = nullptr;
  kv::Type* Val = nullptr;
  std::vector<MapElem> Elts;
};

struct Addr : ExprOf<ExprKind::Addr> {
  kv::PackedPos Pos;
  Expr* X = nullptr;
};

struct Deref : ExprOf<ExprKind::Deref> {
  bool Move = false;  // set by the checker; here it shares the tag's word
  kv::PackedPos Pos;  // of the "*"
  Expr* X = nullptr;
  // Set by the checker:
  kv::Type* Type = nullptr;
};

// Made by the checker where a structure value is boxed into an interface.
struct Box : ExprOf<ExprKind::Box> {
  kv::PackedPos Pos;
  Expr* X = nullptr;
  std::string Iface;
  std::string Concrete;
};

struct Convert : ExprOf<ExprKind::Convert> {
  kv::PackedPos Pos;  // of the "["
  kv::Type* Type = nullptr;
  Expr* X = nullptr;
  // Set by the checker:
  std::string Arena;
};

struct Zero : ExprOf<ExprKind::Zero> {
  kv::PackedPos Pos;
  kv::Type* Type = nullptr;
};

struct TypeUse : ExprOf<ExprKind::TypeUse> {
  kv::PackedPos Pos;  // of the keyword
  kv::Type* Type = nullptr;
};

struct TypeApp : ExprOf<ExprKind::TypeApp> {
  kv::PackedPos Pos;  // of the name
  Text Name;
  std::vector<kv::Type*> Args;
};

struct Freezed : ExprOf<ExprKind::Freezed> {
  kv::PackedPos Pos;  // of "freeze"
  Expr* X = nullptr;
};

struct OrReturn : ExprOf<ExprKind::OrReturn> {
  kv::PackedPos Pos;  // of "or"
  Expr* X = nullptr;
  // Set by the checker:
  kv::Type* Type = nullptr;
};

struct ChanOpen : ExprOf<ExprKind::ChanOpen> {
  kv::PackedPos Pos;  // of "chan"
  kv::Type* Elem = nullptr;
  Expr* N = nullptr;
  kv::Type* Type = nullptr;  // the whole chan[T]
};

// ---- Statements ----

enum class StmtKind : uint8_t {
  Let,
  Assign,
  Return,
  IfStmt,
  ForStmt,
  ForIn,
  ArenaStmt,
  ThreadStmt,
  DeferStmt,
  ExprStmt,
  SelectStmt,
};

struct Stmt {
  const StmtKind K;

  template <class T>
  bool is() const {
    return K == T::Tag;
  }
  template <class T>
  T* as() {
    return is<T>() ? static_cast<T*>(this) : nullptr;
  }
  template <class T>
  const T* as() const {
    return is<T>() ? static_cast<const T*>(this) : nullptr;
  }

 protected:
  explicit Stmt(StmtKind k) : K(k) {}
};

template <StmtKind Tk>
struct StmtOf : Stmt {
  static constexpr StmtKind Tag = Tk;
  StmtOf() : Stmt(Tk) {}
};

struct Let : StmtOf<StmtKind::Let> {
  kv::PackedPos Pos;  // of the name
  Text Name;
  Expr* X = nullptr;
  // Set by the checker:
  kv::Type* Type = nullptr;
};

struct Assign : StmtOf<StmtKind::Assign> {
  kv::PackedPos Pos;  // of the target
  Expr* Target = nullptr;
  Expr* X = nullptr;  // for t op= e, a Binary whose L is Target itself
};

struct Return : StmtOf<StmtKind::Return> {
  kv::PackedPos Pos;
  Expr* X = nullptr;  // absent for a bare return
};

struct IfStmt : StmtOf<StmtKind::IfStmt> {
  kv::PackedPos Pos;
  Expr* Cond = nullptr;
  std::vector<Stmt*> Then;
  std::vector<Stmt*> Else;  // an else-if is one nested IfStmt
};

struct ForStmt : StmtOf<StmtKind::ForStmt> {
  kv::PackedPos Pos;
  Expr* Cond = nullptr;
  std::vector<Stmt*> Body;
};

struct ForIn : StmtOf<StmtKind::ForIn> {
  kv::PackedPos Pos;
  Text Index;  // empty when absent
  Text Name;
  Expr* Seq = nullptr;
  std::vector<Stmt*> Body;
  // Set by the checker:
  kv::Type* Elem = nullptr;
  kv::Type* Key = nullptr;
};

struct ArenaStmt : StmtOf<StmtKind::ArenaStmt> {
  bool Thread = false;
  bool Shared = false;
  kv::PackedPos Pos;
  Text Name;  // "thread" for arena thread
  std::vector<Stmt*> Body;
};

struct ThreadStmt : StmtOf<StmtKind::ThreadStmt> {
  kv::PackedPos Pos;
  Expr* Call = nullptr;  // a Call or MethCall
};

struct DeferStmt : StmtOf<StmtKind::DeferStmt> {
  kv::PackedPos Pos;
  Expr* Call = nullptr;  // a Call or MethCall
};

struct ExprStmt : StmtOf<StmtKind::ExprStmt> {
  kv::PackedPos Pos;
  Expr* X = nullptr;
};

struct SelectArm {
  Text Var;  // empty for a sending arm
  kv::Pos VarPos;
  Expr* Chan = nullptr;
  bool Send = false;
  Expr* Val = nullptr;  // absent for a receiving arm
  std::vector<Stmt*> Body;
  kv::Pos Pos;  // of "case"
  // Set by the checker:
  kv::Type* Elem = nullptr;
};

struct SelectStmt : StmtOf<StmtKind::SelectStmt> {
  bool Or = false;
  kv::PackedPos Pos;
  std::vector<SelectArm*> Arms;  // never empty
};

// The nodes a load makes most, at the sizes their first word sharing gives on 64-bit targets.
static_assert(sizeof(void*) != 8 || (sizeof(Type) == 48 && sizeof(Name) == 24 && sizeof(Binary) == 24 &&
                                     sizeof(IntLit) == 16 && sizeof(Let) == 32 && sizeof(Assign) == 24 &&
                                     sizeof(Call) == 64 && sizeof(MethCall) == 88 && sizeof(Select) == 32));

// Null-safe tests, for the absent expressions of the tree.
template <class T>
bool is(const Expr* e) {
  return e && e->is<T>();
}
template <class T>
T* as(Expr* e) {
  return e ? e->as<T>() : nullptr;
}
template <class T>
const T* as(const Expr* e) {
  return e ? e->as<T>() : nullptr;
}
template <class T>
bool is(const Stmt* s) {
  return s && s->is<T>();
}
template <class T>
T* as(Stmt* s) {
  return s ? s->as<T>() : nullptr;
}
template <class T>
const T* as(const Stmt* s) {
  return s ? s->as<T>() : nullptr;
}

// The position of an expression node; zero for TypeUse, TypeApp, Freezed, ChanOpen and an
// absent expression.
Pos exprPos(const Expr* e);
// The position of a statement node; zero for an absent statement.
Pos stmtPos(const Stmt* s);

// A name is exported when its first byte is an ASCII capital letter.
bool IsExported(std::string_view name);
template <class T>
requires std::same_as<T, Text>
bool IsExported(const T& name) { return IsExported(std::string_view(name.str())); }

}  // namespace kiv::kv
