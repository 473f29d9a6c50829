// The checker record, its type and value records, and the declarations of the checking operations.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kv/check/lists.h"
#include "kv/check/path.h"
#include "kv/syntax/ast.h"
#include "kv/syntax/error.h"
#include "kv/syntax/written.h"

namespace kiv::kv {

// The order of std::string's own comparison (bytes as unsigned char, then length), in line:
// keys are names and slot paths, short and mostly apart within a byte or two, where the
// library's comparison is a call to memcmp at every node.
[[gnu::always_inline]] inline bool textBefore(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  auto p = reinterpret_cast<const unsigned char*>(a.data());
  auto q = reinterpret_cast<const unsigned char*>(b.data());
  for (size_t i = 0; i < n; i++)
    if (p[i] != q[i]) return p[i] < q[i];
  return a.size() < b.size();
}
struct textLess {
  bool operator()(const std::string& a, const std::string& b) const { return textBefore(a, b); }
};
template <class K>
struct mapLess {
  using type = std::less<K>;
};
template <>
struct mapLess<std::string> {
  using type = textLess;
};

// Ordered maps everywhere: their iteration order may reach a diagnostic or the C text.
template <class K, class V>
using Map = std::map<K, V, typename mapLess<K>::type>;
// A map or list held by reference: a reset installs a new one, it never clears the old one,
// so a snapshot that holds the previous one stays intact.
template <class T>
using Ref = std::shared_ptr<T>;
template <class T>
Ref<T> fresh() {
  return std::make_shared<T>();
}

// The hash of a name index: names are short, and FNV-1a over a few bytes is cheaper than the
// library's. Not noexcept on purpose, so that the tables keep each node's hash beside it and a
// lookup compares hashes before texts. Only ever a lookup key, never an order.
struct nameHash {
  size_t operator()(std::string_view s) const {
    uint64_t h = 14695981039346656037ULL;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
    return static_cast<size_t>(h);
  }
};

// A flat open-addressing index of (hash, reference) slots probed in line: a miss reads one
// slot most of the time and a hit one slot and what it refers to, where a node-based hash table
// reads a bucket, a node and the key first. It keeps no keys: the caller says which slots fit.
// A slot keeps the hash folded to 32 bits, and 0 marks it free, so a fold of 0 is kept as 1.
template <class R>
class probeIndex {
  static_assert(std::is_trivially_copyable_v<R>);

 public:
  static constexpr size_t npos = ~size_t{0};

  size_t used() const { return used_; }
  R at(size_t i) const { return slots_[i].get(); }
  // The slot of hash h whose reference fits, or npos.
  template <class F>
  size_t locate(size_t h, F&& fits) const {
    if (used_ == 0) return npos;
    uint32_t k = fold(h);
    size_t mask = slots_.size() - 1;
    for (size_t i = home(k);; i = (i + 1) & mask) {
      const slot& s = slots_[i];
      if (s.h == 0) return npos;
      if (s.h == k && fits(s.get())) return i;
    }
  }
  void place(size_t h, R r) { placeFolded(fold(h), r); }
  // Frees slot at and moves back every later slot of its run that may sit there, so that no
  // probe meets a hole before its entry.
  void unplace(size_t at) {
    size_t mask = slots_.size() - 1;
    size_t hole = at;
    for (size_t j = (at + 1) & mask; slots_[j].h != 0; j = (j + 1) & mask) {
      size_t k = home(slots_[j].h);
      // The entry at j stays when its home lies cyclically within (hole, j].
      bool stays = hole <= j ? (hole < k && k <= j) : (hole < k || k <= j);
      if (stays) continue;
      slots_[hole] = slots_[j];
      hole = j;
    }
    slots_[hole] = slot{};
    used_--;
  }
  // Room for n entries without growing on the way.
  void reserve(size_t n) {
    if (n * 4 > slots_.size() * 3) grow(n);
  }
  // Keeps its room: a table cleared is mostly filled again to about its old size.
  void clear() {
    std::fill(slots_.begin(), slots_.end(), slot{});
    used_ = 0;
  }
  void swap(probeIndex& o) noexcept {
    slots_.swap(o.slots_);
    std::swap(used_, o.used_);
    std::swap(shift_, o.shift_);
  }

 private:
  // The reference is kept as bytes, so that a pointer's slot is 12 bytes where a word-aligned
  // one would be 16: the package tables' indexes are a good part of the check's heap.
  struct slot {
    uint32_t h = 0;
    unsigned char r[sizeof(R)] = {};
    R get() const {
      R v;
      std::memcpy(&v, r, sizeof(R));
      return v;
    }
    void set(R v) { std::memcpy(r, &v, sizeof(R)); }
  };
  static uint32_t fold(size_t h) {
    uint64_t w = h;
    auto k = static_cast<uint32_t>(w ^ (w >> 32));
    return k ? k : 1;
  }
  // The first slot to probe: the folded hash's high bits after a multiply, since the low bits
  // of an FNV hash see only the low bits of each byte.
  size_t home(uint32_t k) const { return (uint64_t{k} * 0x9e3779b97f4a7c15ULL) >> shift_; }
  void placeFolded(uint32_t k, R r) {
    // At most three quarters full, so that a miss meets a free slot soon.
    if ((used_ + 1) * 4 > slots_.size() * 3) grow(used_ + 1);
    size_t mask = slots_.size() - 1;
    size_t i = home(k);
    while (slots_[i].h != 0) i = (i + 1) & mask;
    slots_[i].h = k;
    slots_[i].set(r);
    used_++;
  }
  // From 4 slots: most indexes hold a few entries (a structure's methods), and a package has
  // thousands of them, each kept to the end of the check.
  void grow(size_t need) {
    size_t n = 4;
    int bits = 2;
    while (need * 4 > n * 3) {
      n *= 2;
      bits++;
    }
    std::vector<slot> old = std::move(slots_);
    slots_.assign(n, slot{});
    shift_ = 64 - bits;
    used_ = 0;
    for (const slot& s : old)
      if (s.h != 0) placeFolded(s.h, s.get());
  }

  std::vector<slot> slots_;
  size_t used_ = 0;
  int shift_ = 60;
};

// A table by name: walked in name order like a Map, looked up through a hash of the name beside
// it, since the package tables are asked about a name at every name, call, selector and type.
// Every insert goes through the table, so the index is always in step with the ordered map.
// The index is one flat array of (hash, iterator) slots probed in line: a miss reads one slot
// most of the time and a hit one slot and the map node, where a node-based hash table reads
// a bucket, a node and the key text first.
template <class V>
class Named {
  // The order of std::less<>, by views and in line: an insert compares at every level of
  // the map, where the library's comparison calls memcmp.
  struct viewLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return textBefore(a, b); }
  };
  using Ord = std::map<std::string, V, viewLess>;

 public:
  using key_type = std::string;
  using mapped_type = V;
  using value_type = typename Ord::value_type;
  using iterator = typename Ord::iterator;
  using const_iterator = typename Ord::const_iterator;

  Named() = default;
  Named(const Named& o) : ord_(o.ord_) { reindex(); }
  // Nodes move with the map, so the slots stay valid.
  Named(Named&& o) noexcept : ord_(std::move(o.ord_)), version_(o.version_) {
    idx_.swap(o.idx_);
    o.ord_.clear();
  }
  Named& operator=(const Named& o) {
    if (this != &o) {
      ord_ = o.ord_;
      reindex();
    }
    return *this;
  }
  Named& operator=(Named&& o) noexcept {
    if (this != &o) {
      ord_ = std::move(o.ord_);
      version_ = o.version_;
      idx_.clear();
      idx_.swap(o.idx_);
      o.ord_.clear();
    }
    return *this;
  }
  // From any map by name (an import's tables), each value made a V.
  template <class U>
  explicit Named(const std::map<std::string, U>& m) {
    for (const auto& [k, v] : m) emplace(k, V(v));
  }

  iterator begin() { return ord_.begin(); }
  iterator end() { return ord_.end(); }
  const_iterator begin() const { return ord_.begin(); }
  const_iterator end() const { return ord_.end(); }
  size_t size() const { return ord_.size(); }
  bool empty() const { return ord_.empty(); }
  // Moved by every insert and erase, so that an answer worked out from the table can tell it
  // still holds.
  unsigned long version() const { return version_; }
  // Room for n names without growing the index on the way.
  void reserve(size_t n) { idx_.reserve(n); }

  // Keys are any text: a string, a view, a literal, or a node's text that reads as a string.
  template <class K>
  iterator find(const K& key) {
    size_t at = locate(view(key));
    return at == npos ? ord_.end() : idx_.at(at);
  }
  template <class K>
  const_iterator find(const K& key) const {
    size_t at = locate(view(key));
    return at == npos ? ord_.end() : const_iterator(idx_.at(at));
  }
  template <class K>
  size_t count(const K& key) const {
    return locate(view(key)) == npos ? 0 : 1;
  }
  // The hash a lookup works out first: one name asked of several tables is hashed once.
  static size_t hashOf(std::string_view k) { return nameHash{}(k); }
  size_t count(std::string_view k, size_t h) const { return locate(k, h) == npos ? 0 : 1; }
  template <class K>
  V& at(const K& key) {
    return checked(view(key))->second;
  }
  template <class K>
  const V& at(const K& key) const {
    return checked(view(key))->second;
  }
  template <class K, class... A>
  std::pair<iterator, bool> emplace(const K& key, A&&... a) {
    std::string_view k = view(key);
    size_t h = hashOf(k);
    if (size_t at = locate(k, h); at != npos) return {idx_.at(at), false};
    auto it = ord_.emplace_hint(ord_.lower_bound(k), std::piecewise_construct, std::forward_as_tuple(k),
                                std::forward_as_tuple(std::forward<A>(a)...));
    idx_.place(h, it);
    version_++;
    return {it, true};
  }
  template <class K>
  V& operator[](const K& key) {
    return emplace(key).first->second;
  }
  template <class K>
  size_t erase(const K& key) {
    size_t at = locate(view(key));
    if (at == npos) return 0;
    iterator it = idx_.at(at);
    idx_.unplace(at);
    ord_.erase(it);
    version_++;
    return 1;
  }

 private:
  static constexpr size_t npos = probeIndex<iterator>::npos;

  template <class K>
  static std::string_view view(const K& k) {
    if constexpr (std::is_convertible_v<const K&, std::string_view>)
      return k;
    else
      return static_cast<const std::string&>(k);
  }
  size_t locate(std::string_view k, size_t h) const {
    return idx_.locate(h, [&](const iterator& it) { return std::string_view(it->first) == k; });
  }
  size_t locate(std::string_view k) const { return locate(k, hashOf(k)); }
  iterator checked(std::string_view k) const {
    size_t at = locate(k);
    if (at == npos) throw std::out_of_range("Named::at");
    return idx_.at(at);
  }
  void reindex() {
    version_++;
    idx_.clear();
    if (!ord_.empty()) idx_.reserve(ord_.size());
    for (auto it = ord_.begin(); it != ord_.end(); ++it) idx_.place(hashOf(it->first), it);
  }

  Ord ord_;
  unsigned long version_ = 0;
  // Iterators into the ordered map, whose nodes stay put while they live.
  probeIndex<iterator> idx_;
};

// The hash of a pointer key: the pointer itself, spread by the tables' own multiply.
struct ptrHash {
  size_t operator()(const void* p) const { return reinterpret_cast<uintptr_t>(p); }
};

// A table for lookups only, never walked: each entry stays where it was put while others are
// added (a reference into it stays valid), and the index is a flat array of (hash, entry)
// slots probed in line, so that a lookup reads one slot and the entry.
template <class K, class V, class H>
class flatTable {
 public:
  using value_type = std::pair<const K, V>;
  using iterator = value_type*;
  using const_iterator = const value_type*;

  flatTable() = default;
  flatTable(const flatTable& o) { *this = o; }
  flatTable& operator=(const flatTable& o) {
    if (this != &o) {
      vals_.clear();
      idx_.clear();
      for (const value_type& v : o.vals_) try_emplace(v.first, v.second);
    }
    return *this;
  }
  // The entries keep their places in a moved list, so the slots stay valid.
  flatTable(flatTable&& o) noexcept : vals_(std::move(o.vals_)) { idx_.swap(o.idx_); }
  flatTable& operator=(flatTable&& o) noexcept {
    if (this != &o) {
      vals_ = std::move(o.vals_);
      idx_.clear();
      idx_.swap(o.idx_);
    }
    return *this;
  }

  iterator end() { return nullptr; }
  const_iterator end() const { return nullptr; }
  size_t size() const { return vals_.size(); }
  bool empty() const { return vals_.empty(); }

  iterator find(const K& k) {
    size_t at = locate(k, hashOf(k));
    return at == npos ? nullptr : idx_.at(at);
  }
  const_iterator find(const K& k) const {
    size_t at = locate(k, hashOf(k));
    return at == npos ? nullptr : idx_.at(at);
  }
  size_t count(const K& k) const { return locate(k, hashOf(k)) == npos ? 0 : 1; }
  template <class... A>
  std::pair<iterator, bool> try_emplace(const K& k, A&&... a) {
    size_t h = hashOf(k);
    if (size_t at = locate(k, h); at != npos) return {idx_.at(at), false};
    value_type& v = vals_.emplace_back(std::piecewise_construct, std::forward_as_tuple(k),
                                       std::forward_as_tuple(std::forward<A>(a)...));
    idx_.place(h, &v);
    return {&v, true};
  }
  V& operator[](const K& k) { return try_emplace(k).first->second; }
  // Room for n entries without growing the index on the way.
  void reserve(size_t n) { idx_.reserve(n); }
  void clear() {
    vals_.clear();
    idx_.clear();
  }

 private:
  static constexpr size_t npos = probeIndex<value_type*>::npos;

  static size_t hashOf(const K& k) { return H{}(k); }
  size_t locate(const K& k, size_t h) const {
    return idx_.locate(h, [&](value_type* p) { return p->first == k; });
  }

  stableList<value_type> vals_;
  probeIndex<value_type*> idx_;
};

// Nodes by a hash of what they stand for, where several may share a hash: a lookup walks the
// slots of its hash in line and asks the caller whether each one fits. Never walked.
template <class T>
class hashBag {
  // The whole hash beside each node: the index compares hashes folded to 32 bits, and the
  // caller's test need not tell apart nodes whose hashes differ.
  struct entry {
    size_t h;
    T* t;
  };

 public:
  template <class F>
  T* find(size_t h, F&& fits) const {
    size_t at = idx_.locate(h, [&](const entry& e) { return e.h == h && fits(e.t); });
    return at == probeIndex<entry>::npos ? nullptr : idx_.at(at).t;
  }
  void add(size_t h, T* t) { idx_.place(h, entry{h, t}); }

 private:
  probeIndex<entry> idx_;
};

// A set of names by views of text that outlives it, for lookups only.
class nameSet {
 public:
  // Whether k was not in the set yet.
  bool insert(std::string_view k) { return t_.try_emplace(k).second; }
  size_t count(std::string_view k) const { return t_.count(k); }
  void reserve(size_t n) { t_.reserve(n); }

 private:
  flatTable<std::string_view, bool, nameHash> t_;
};

// The file of each function, and of each declared name by a view of its text.
using FnFiles = flatTable<const Fn*, std::string_view, ptrHash>;
using DeclFiles = flatTable<std::string_view, File*, nameHash>;

using StructMap = Named<Struct*>;
using IfaceMap = Named<Iface*>;
using FuncMap = Named<Fn*>;
using MethMap = Named<FuncMap>;

// The written-type guard tests over the package's table of structures.
inline auto structIn(const StructMap& structs) {
  return [&structs](const std::string& name) -> const Struct* {
    auto it = structs.find(name);
    return it == structs.end() ? nullptr : it->second;
  };
}
inline bool guardCopied(const Type* t, const StructMap& structs) { return guardCopied(t, structIn(structs)); }
inline bool typeIsGuard(const Type* t, const StructMap& structs) { return typeIsGuard(t, structIn(structs)); }

// ---- The checker's type value ----

// A resolved type without position; copied freely. elem and key are never changed once made.
struct typ {
  std::string name;  // empty for a map, a slice and the empty type
  Text pkg;          // import name of a package reference; ignored by same and String
  bool ptr = false;
  bool iface = false;
  std::shared_ptr<const typ> elem;  // slice element or map value
  std::shared_ptr<const typ> key;   // map key
  std::vector<typ> args;

  typ() = default;
  explicit typ(std::string_view n) : name(n) {}
  // Most types have no arguments: an empty list is left as made instead of copied.
  typ(const typ& o) : name(o.name), pkg(o.pkg), ptr(o.ptr), iface(o.iface), elem(o.elem), key(o.key) {
    if (!o.args.empty()) [[unlikely]]
      args = o.args;
  }
  typ(typ&&) noexcept = default;
  typ& operator=(const typ&) = default;
  typ& operator=(typ&&) noexcept = default;
  ~typ() = default;

  // The text used in messages: map[K]V, []E, *Name[A, B].
  std::string String() const;
  // A fresh written type without position or file, made in pool; the package is dropped.
  Type* ast(Pool& pool) const;
  // No type at all: the empty typ.
  bool empty() const { return name.empty() && !ptr && !elem && !key && !iface && args.empty(); }
};
// The copy constructor names each field: one added to typ is copied there too.
static_assert(sizeof(typ) == 104, "a new field of typ is copied by its copy constructor too");

// The result of checking one expression.
struct val {
  typ t;
  bool lvalue = false;
  bool local = false;
  int life = 0;
  int aref = -1;  // arefNone: a value without a place comes from no parameter
  bool pair = false;
  bool noval = false;
  bool ok = false;
  // A collection some of whose elements point into the current frame.
  bool frameElems = false;
};

// ---- Records held in the checker's maps ----

// Lives (life fields): 0 none, lifeOutlives for memory that outlives the function, k > 0
// arena block or guard owner k.
inline constexpr int lifeOutlives = -1;
// The parameter memory came from (aref fields): a parameter index, arefRecv, or arefNone.
inline constexpr int arefNone = -1;
inline constexpr int arefRecv = -2;

// ---- Type predicates and value constructors, the one vocabulary of the checker ----

// Lengths first: a std::string compared with a literal always calls memcmp, and most names
// differ from the literal in length.
inline bool nameIs(const std::string& s, std::string_view lit) { return std::string_view(s) == lit; }

// A type written as a bare name: no pointer, element, key or interface mark.
inline bool plainNamed(const typ& t, std::string_view name) {
  return nameIs(t.name, name) && !t.ptr && !t.elem && !t.key && !t.iface;
}
inline bool isInt(const typ& t) { return plainNamed(t, "int"); }
inline bool isBool(const typ& t) { return plainNamed(t, "bool"); }
inline bool isError(const typ& t) { return plainNamed(t, "error"); }
inline bool isString(const typ& t) { return plainNamed(t, "string"); }

// A checked value of type t with no memory of its own to track.
// The type is copied (or moved) into place, not assigned over a default one: most checked
// expressions make one.
inline val checked(const typ& t = typ{}) {
  val v{t};
  v.ok = true;
  return v;
}
inline val checked(typ&& t) {
  val v{std::move(t)};
  v.ok = true;
  return v;
}
// The same, known to come from no parameter.
inline val unowned(const typ& t) {
  val v = checked(t);
  v.aref = arefNone;
  return v;
}
inline val unowned(typ&& t) {
  val v = checked(std::move(t));
  v.aref = arefNone;
  return v;
}
// A checked value of type t that refers to the same memory as from (a value or a pointee).
template <class M>
val sameMemory(const typ& t, const M& from) {
  val v = checked(t);
  v.local = from.local;
  v.life = from.life;
  v.aref = from.aref;
  return v;
}

// Where the memory a name refers to lives.
struct place {
  int life = 0;
  int aref = 0;
};

// What a pointer path points at.
struct ptrBind {
  std::string root;
  int id = 0;
  int depth = 0;
  bool wrote = false;
  int life = 0;
  int aref = 0;
  bool stack = false;
  std::string slot;
  bool chanBorrow = false;
};

// The source a parameter pointer slot was re-pointed to.
struct ptrSrc {
  static constexpr int recv = -1;
  static constexpr int unknown = -2;  // unknown or conflicting
  int idx = 0;                        // a parameter index, recv or unknown
  std::string path;
  bool known() const { return idx >= recv; }
};

// The other slots a pointer path may point at after a join bound it to slot ("" for none).
struct mayBind {
  std::string slot;
  std::vector<std::string> alts;
};

// The concrete value an interface path holds.
struct ifaceHold {
  std::string slot;
  Expr* expr = nullptr;
  std::string concrete;
};

// One possible parameter source of a channel slot.
struct chanOrigin {
  int Param = 0;
  std::string Path;
  std::string Key;
  bool Live = false;
  bool Spent = false;
  std::string Witness;
};

// The channel fields under a re-pointed slot (the key) may stand for those under each source.
struct altRoot {
  typ t;  // the pointee type
  std::vector<std::string> srcs;
};

// One open arena block.
struct arenaFrame {
  std::string name;
  int life = 0;
  int depth = 0;
};

// A pending yield of a parameter channel slot by a return.
struct guardYield {
  int Param = 0;
  std::string Path;
  bool Replaced = false;
};

// The guard state of a slot path; a path without an entry is live.
enum class guardState : int { live = 0, moved = 1, maybeMoved = 2, empty = 3, frozen = 4 };
using GuardMap = Map<std::string, guardState>;

// A call of f replays nothing against the caller: it only yields its RetEmpty flag.
bool replayFree(const Fn* f);

// ---- The checker record ----

// The C names structures and functions bear where they differ from their names (filled at the
// first instance), the instance count. The names are views of the declarations' own Mangle,
// which outlives the package check.
// Looked up, never walked.
struct instTables {
  bool built = false;
  nameSet structNames;
  nameSet fnNames;
  int count = 0;
};

// Bumped whenever a table or a written type changes in a way that may change which structures
// implement an interface: the kept lists of implementations are made again after it.
inline std::atomic<unsigned long> tableStamp{1};
inline void tablesChanged() { tableStamp.fetch_add(1, std::memory_order_relaxed); }

// The implementations of one interface method, kept across calls: the list, and for each
// implementation whose check is done its flags against the first one, counted. An
// implementation whose check is not done (or was undone) is open: read afresh at every call.
struct implEntry {
  unsigned long stamp = 0;
  int gen = 0;
  std::shared_ptr<const std::vector<Fn*>> fns;
  std::vector<uint8_t> bits;
  std::vector<bool> open;
  std::set<size_t> opens;
  std::set<size_t> busy;  // settled ones whose calls replay something
  size_t sinkOff = 0, retOff = 0, escOff = 0, dead = 0, empty = 0;
  bool refStale = true;
};
struct implMemo {
  // Keyed by the interface's method set (methodsKey) and the method: interfaces that ask for the
  // same methods have the same implementations, so they share one entry.
  std::map<std::pair<int, std::string>, implEntry> entries;
  // Each method-set key's number (from 1), so that a lookup compares no key text.
  std::map<std::string, int> setIds;
  // The method-set number of each interface, with the table stamp it was found at.
  std::map<std::string, std::pair<unsigned long, int>> ifaceKeys;
  struct member {
    implEntry* e;
    size_t idx;
    int gen;
  };
  std::map<const Fn*, std::vector<member>> members;  // looked up, never walked
  // fn's check is undone: its flags are read afresh until it is done again.
  void undone(const Fn* fn);
};

// What each body check read of other functions' summaries, kept across the body passes so that
// a later pass can keep a check whose every input stands as it was read. Each function's summary
// has a version, moved whenever the summary changes (by its own check or by composing).
struct readLog {
  struct dep {
    const Fn* fn;
    unsigned long ver;
  };
  // A read of the implementations of an interface method: the list's place and version.
  struct listDep {
    uint32_t list;
    unsigned long ver;
  };
  struct entry {
    unsigned long ver = 0;
    int checks = 0;
    bool original = false;  // declared in a file, not an instance made by a check
    // The last check: whether its inputs were all recorded, the version it left, what it read.
    bool keepable = false;
    unsigned long left = 0;
    // Exactly as long as they are: an entry is kept for every function of the package.
    exactList<dep> deps;
    exactList<listDep> lists;
  };
  // The implementations of one interface method as last found, and the table stamp they were
  // found at. The version moves when the list or a member's summary moves, so that a check
  // calling through the interface records one read instead of one per implementation.
  struct implList {
    std::string iface;
    Sig sig;
    std::shared_ptr<const std::vector<Fn*>> fns;
    unsigned long stamp = 0;
    unsigned long ver = 0;
    bool linked = false;  // its members have been linked to it in inLists
  };
  struct frame {
    const Fn* fn;
    bool open;  // read something that no version tells: the check cannot be kept
    size_t errs, warns;
    unsigned long stamp;
    std::vector<dep> deps;
    // Once the check has read many summaries: its reads by (function, version), as their
    // places in deps. A check over a long chain reads thousands.
    probeIndex<uint32_t> depIdx;
    // The callees being checked out of turn from this check, with the version each had before.
    std::vector<dep> outOfTurn;
    // The sink uses a check of a function (not of a template) adds, put into the function when
    // it ends: only the composing reads them, so they do not move the summary's version.
    bool holdsUses;
    std::vector<SinkUse> uses;
    std::vector<listDep> lists;
  };
  flatTable<const Fn*, entry, ptrHash> fns;
  // The checks under way are the first live ones; those past them are kept for their room.
  std::vector<frame> frames;
  size_t live = 0;
  // The check under way; live is not 0.
  frame& top() { return frames[live - 1]; }
  std::vector<implList> lists;
  std::map<std::pair<std::string, std::string>, uint32_t> listIds;  // by interface and method
  // The lists each function is in: its summary moving moves them. Apart from fns, whose
  // entries tell before() which functions were met.
  flatTable<const Fn*, std::vector<uint32_t>, ptrHash> inLists;

  void changed(const Fn* fn) {
    fns[fn].ver++;
    auto in = inLists.find(fn);
    if (in != inLists.end())
      for (uint32_t l : in->second) lists[l].ver++;
  }
  // The check under way read the implementations list of iface's method sig, found at stamp.
  void readImpls(const std::string& iface, const Sig& sig,
                 const std::shared_ptr<const std::vector<Fn*>>& list, unsigned long stamp);
  // The list at l is found again: as list, at stamp.
  void relist(uint32_t l, const std::shared_ptr<const std::vector<Fn*>>& list, unsigned long stamp);
  void open() {
    if (live) top().open = true;
  }
  // A read of fn's summary by the check under way, about to ensure fn is checked.
  void before(const Fn* fn, bool underCheck);
  // The same read once fn is checked: its summary is read as it stands now.
  void after(const Fn* fn);
  void begin(const Fn* fn, size_t errs, size_t warns, bool generic);
  void end(Fn* fn, size_t errs, size_t warns);
  // Where the check of fn under way puts the sink uses it adds, or null: straight into fn.
  std::vector<SinkUse>* heldUses(const Fn* fn);
  // Whether fn's last check would be made again exactly as it was: nothing it read has moved.
  bool keep(const Fn* fn) const;
};

// Whether each structure, by name, holds a channel by value (drops one) or reaches one through
// pointers, as the walks over its fields answer. An answer holds while no table changes and no
// structure is being filled in; the driver turns the memo on once the structures' fields are
// final, for the body passes.
struct chanFacts {
  enum : uint8_t { hasKnown = 1, has = 2, reachKnown = 4, reaches = 8 };
  bool on = false;
  unsigned long stamp = 0;
  const void* table = nullptr;
  unsigned long version = 0;
  flatTable<std::string, uint8_t, nameHash> facts;
};

// The package context: the tables every record of one package shares (the same map objects),
// filled by the package driver; bodies only add to the maps.
struct pkgContext {
  Ref<FuncMap> pkgFuncs = fresh<FuncMap>();
  Ref<MethMap> pkgMeths = fresh<MethMap>();
  Ref<Named<bool>> methNames = fresh<Named<bool>>();
  Ref<StructMap> pkgStructs = fresh<StructMap>();
  Ref<IfaceMap> pkgIfaces = fresh<IfaceMap>();
  Ref<Named<bool>> impNames;  // null without imports
  Ref<MethMap> impFuncs;
  Ref<Named<std::string>> impPrefix;
  // The path of each function's file and the file of each declared name. Both are views of
  // text the loaded files own (a path, a declaration's Name), never of a temporary. Looked up,
  // never walked.
  Ref<FnFiles> fnFile = fresh<FnFiles>();
  Ref<DeclFiles> declFile = fresh<DeclFiles>();
  Ref<Named<bool>> instKeys = fresh<Named<bool>>();
  // The C names in use and the number of instances made.
  Ref<instTables> insts = fresh<instTables>();
  Ref<implMemo> implsKept = fresh<implMemo>();
  Ref<readLog> reads = fresh<readLog>();
  Ref<chanFacts> chanKept = fresh<chanFacts>();
  // Where new nodes and written types are made: the pool of the load.
  Pool* pool = nullptr;

  // The declaration the tables name; later ones of the same name are never checked.
  bool registered(const Fn* f) const {
    if (!f->Recv) {
      auto it = pkgFuncs->find(f->Name);
      return it != pkgFuncs->end() && it->second == f;
    }
    if (!f->Recv->Type) return false;
    auto t = pkgMeths->find(f->Recv->Type->Name);
    if (t == pkgMeths->end()) return false;
    auto m = t->second.find(f->Name);
    return m != t->second.end() && m->second == f;
  }
};

// The per-function state: reset before each body, saved and restored around an out-of-turn
// check. A default-made fnState is the reset state; maps and lists are held by reference, so a
// reset installs new ones and a snapshot that holds the old ones stays intact.
// The parameter slots left moved on the ways out of a body seen so far, joined: a slot moved
// on some of them only is maybe moved.
struct exitMoves {
  int count = 0;
  std::map<std::pair<int, std::string>, guardState> moves;
};

struct fnState {
  Ref<Map<std::string, typ>> vars = fresh<Map<std::string, typ>>();
  Ref<Map<std::string, int>> declDepth = fresh<Map<std::string, int>>();
  Ref<Map<std::string, bool>> locals = fresh<Map<std::string, bool>>();
  Ref<Map<std::string, place>> places = fresh<Map<std::string, place>>();
  Ref<std::vector<arenaFrame>> arenas = fresh<std::vector<arenaFrame>>();
  Ref<GuardMap> guardStates = fresh<GuardMap>();
  Ref<Map<std::string, int>> pathLife = fresh<Map<std::string, int>>();
  Ref<Map<int, std::string>> lifePath = fresh<Map<int, std::string>>();
  Ref<Map<std::string, bool>> preLoop;  // null when no loop
  Ref<Map<std::string, ptrBind>> ptrBinds = fresh<Map<std::string, ptrBind>>();
  Ref<Map<std::string, mayBind>> mayBinds = fresh<Map<std::string, mayBind>>();
  Ref<Map<std::string, int>> flowParam = fresh<Map<std::string, int>>();
  // Local collections some of whose elements point into the frame; only grows within a block.
  Ref<Map<std::string, bool>> frameElems = fresh<Map<std::string, bool>>();
  int blockDepth = 0;
  Ref<std::vector<int>> groupDepths = std::make_shared<std::vector<int>>(1, 0);
  Ref<Map<std::string, int>> pins = fresh<Map<std::string, int>>();
  Ref<Map<std::string, int>> defers = fresh<Map<std::string, int>>();
  Ref<Map<std::string, int>> sending = fresh<Map<std::string, int>>();
  Ref<Map<std::string, bool>> incoming = fresh<Map<std::string, bool>>();
  Ref<Map<std::string, std::string>> incomingFrom = fresh<Map<std::string, std::string>>();
  Ref<Map<std::string, ptrSrc>> ptrSrcs = fresh<Map<std::string, ptrSrc>>();
  Ref<Map<std::string, bool>> replaced = fresh<Map<std::string, bool>>();
  Ref<std::vector<guardYield>> yields = fresh<std::vector<guardYield>>();
  Ref<Map<std::string, std::vector<chanOrigin>>> origins = fresh<Map<std::string, std::vector<chanOrigin>>>();
  Ref<Map<std::string, ifaceHold>> ifaceHolds = fresh<Map<std::string, ifaceHold>>();
  Ref<std::vector<ChanOp>> chanOps = fresh<std::vector<ChanOp>>();
  Ref<exitMoves> exits = fresh<exitMoves>();
  Ref<Map<std::string, int>> reseats = fresh<Map<std::string, int>>();
  Ref<Map<std::string, int>> guardStamps = fresh<Map<std::string, int>>();
  Ref<std::vector<ChanAlt>> chanAlts = fresh<std::vector<ChanAlt>>();
  Ref<Map<std::string, bool>> published = fresh<Map<std::string, bool>>();
  Ref<Map<std::string, altRoot>> altFields = fresh<Map<std::string, altRoot>>();
  Ref<Map<std::string, std::vector<std::string>>> aliases =
      fresh<Map<std::string, std::vector<std::string>>>();
  Ref<Map<std::string, bool>> zeroed = fresh<Map<std::string, bool>>();
  Ref<Map<std::string, int>> storage = fresh<Map<std::string, int>>();
  int storageSeq = 0;
  Ref<Map<int, bool>> frozenStorage = fresh<Map<int, bool>>();
  bool wroteRecv = false;
  Ref<std::vector<bool>> wroteParams = fresh<std::vector<bool>>();
  bool returnsFrozen = false;
  Ref<std::vector<int>> retFrozenFrom = fresh<std::vector<int>>();
  Ref<Map<std::string, int>> valueParam = fresh<Map<std::string, int>>();
  Ref<Map<std::string, std::string>> valuePath = fresh<Map<std::string, std::string>>();
  bool inThread = false;
  Ref<Map<std::string, std::string>> owners = fresh<Map<std::string, std::string>>();
  Ref<std::vector<bool>> portKeep = fresh<std::vector<bool>>();
  bool inTarget = false;
  bool hasDest = false;
  int destDepth = 0;
  std::string destName;
  Fn* curFn = nullptr;

  // Field by field: a nested check trades states twice, and a swap of the whole through
  // moves costs three passes over every field.
  void swap(fnState& o) noexcept;
};

// What ensure saves around an out-of-turn check: the per-function state with curPath.
struct flowSnap {
  std::string curPath;
  fnState state;
};

// An instance made while the structures are grounded: judged after the sweep.
struct pendingInst {
  Struct* s = nullptr;
  std::string path;
  std::vector<Fn*> meths;
};

// The state of one checking run over one source file, or over the package-level passes: the
// package context, the per-function state, and the fields below.
struct checker : pkgContext, fnState {
  // Package level: set by the driver or around template checking; curPath is also saved by snap.
  std::string curPath;
  Ref<Map<std::string, std::string>> tparams;  // null outside template checking
  bool generic = false;
  bool grounding = false;
  std::vector<pendingInst> groundLater;
  bool rerun = false;

  // Record-long: never reset; ids and numbers grow over all bodies of the record.
  std::map<const Expr*, std::string> litNames;  // looked up, never walked
  int litSeq = 0;
  Map<int, int> lifeDepth;
  Map<int, bool> sharedLives;
  int lifeSeq = 0;
  int bindSeq = 0;
  // The states of finished nested checks, one per nesting depth, kept for the next ones to
  // reuse; while a check out of turn is under way, its depth's holds the caller's state.
  std::vector<fnState> spareStates;
  size_t outOfTurnDepth = 0;
  bool sawIface = false;
  // Whether a structure reaches a channel, by name, for the origin walk of stored values.
  std::map<std::string, bool> chanReach;
  int publishLeft = 0;
  // The fields a publish walk from a structure at a pointer depth passes, capped past the budget.
  std::map<std::pair<std::string, int>, int> publishCount;
  // The entries of the current operation log by slot, kept in step as the log grows and is cut
  // back at joins, so that lookups by slot do not walk the log.
  struct opIndex {
    Ref<std::vector<ChanOp>> log;
    size_t scanned = 0;
    std::map<std::pair<int, std::string>, std::vector<size_t>> moves;  // every move
    std::map<std::pair<int, std::string>, std::vector<size_t>> plain;  // moves neither maybe nor from
    std::map<int, std::vector<size_t>> repoints;                       // by parameter
    std::vector<size_t> allRepoints;
  };
  mutable opIndex opsIdx;
  const opIndex& syncOps() const;
  bool repointBefore(const Ref<std::vector<ChanOp>>& log, size_t n);
  void logCut(const Ref<std::vector<ChanOp>>& log, size_t n);
  bool plainMoveLast(int param, const std::string& path) const;
  Errors errs;
  Errors warns;
  // Functions whose check is in progress in this record, started by the driver or by ensure:
  // a nested check never starts one of them again.
  std::map<const Fn*, bool> checking;
  // The written types given to names, by a hash of the type: a name read again and again, in
  // any body, shares one node instead of making a fresh one at every read. Each hit is compared
  // with the type in full. Looked up, never walked.
  hashBag<Type> nameTypes;
  // The node last given for a type record, by the record's address: a variable is read many
  // times from one record. The address only picks the slot; a hit is compared in full.
  struct nameTypeSlot {
    const typ* t = nullptr;
    Type* w = nullptr;
  };
  std::array<nameTypeSlot, 64> nameTypeSlots{};

  checker();

  // ---- arenas.cpp: arena blocks and the []u8 copy ----
  bool arena(ArenaStmt* s);
  val convert(Convert* c);
  void carry(const std::string& name, const val& seq, const typ& elem);
  val element(const val& container, const typ& elem) const;
  int litLife() const;
  void litElem(Pos pos, Expr* e, const val& v, const val& a);
  val arenaMeth(MethCall* mc, bool wantValue, const val& recv);
  val arenaMake(MethCall* mc, bool wantValue, const val& recv);
  val arenaAppend(MethCall* mc, bool wantValue, const val& recv);

  // ---- assign.cpp: assignment ----
  void assign(Assign* s);

  // ---- body.cpp: diagnostics, bodies, scopes and statement dispatch ----
  template <class... A>
  void error(Pos pos, std::string_view key, const A&... args) {
    errs.push_back(Error{curPath, pos.Line, pos.Col, msg::Fmt(key, args...)});
  }
  void warn(Pos pos, std::string_view key);
  void addErrs(const Errors& more);
  void addErr(const std::optional<Error>& e);
  void resetFlow();
  void checkBody(Fn* fn);
  void prepare(Fn* fn);
  void bind(const std::string& name, Pos pos, bool checkOuter, const typ& t);
  bool bindLoop(const std::string& name, Pos pos, const typ& t);
  std::pair<std::vector<Stmt*>, bool> stmts(std::vector<Stmt*> list);
  bool stmt(Stmt* s);
  std::pair<std::vector<Stmt*>, bool> blockStmts(std::vector<Stmt*> list, bool group);
  void pushDepth(bool group);
  void popDepth(bool group);
  int joinDepth() const;
  void exprStmt(ExprStmt* s);
  void note(const std::string& name);
  bool outer(const std::string& name) const;
  bool visible(const std::string& name) const;
  // The written form of t, made in the record's pool, at pos.
  Type* astOf(const typ& t, Pos pos = Pos{});
  // old when it is what astOf would make (a node checked again), else astOf's.
  Type* astAgain(Type* old, const typ& t, Pos pos = Pos{});
  // The same for the name of a variable whose type record is t.
  Type* nameType(Type* old, const typ& t);
  // Returns the names it forgot, in name order.
  std::vector<std::string> drop(int depth);

  // ---- call.cpp: calls of package and imported functions ----
  val call(Call* c, bool asValue);
  val pkgMeth(MethCall* mc, bool wantValue, const typ& recv);
  // Whether every argument fits its parameter, and each argument's (adapted) value.
  struct argsChecked {
    bool ok = true;
    std::vector<val> vals;
  };
  argsChecked checkArgs(Pos pos, const std::string& name, std::vector<Expr*>& args,
                        const std::vector<Param>& params);
  val finish(Fn* fn, bool wantValue, Pos pos, const std::vector<val>& argVals, const val& recv);
  val callSite(Pos pos, const std::string& name, Fn* fn, Expr* call, Expr* recv, Expr* closeRecv,
               std::vector<Expr*>& args, bool wantValue, const std::function<val()>& recvVal);
  void missing(Pos pos, const std::string& name);

  // ---- call_meth.cpp: method calls ----
  val meth(MethCall* m, bool asValue);
  // The receiver of mc taken by address, when x (its value) has one: else "pas d'adresse", false.
  bool addrRecv(MethCall* mc, const val& x);

  // ---- conv.cpp: implicit conversions ----
  // The implicit conversion of a checked value to target: the expression to store (possibly
  // wrapped in Addr or Box), its value, and whether it fits.
  struct adapted {
    Expr* e = nullptr;
    val v;
    bool fits = false;
    // Set by adaptKeep when the value is taken as it is: v is then left empty, not a copy.
    bool kept = false;
    // The adapted value: the caller's own when it was kept.
    val& of(val& own) { return kept ? own : v; }
  };
  adapted adapt(Expr* e, const val& v, const typ& target);
  adapted adapt(Expr* e, val&& v, const typ& target);
  // As adapt, for a caller that keeps its own value: no copy of it is made where none is converted.
  adapted adaptKeep(Expr* e, const val& v, const typ& target);

  // ---- escapes.cpp: stores of values that refer to memory ----
  bool slotDepth(Pos pos, Expr* e, int slot);
  bool ptrInSlot(Pos pos, Expr* e, int slot, const val& v);
  void escape(Pos pos, const val& v);
  void keepArena(Pos pos, Expr* target, const val& v);
  void keepEscape(Pos pos, Expr* target, const val& v);
  bool sinkRoot(const std::string& name) const;
  bool sameGuard(Expr* target, int life) const;
  bool crossesGuard(const std::string& owner, const std::string& path) const;
  std::optional<const Struct*> structAt(const std::string& path) const;
  bool ptrLeave(Pos pos, const val& v);

  // ---- ensure.cpp: snapshots and on-demand checks ----
  flowSnap snap() const;
  void restore(const flowSnap& s);
  void ensure(Fn* fn);
  void checkOutOfTurn(Fn* fn);

  // ---- errors.cpp: error results ----
  void retPair(Return* r, const val& v);
  void retLife(Return* r, const val& v);
  val orReturn(OrReturn* o);
  void ignored(const val& v, Pos pos);
  val builtinError(Call* c);

  // ---- chans.cpp: channels ----
  // Marks a send in progress on the channel e designates; the chased slot path, "" for none.
  std::string hold(Expr* e);
  val chanOpen(ChanOpen* n);
  val chanMeth(MethCall* mc, bool wantValue, const val& recv);

  // ---- expr.cpp: expression values ----
  val expr(Expr* e);
  val name(Name* n);
  val unary(Unary* u);
  val binary(Binary* b);
  val deref(Deref* d);
  val addrVal(Addr* a);
  val boxVal(Box* b);
  val builtinLen(Call* c);

  // ---- expr_coll.cpp: indexing, windows and collection literals ----
  val index(Index* ix);
  val sliceExpr(SliceExpr* se);
  val sliceLit(SliceLit* l);
  val mapLit(MapLit* m);

  // ---- expr_sel.cpp: field selection ----
  val sel(Select* s);
  // Whether e, selected from a value x, denotes storage of the current frame.
  bool stackObj(Expr* e, const val& x) const;

  // ---- the ownership hooks the expression checks call ----
  void touch(Expr* e, Pos pos);
  int placeLife(const std::string& path);
  void noteGuardField(Select* s, val& v, const typ& t);
  bool pointeeMoved(Expr* e) const;
  void consume(Expr* e);
  bool chanFieldDead(Expr* e, const typ& t);
  bool vacantChan(Expr* e);
  bool guardPlace(Expr* e) const;
  int tempGuardLife();
  bool closeCalls(Pos pos, Fn* fn, Expr* recv, const std::vector<Expr*>& args);
  void noteLitArg(Expr* arg, const Type* t);
  std::optional<std::string> guardPath(Expr* e);
  bool frozenChain(const std::string& path) const;

  // ---- flow.cpp: splits of control ----
  bool cond(IfStmt* s);
  // Checks a loop body or a select arm once, with the names declared before it protected; a
  // select arm does not repeat, and protects them without counting as a loop.
  void inLoop(const std::function<void()>& body, bool repeats = true);
  // The name was declared before a loop whose body is being checked.
  bool loopProtected(const std::string& name) const;

  // ---- flow_path.cpp: slot paths of expressions, alias chases, parameter tests ----
  // The package function or method a call resolves to, if any.
  Fn* resultFn(Expr* e) const;
  std::string chaseAlias(const std::string& path) const;
  std::string paramAlias(const std::string& path) const;
  bool paramSlot(const std::string& name) const;
  // The parameter (or the receiver, -1) through which a slot reaches the caller's memory.
  std::optional<int> carrierSlot(const std::string& head, const std::string& rest);
  // The by-value parameter (or the receiver, -1) that owns a slot.
  std::optional<int> ownedSlot(const std::string& head, const std::string& rest);
  bool pathCrossesPtr(const std::string& head, const std::string& rest) const;
  void noteIndexElem(const std::string& path, bool maybe);

  // ---- guards.cpp: guard owners and move queries ----
  bool spent(Expr* e);
  bool parentSpent(Expr* e);
  bool ownerMoved(int life) const;

  // ---- moves.cpp: moves, deferred uses, pins and destinations ----
  void finishMove(Expr* e);
  void markMoveExpr(Expr* e);
  void markPointee(Deref* d);
  // Runs f with the move destination set to name at depth, then puts the previous one back.
  void withDest(const std::string& name, int depth, const std::function<void()>& f);
  std::string noteDefer(Expr* e);
  std::optional<int> deferMatch(const std::string& path) const;
  bool deferDies(const std::string& path) const;
  void transferDefer(const std::string& path, const std::string& dest);
  bool pinned(const std::string& path) const;
  std::optional<int> destOf(Expr* e) const;

  // ---- zero.cpp: zero values, nil pointer fields and vacancy ----
  void noteLocalZero(const std::string& path);
  bool isLocalZero(const std::string& path) const;
  bool wholeLocalZero(const std::string& path) const;
  bool valueCarriesNil(const std::string& src, const typ& t);
  void dropReseat(const std::string& path);
  bool slotVacant(const std::string& path) const;
  bool fieldDead(const std::string& path) const;
  // The name is the current function's receiver or one of its parameters.
  bool callerOwned(const std::string& head) const;
  bool ptrFieldBound(const std::string& path) const;
  bool fieldReseated(const std::string& path) const;
  // The walk of valueNilHop and unboundPtr; lastDecides: a pointer as the last part counts.
  bool walkPtrFields(const std::string& head, const std::string& rest, const typ& t, bool lastDecides) const;
  bool valueNilHop(const std::string& head, const std::string& rest, const typ& t) const;
  bool unboundPtr(const std::string& head, const std::string& rest, const typ& t) const;
  bool nilPtrHop(const std::string& path) const;
  // nilPtrHop, given what path chases to.
  bool nilHopChased(const std::string& path, const std::string& chased) const;
  bool nilFieldSrc(const std::string& path) const;
  bool guardEmptyUnder(const std::string& path) const;
  bool ptrMarkedEmpty(const std::string& path) const;

  // ---- the later flow rules the moves and paths call ----
  // The expression whose memory a call's result refers to; null when none is known.
  Expr* returnedSrc(Expr* call);
  std::optional<std::string> pointeePath(Expr* e);
  // Gives a slice or map literal of collection type t its synthetic local and binds its elements.
  void publishLit(Expr* lit, const typ& t);
  // The collection parameter an element path lies under, the path relative to it, and the
  // canonical slot.
  struct indexRef {
    int param = 0;
    std::string tail;
    std::string slot;
  };
  std::optional<indexRef> indexSlot(const std::string& path);
  void noteMove(int param, const std::string& path, bool maybe);
  std::optional<int> useParam(const std::string& name);
  bool valueChanCarrier(const typ& t) const;
  bool namedDeref(Deref* d);
  void releaseDeref(Deref* d, Pos pos);
  bool altVacant(const std::string& path);
  bool noteAltMoves(const std::string& path);
  void noteSlot(const std::string& path, bool withMove);
  void clearIncoming(const std::string& path);
  void noteRetEmpty(Expr* e);
  void noteGuardReturn(Expr* e);
  // Each pair of matching pointer fields under dst and src that lead to channels.
  void eachPtrField(const std::string& dst, const std::string& src, std::set<std::string>& visited,
                    const std::function<void(const std::string&, const std::string&)>& fn, const typ& t);
  // Each channel reached through one pointer field under path: the field itself when it points
  // at a channel, else the channels held by value in what it points at.
  void eachPtrUse(const std::string& path, std::set<std::string>& visited,
                  const std::function<void(const std::string&)>& fn, const typ& t);
  // The parameter origins of src and of the channel slots under it, copied onto dst.
  void bindPtrUse(const std::string& dst, const std::string& src);

  // ---- origins.cpp: channel origins, guard returns, values of temporary owners ----
  // A call whose callee returns channels of its parameters: the callee, receiver and arguments.
  struct guardCall {
    Fn* callee = nullptr;
    Expr* recv = nullptr;
    const std::vector<Expr*>* args = nullptr;
  };
  bool isReplaced(const std::string& path) const;
  void setChanFrom(const std::string& path, std::vector<chanOrigin> list);
  std::vector<chanOrigin> originAt(const std::string& path);
  std::vector<chanOrigin> fieldOrigins(const std::string& path);
  // The origins of a channel field as a copy of it carries them: spent when the field is
  // vacant now, witnessed by the field.
  std::vector<chanOrigin> copiedOrigins(const std::string& path);
  std::vector<chanOrigin> withUnmovedCarrier(const std::string& path, const std::vector<chanOrigin>& list);
  std::optional<guardCall> callGuard(Expr* e);
  std::optional<guardCall> ifaceMethGuard(MethCall* mc);
  std::vector<chanOrigin> retargetGuards(const guardCall& g);
  bool publishReaches(const std::string& name);
  const Struct* chanStructAt(const typ& t, const std::set<std::string>& visited);
  int publishSteps(const typ& t, int depth, std::set<std::string>& visited);
  void publishOnce(const std::string& dst, const std::string& src, const typ& t, std::set<std::string>& seen);
  void publishChanFields(const std::string& dst, const std::string& src, const typ& t);
  bool returnsChan() const;
  bool witnessVacant(const std::string& witness) const;

  // ---- incoming.cpp: incoming channel uses ----
  void noteUse(int param, const std::string& path);
  std::string originPath(const std::string& path) const;
  bool isIncoming(const std::string& path) const;
  bool marked(const std::string& path) const;
  void noteUsePath(const std::string& path);
  void noteIfIncoming(const std::string& path);
  bool noteOriginUses(const std::string& path);
  bool indexReplaced(const std::string& path, const std::string& canon) const;
  bool noteIndexUse(const std::string& path);
  void forwardUse(const std::string& path);
  void noteIncomingFields(Expr* e, const typ& t);
  std::optional<std::string> originOf(const std::string& path);

  // ---- refill.cpp: re-filled slots and end-of-body moves ----
  void markReplaced(const std::string& path);
  void markOwnedReplaced(const std::string& path);
  bool freshField(const std::string& path);
  bool replacedBlocked(const std::string& path) const;
  void noteOpen(int param, const std::string& path);
  bool noteIndexOpen(const std::string& path);
  bool markUnkept(const std::string& path) const;
  std::vector<chanOrigin> publishedOrigins(const std::string& path) const;
  bool pathRetargeted(const std::string& path) const;
  bool carrierSuperseded(const std::string& path, int param, const std::string& rel) const;
  void noteYieldMoves();
  std::string yieldKey(int param, const std::string& path) const;
  bool openedAfter(int param, const std::string& path) const;
  bool ownedYield(int param, const std::string& path) const;
  void markMoved(const std::string& path, bool maybe);
  void clearEmptyPath(const std::string& path);

  // ---- oplog.cpp: the pending operation log ----
  // The receiver's or parameter's name joined with path; "" without a name.
  std::string slotName(int param, const std::string& path) const;
  std::string opSlot(const ChanOp& e) const;
  // The stored state, stamps not read.
  guardState rawGuard(const std::string& path) const;
  void addMoveOp(int param, const std::string& path, bool maybe);
  bool hasLiveOp(int param, const std::string& path) const;
  bool moveStillThere(int param, const std::string& path) const;
  void pruneMoves();
  bool slotStillSpent(const ChanOp& e) const;
  bool hiddenMark(const std::string& path) const;
  bool slotMarkHidden(const ChanOp& e) const;

  // ---- flow_state.cpp: guard states, frozen queries and pointer chases ----
  std::optional<std::string> slotPath(Expr* e);
  // The slot path of e, chased through the pointer bindings.
  std::optional<std::string> chasedSlot(Expr* e);
  std::string chase(const std::string& path) const;
  std::string chaseOnce(const std::string& path) const;
  std::string chaseSkip(const std::string& path, const std::string& skip) const;
  int prefixGen(const std::string& path) const;
  void setGuard(const std::string& path, guardState state);
  guardState guardAt(const std::string& path) const;
  // No slot has a guard state: every slot is live, and the move and freeze queries answer at once.
  bool noGuardStates() const { return !guardStates || guardStates->empty(); }
  void dropGuard(const std::string& path);
  void reopenSlot(const std::string& path);
  // The path or a parent has guard state 4.
  bool frozenUp(const std::string& path) const;
  bool frozenViaStorage(const std::string& path) const;
  bool frozenPath(const std::string& path) const;
  bool sourceFrozen(Expr* e);
  // sourceFrozen of an e that is not a freeze(..), with its slot path already taken and chased.
  bool sourceFrozenAt(Expr* e, const std::optional<std::string>& chased);

  // ---- freeze.cpp: frozen values and storage ids ----
  // The variable whose storage a value expression denotes, "" when none.
  std::string letStorageRoot(Expr* e);
  // The same with the chased slot path of e's place already known, so a caller that needs the
  // path too takes it once.
  std::string letStorageRootAt(Expr* e, const std::optional<std::string>& chased);
  int storageOf(const std::string& name);
  void shareStorage(const std::string& dst, const std::string& src);
  bool liveAlias(const std::string& name, int id) const;
  // A write through the receiver or a parameter of the current function.
  void noteWriteRoot(const std::string& name);
  // "freeze" when a frozen value goes to a receiver or parameter that fn writes; call is the
  // Call or MethCall node.
  void frozenCall(Pos pos, Fn* fn, Expr* call);
  bool callResultFrozen(Expr* e);
  void noteFrozenReturn(Expr* e);
  // Refuses a frame-local slice, map or interface leaving the call; true when it reported.
  bool leave(Pos pos, const val& v);
  // Values of t can share memory with another variable: storage ids follow them.
  bool sharesMem(const typ& t) const;
  // The storage ids a frozen value rooted at root takes with it: root's own and those of the
  // fields and elements stored under it.
  std::vector<int> heldIds(const std::string& root);
  // The alias and loop rules of freezing the storage rooted at root; true when refused.
  bool freezeRefused(Pos pos, const std::string& root, const std::string& dst);
  // Guard state 4 for name and, when it has one, its storage id frozen.
  void markFrozen(const std::string& name);
  // dst holds the storage rooted at root (copied from it, or moved when moved).
  void takeStorage(const std::string& dst, const std::string& root, bool moved);
  // A write into the slot at path, through the storage of a receiver or parameter.
  void noteWritePath(const std::string& path);
  // The root of a written target and the storage it reaches, as one write.
  void noteTargetWrite(Expr* target);
  // The storage and frozen marks of a store of value into target.
  // owned: the stored value's type shares memory or is a guard.
  void storeMarks(Expr* target, Expr* value, bool frozen, bool owned);
  // A name declared anew: what an earlier local of that name held, and its guard states, are gone.
  void forgetLocal(const std::string& name);
  // The storage ids held at a slot: an element slot may hold several, under "~" and a number.
  std::set<int> idsAt(const std::string& path) const;
  void addHolder(const std::string& slot, int id);
  // The elements of a slice or map literal stored under dst hold their storage there.
  void literalHolders(const std::string& dst, Expr* value);

  // ---- iface.cpp: interfaces ----
  // "" when a method's signature agrees with an interface method's, else the translated text.
  std::string sigText(const std::string& name, const std::vector<Param>& params, const Type* result, bool err,
                      const std::vector<Param>& iparams, const Type* iresult, bool ierr) const;
  std::string sigMismatch(const Fn* m, const Sig& s) const;
  bool implements(const std::string& strct, const std::string& iface) const;
  // The methods ms have every method of in, with its signature.
  bool hasMethods(const FuncMap& ms, const Iface& in) const;
  bool satisfies(const std::string& strct, const std::string& iface, Pos pos);
  // The implementations of an interface method, each checked first; list is null when none.
  struct implView {
    std::shared_ptr<const std::vector<Fn*>> list;
    implEntry* e = nullptr;  // null: read every implementation afresh
    unsigned long stamp = 0;
    size_t size() const { return list ? list->size() : 0; }
  };
  implView implsFor(const std::string& iface, const Sig& sig);
  std::vector<Fn*> ifaceImpls(const std::string& iface, const Sig& sig);
  std::vector<Fn*> implsOf(const std::string& iface, const Sig& sig);
  // The lists of implementations fn's last check read, found again where the tables moved since.
  void implsNow(const Fn* fn);
  void settleImpls(implEntry& e);
  bool implsAgreeSinks(const implView& v) const;
  bool implsReturnsAgree(const implView& v) const;
  bool implsGuardsDead(const implView& v) const;
  bool implsClose(const implView& v, Pos pos, Expr* recv, const std::vector<Expr*>& args);
  Fn* ifaceEscape(const std::string& iface, const Sig& sig);
  // The same, with a view the caller already took, reused while it stands.
  Fn* ifaceEscape(const std::string& iface, const Sig& sig, const implView& earlier);
  void noteIfaceHold(Expr* target, Expr* value);
  std::optional<ifaceHold> heldIface(Expr* x);

  // ---- iface_call.cpp: method calls on interface values ----
  val ifaceMeth(MethCall* mc, bool wantValue, const val& recv);

  // ---- holds.cpp: stores of pointers, pointer-holding structures and interfaces ----
  // The declaration depth of a local; 0 when it has none.
  int depthOf(const std::string& name) const;
  // Where a store into a target lands: the root variable, its depth, and whether it is (or may
  // be) the caller's storage reached through a pointer parameter.
  struct storeRoot {
    std::string name;
    int depth = 0;
    bool viaParam = false;
  };
  std::optional<storeRoot> targetRoot(Expr* target) const;
  void ifaceHeld(Pos pos, Expr* target, int life, bool slotType);

  // ---- sinks.cpp: sinks, the calls that carry them, their replay at a call ----
  int callerSlot(Expr* e) const;
  std::vector<int> sinkUseMap(Fn* callee, Expr* recv, const std::vector<Expr*>& args) const;
  std::optional<storeRoot> argRoot(Expr* e) const;

  // ---- summaries.cpp: return summaries and what a call's result designates ----
  void noteReturnBind(const std::string& name);
  bool noteReturnField(Expr* e);
  bool noteIndexReturn(Expr* e);
  void noteReturnCall(Expr* e, int depth);
  void noteValueReturn(Expr* e, const val& v);
  void noteReturnedPath(Expr* e);
  // The package function or structure method a call names; null for imported and interface calls.
  Fn* summaryFn(Expr* call) const;
  // The argument as written whose memory the call's result is; null when none.
  Expr* returnedArg(Expr* call);

  // ---- lifetimes.cpp: lives, places and the types that refer to memory ----
  // The block depth at which a life ends; 0 for a life without an entry.
  int lifeEnd(int life) const;
  void tag(const std::string& name, int life, int aref);
  void ownParam(int i, const std::string& name, const Type* t);
  // The package structure a plain type names, template instances included; null when none.
  const Struct* structNamed(const typ& t) const;
  bool refers(const typ& t) const;
  bool structRefers(const typ& t, std::set<std::string>& seen) const;
  bool fieldRefers(std::set<std::string>& seen, const typ& t) const;
  bool diesBefore(int slot, const val& v) const;
  // The "ne sort pas" key of a slice, map or interface kind, "de l'appel" for the frame.
  std::string kindMsg(const typ& t, bool call) const;
  bool held(Pos pos, const val& v);
  bool fromMe(Expr* e) const;
  std::optional<std::string> recvField(Expr* e) const;
  bool pointerParam(const std::string& name) const;
  int paramIndex(const std::string& name) const;
  bool recvOnly(Expr* e) const;
  std::optional<typ> valueType(Expr* e) const;
  bool hasPtrSeen(const std::string& name, std::set<std::string>& seen) const;
  bool hasIfaceSeen(const std::string& name, std::set<std::string>& seen) const;
  bool hasPtr(const typ& t) const;
  bool hasIface(const typ& t) const;
  struct pointee {
    int life = 0;
    int aref = arefNone;
    bool local = false;
  };
  // ---- binds.cpp: pointer binds and the place an address designates ----
  void copyBind(const std::string& dst, Expr* src);
  bool noteReturnedAddr(const std::string& dst, Expr* call, Expr* found, Pos pos, const val& v);
  bool inlineFieldAddr(Select* s, const typ& t) const;
  std::optional<std::string> writeRoot(Expr* target) const;
  std::optional<pointee> aliasParamLife(const std::string& name) const;
  pointee pointAtFollow(Expr* e, int depth, const val& v);
  std::optional<pointee> pointAtCall(Expr* e, int depth, const val& v);

  // ---- the ownership, lifetime, arena, thread and port rules ----
  void bindGuard(const std::string& name);
  void noteChanParam(const std::string& name, const Type* t);
  void noteChanValue(const std::string& name, const Type* t);
  void noteFinalMoves();
  // A way out of the body (a return, an or return): joins the parameter slots it leaves moved.
  void noteExit();
  // The moved or maybe moved slots of parameters in the current state, with whether a re-point
  // made them another parameter's memory.
  struct movedSlot {
    int param;
    std::string path;
    guardState state;
    bool superseded;
  };
  std::vector<movedSlot> movedParamSlots();
  // noteExit with the moved slots of the current state already found.
  void noteExit(const std::vector<movedSlot>& moved);
  void noteOpens();
  void noteGuardLive();
  void noteRetargets();
  void applySinks(Pos pos, Fn* fn, Expr* recv, const std::vector<Expr*>& args,
                  const std::vector<val>& argVals);
  void recordSinkUse(Fn* callee, Expr* recv, const std::vector<Expr*>& args);
  void noteSink(const std::string& name, int from);
  void noteValueSink(Expr* target, const val& v);
  void noteStructSink(Expr* target, Expr* e, const val& v);
  struct lifeRef {
    int life = 0;
    int aref = arefNone;
    bool ok = false;
  };
  lifeRef bindEscape(const std::string& path) const;
  std::optional<int> flowOf(Expr* e) const;
  bool ifaceStays(Expr* target) const;
  void noteAddr(const std::string& dst, const std::string& root, const std::string& slot, Pos pos,
                const val& v);
  void trackPtr(Pos pos, const std::string& dst, Expr* e, const val& v);
  void bindRecvPtr(const std::string& dst, Expr* e);
  void copyStructBinds(const std::string& dst, const std::string& src);
  void noteFlow(const std::string& dst, Expr* e, const typ& t);
  void markWrite(Expr* target, Pos pos);
  void holdPtr(Pos pos, Expr* target, Expr* e, const val& v);
  bool holdStruct(Pos pos, Expr* target, Expr* e, const val& v);
  bool paramStill(const std::string& name, const typ& t) const;
  bool ifaceLeave(Pos pos, const val& v);
  void noteReturn(Expr* e, const val& v);

  // ---- ports.cpp, portpath.cpp, ports_walk.cpp, ports_use.cpp: channel ports ----
  bool hasPort(const typ& t);
  typ fieldTyp(const typ& structType, const Type* field);
  std::optional<std::string> lookupOwner(const std::string& path) const;
  std::string sourceOwner(Expr* e);
  std::string chanOwner(Expr* e) const;
  void putOwner(const std::string& path, const std::string& tag);
  void noteOwner(Pos pos, const std::string& path, const std::string& tag);
  void mergeOwner(Pos pos, const std::string& path, const std::string& tag);
  void markKeptOwner(const std::string& owner);
  void noteKeptLink(const std::string& tag, bool viaPtr);
  bool badLink(Pos pos, const std::string& tag, bool viaPtr, int depth);
  // The depth and pointer flag of a port expression's key: (0, true) without one.
  std::pair<int, bool> portPlace(Expr* e);
  std::pair<bool, int> placeOfPath(const std::string& path) const;
  std::optional<int> portSlot(const std::string& name) const;
  bool paramRoot(const std::string& path) const;
  typ exprTyp(Expr* e) const;
  // Visits the owner tag of every port held by the value of e.
  void eachPort(Expr* e, const std::function<void(const std::string&)>& visit, const typ& t);
  void carryPorts(Pos pos, Expr* dst, Expr* src, const typ& t);
  bool assignPort(Assign* a, Expr* src, const typ& tv, const val& v);
  bool portLeave(Pos pos, Expr* e, const typ& t);
  void moveLinked(Pos pos, Expr* e, int depth, bool viaPtr, const std::string& name);
  // A channel or guard sent over a channel or port: no port linked to it may stay behind.
  void moveSent(Pos pos, Expr* e);
  // An assignment that frees the channel its target holds while ports are linked to it.
  bool releasesLinked(Pos pos, Expr* target);
  void portArgs(Pos pos, Fn* fn, Expr* recv, const std::vector<Expr*>& args);
  void portIface(Pos pos, Expr* recv, const std::vector<Expr*>& args);
  void passPort(Pos pos, Expr* e, bool keep);
  void passPointee(Pos pos, Fn* fn, Expr* e, const Type* param, const std::vector<Expr*>& others);
  void passThread(Pos pos, Expr* e);
  bool portLinked(Expr* e);
  std::pair<int, bool> chanPlace(Expr* e);
  void portSend(Pos pos, Expr* ch, Expr* v, const typ& t);
  bool sendValue(Expr*& arg, const val& a, const typ& elem, Pos pos, Expr* recv);
  void keepPort(Pos pos, const std::string& tag);
  void pinPortDefer(Expr* e);
  val portMeth(MethCall* mc, bool wantValue, const val& recv);

  // ---- stmt.cpp: declarations with := ----
  void let(Let* s);

  // ---- stmt_loop.cpp: loops and select ----
  void forIn(ForIn* s);
  bool forCond(ForStmt* s);
  bool selectStmt(SelectStmt* s);
  bool selectArm(SelectArm* arm);

  // ---- stmt_ret.cpp: return statements ----
  void ret(Return* s);

  // ---- the ownership hooks the statement checks call ----
  void letType(Let* let, bool clash, Type* t, Pos pos);
  void letPointer(Let* let, bool clash, Type* t);
  Type* exprAsType(Expr* e);
  bool pointerZero(const Type* t) const;
  void markChanEmpty(const std::string& name, const typ& t);
  bool looseTemp(Pos pos, const val& v);
  std::optional<std::string> valueCopyRootDepth(Expr* e, int depth);
  std::optional<std::string> valueCopyRootDepth(Expr* e, Fn* fn, int depth);
  void retargetStruct(const std::string& dst, const std::string& src, const typ& t);
  void noteCopiedZero(const std::string& dst, const std::string& src, const typ& t);
  void noteValueFrom(const std::string& dst, const std::string& src, const typ& t);
  void dropNilReseat(const std::string& dst, const std::string& src, const typ& t);
  void publishFields(const std::string& dst, const std::string& src, std::set<std::string>& visited,
                     int depth, const typ& t);
  // A channel slot under a stored value that holds a caller's channel: its sub-path and source.
  struct useCarry {
    std::string sub;
    std::string source;
  };
  std::vector<useCarry> snapshotUses(const std::string& src, const typ& t);
  std::vector<chanOrigin> chanOrigins(Expr* e);
  void carryChanFields(const std::string& dst, const std::string& src, const typ& t);
  void aliasAggregate(const std::string& name, Expr* e, const typ& t);
  void bindLitElems(const std::string& name, Expr* e);
  void bindLitZeros(const std::string& name, Expr* e);
  bool dropsChan(const typ& t) const;
  void releaseTarget(Expr* target, Pos pos);
  // ---- pointers.cpp: channel reachability, incoming marks, untraced dereferences ----
  bool structHasChan(const std::string& name, std::set<std::string>& seen) const;
  bool reachesChan(const typ& t) const;
  bool structReachesChan(const std::string& name, std::set<std::string>& seen) const;
  // The memo entry for a structure's channel facts, or null when the memo cannot be trusted now.
  uint8_t* chanFact(const std::string& name) const;
  void markIncomingPath(const std::string& path);
  void markIncoming(const std::string& path, const typ& t);
  void markPtrIncoming(const std::string& path, std::set<std::string>* visited, const typ& t);
  bool untracedDeref(Expr* e);
  bool untracedPointee(Expr* r);
  // The receiver (-1) or the first parameter of that name that has a pointer type.
  std::optional<int> ptrParam(const std::string& name) const;
  // ---- aliases.cpp: re-points, element paths of collection parameters, element aliases ----
  std::optional<int> aggregateParam(const std::string& name) const;
  bool ptrElemCarrier(const typ& t) const;
  bool indexBound(const std::string& path) const;
  // The element key of a path and the rest after it.
  std::optional<std::pair<std::string, std::string>> elemKey(const std::string& path) const;
  // The element slots a collection's element key is bound through, at most eight.
  std::vector<std::string> aggregateHeaders(const std::string& key) const;
  void copyBindPath(const std::string& dst, const std::string& src);
  void bindElemSlot(const std::string& key, const std::string& target);
  std::string canonIndex(const std::string& slot) const;
  std::string notePtrFrom(const std::string& key, const std::string& src);
  void publishPointee(const std::string& key, const std::string& src, const typ& t);
  void noteNilPointeeValue(const std::string& key, const std::string& src, const typ& t);
  void reseatListed(const std::string& slot, const std::string& key);
  void clearIncomingExpr(Expr* e);
  bool hasPortSeen(const typ& t, std::set<std::string>& seen);
  static bool plainField(const Type* f);
  // The storage path of a place, whether it goes through a pointer, its root's depth.
  struct portRef {
    std::string path;
    bool viaPtr = false;
    int depth = 0;
  };
  std::optional<portRef> portKey(Expr* e);
  // Where an assignment moves its value: the destination's depth and path.
  struct moveTo {
    int depth = 0;
    std::string path;
  };
  std::optional<moveTo> moveDest(Expr* target);
  void rememberChan(Expr* dst, Expr* src);
  void eachChanField(const std::string& path, const typ& t,
                     const std::function<void(const std::string&)>& fn);
  void clearChanEmpty(Expr* target);
  void noteReplaced(Expr* target, const std::string& src, bool hasSrc, const typ& t);
  bool moveGuard(Pos pos, Expr* e, const val& v);
  void noteIncomingUse(Expr* e);
  void pinLoop(const std::string& path);
  void bindLoopElem(const std::string& name, Expr* seq, const typ& elem);
  std::optional<std::string> indexCanon(const std::string& path);
  // ---- pointers.cpp: value results ----
  // The callee of a call whose by-value result copies an argument (or the receiver), and that
  // argument; the argument is null for a copy of the receiver of a plain call.
  struct valueRes {
    Fn* fn = nullptr;
    Expr* arg = nullptr;
  };
  std::optional<valueRes> valueResult(Expr* e);
  std::optional<valueRes> valueResult(Expr* e, Fn* fn);
  std::optional<std::string> closeBase(Expr* e);
  // ---- lits.cpp: literal locals ----
  std::optional<typ> litTyp(Expr* lit) const;
  bool litCarriesPtr(const typ& t) const;
  void bindNestedLit(const std::string& path, Expr* lit, const typ& t);
  void bindPointerLit(const std::string& path, const std::vector<Expr*>& elems, const typ& t);
  void bindAggregateLit(const std::string& path, const std::vector<Expr*>& elems, const typ& t);
  std::optional<std::string> namedAggregate(Expr* e);
  void markLitStruct(const std::string& path, Expr* lit, const typ& t);
  void publishLitPtr(const std::string& dst, const std::string& src, const typ& t);
  bool aggregateVacant(const std::string& slot, const typ& t);
  bool pointerVacant(const std::string& slot, const typ& t);
  void walkPtrChan(const std::string& path, std::set<std::string>& visited, int depth,
                   const std::function<void(const std::string&)>& fn, const typ& t);
  // ---- nilptr.cpp: nil pointees and value copies ----
  // The pointee type of the pointer slot a path under a value of type t names.
  std::optional<typ> fieldPtrElem(const std::string& path, const typ& t) const;
  // The slot's own type, when it is a pointer to a named type other than a channel.
  std::optional<typ> storedElem(const std::string& path) const;
  void markNilPointee(const std::string& path);
  void noteNilSlot(const std::string& path);
  void recordPointee(const std::string& dst, const std::string& src);
  void replayNil(Expr* recv, const std::vector<Expr*>& args, int i, const std::string& rel);
  void clearPathIncoming(const std::string& path);
  // The parameter (or the receiver, -1) whose value a name is or holds a copy of.
  std::optional<int> valueParamOf(const std::string& name) const;
  bool localAggregate(const std::string& name) const;
  void forgetValueFrom(const std::string& path);
  // Joins of the pointer-source maps that lose re-points: those become alternative sources.
  void keepJoinRetargets(const Map<std::string, ptrSrc>& base, const Map<std::string, ptrSrc>& a,
                         const Map<std::string, ptrSrc>& b);
  void keepArmRetargets(const Map<std::string, ptrSrc>& base, const Map<std::string, ptrSrc>& arm);
  void addAlt(const std::string& path, int from, const std::string& fromPath, bool dropEntry);
  // The chased paths a path may also denote through the other slots a join left its pointers at.
  std::vector<std::string> mayTargets(const std::string& path) const;

  // ---- alts.cpp: alternative sources of pointer slots, applied at a call ----
  bool chanParamUse(const std::string& path);
  void rememberAlt(const std::string& dst, const std::string& src, const typ& t);
  bool chanFieldRel(const std::string& rel, const typ& t) const;
  std::vector<std::string> altFieldsOf(const std::string& path) const;
  void markAltAt(const std::string& path);
  // The path lies under a published slot or under a slot re-pointed in this body.
  bool underAlt(const std::string& path) const;
  bool srcPrefixed(const std::string& path) const;
  std::vector<chanOrigin> moveOrigins(const std::string& path);
  std::string originSlot(const chanOrigin& o) const;
  void markOriginSpent(const chanOrigin& o);
  typ paramTyp(const Fn* callee, int param) const;
  bool pointeeDead(const std::string& path, const typ& t);
  void sealPointee(const std::string& path, bool dead, bool allDrop, const typ& t);
  std::vector<std::string> elemAliases(const std::string& path) const;
  void spreadElem(const std::string& path, const std::vector<std::string>& srcs, bool dead, bool allDrop,
                  const typ& t);
  void mergeFields(const std::string& dst, const std::string& src, std::set<std::string>& visited, int depth,
                   const typ& t);
  // Origins or guard states are recorded under the path.
  bool knownUnder(const std::string& path) const;
  void mergeChanFrom(const std::string& path, const std::vector<chanOrigin>& list);
  void forwardAlt(const std::string& dst, const std::string& src, bool dropEntry);
  void applyAlts(Fn* callee, Expr* recv, const std::vector<Expr*>& args);

  // ---- replay.cpp: a callee's summary replayed at a call ----
  // The receiver for -1, the argument of that index, else null.
  Expr* argExpr(int param, Expr* recv, const std::vector<Expr*>& args) const;
  bool byValueParam(const Fn* callee, int param) const;
  std::optional<std::string> closeArgPath(Pos pos, int param, const std::string& path, Expr* recv,
                                          const std::vector<Expr*>& args);
  bool slotDead(const std::string& path) const;
  void reseatAlias(const std::string& path);
  void applyOneRetarget(Pos pos, Expr* recv, const std::vector<Expr*>& args, bool clearInc, int param,
                        const std::string& path, int from, const std::string& fromPath, bool record);
  // What a callee's use of a channel meets in the caller's slot.
  struct useMark {
    bool frozen = false;
    bool dead = false;
  };
  std::vector<useMark> useMarks(Fn* callee, const std::vector<ChanUse>& uses, Expr* recv,
                                const std::vector<Expr*>& args);
  void useCalls(Pos pos, Fn* callee, Expr* recv, const std::vector<Expr*>& args,
                const std::vector<useMark>& before);
  bool definitePointee(const Fn* callee, size_t i, const ChanOp& e) const;
  bool moveHitsNil(const Fn* callee, Expr* recv, const std::vector<Expr*>& args, size_t i, const ChanOp& e,
                   const std::string& c);
  bool yieldsEmpty(const Fn* callee, int param, const std::string& path, const std::string& c) const;
  bool replayMove(Pos pos, Fn* callee, Expr* recv, const std::vector<Expr*>& args, const ChanOp& e, size_t i,
                  std::set<std::string>& seen, Map<std::string, bool>& wasLive);
  // The caller's log holds this slot's move, with no re-point of its parameter after it.
  bool loggedMove(const std::string& path);
  bool replayMoves(Pos pos, Fn* callee, Expr* recv, const std::vector<Expr*>& args);
  bool replayOpens(Pos pos, Fn* callee, Expr* recv, const std::vector<Expr*>& args);

  // ---- instances.cpp: C names, grounding and instantiation ----
  bool typeHasParam(const Type* t) const;
  bool argsHaveParam(const std::vector<Type*>& args) const;
  std::string mangleType(const Type* t) const;
  std::string mangleName(const std::string& name, const std::vector<Type*>& args) const;
  void knowCNames();
  bool mangleFreeStruct(const std::string& mangled, const std::string& key, Pos pos);
  bool mangleFreeFn(const std::string& mangled, const std::string& key, Pos pos);
  void stampFile(Type* t);
  void noteArgs(const std::vector<Type*>& args);
  void satisfy(Pos pos, const Type* t, const std::string& bound);
  void meetArg(Pos pos, Type* t, const std::string& bound);
  // Runs f outside template mode.
  void concretely(const std::function<void()>& f);
  void markInstance(Struct* s);
  void instFields(Struct* s, const std::string& path);
  // The instance of a template structure; flag true for a concrete instance, false with the
  // template itself in template mode.
  std::pair<Struct*, bool> instStruct(Pos pos, const std::string& name, const std::vector<Type*>& args);
  // The instance of a template function; flag true for a registered concrete instance.
  std::pair<Fn*, bool> instFunc(Pos pos, Fn* fn, const std::vector<Type*>& targs);
  void cycleNew(Struct* s);
  Type* groundType(Type* t);
  void groundFn(Fn* fn);
  void groundStmts(const std::vector<Stmt*>& list);
  void groundStmt(Stmt* s);
  void groundExpr(Expr* e);
  void groundStructs();
  bool concreteGuard(const Type* t) const;
  void foldedGuard(const Type* t, bool wasGuard);
  void foldConcrete(Type* t);
  void satisfyTemplates();
  void noteGuard(const Type* t, bool second, std::set<const Type*>& seen);
  void guardType(const Type* t, bool second, std::set<const Type*>& seen);
  void guardSig(Fn* fn, bool second, std::set<const Type*>& seen);

  // ---- subst.cpp: copies with type parameters replaced ----
  Type* substType(const Type* t, const Map<std::string, Type*>& env);
  Type* copyType(const Type* t);
  std::vector<Type*> cloneTypes(const std::vector<Type*>& list);
  Fn* substFn(const Fn* fn, const Map<std::string, Type*>& env);
  // A copy of the signature alone, marked as a template: what a call in template mode reads.
  Fn* sigView(const Fn* fn, const Map<std::string, Type*>& env);

  // ---- templates.cpp: template passes ----
  void groundIfaces(const std::vector<File*>& files);
  std::optional<Map<std::string, std::string>> templateParams(Fn* fn);
  void allowSig(Fn* fn, const Map<std::string, std::string>& params);
  void checkTemplates(const std::vector<File*>& files);

  // ---- templates_let.cpp: template let forms, template-mode types, bound methods ----
  void letGeneric(Let* let, bool clash, const std::string& name, const std::vector<Type*>& args, Pos pos);
  // p := *T and p := *S[A]; true when the statement was handled.
  bool letPointerTemplate(Let* let, bool clash, Type* t);
  // A type parameter, S[A] read as an index, S[A, B], or a type put in place of a parameter.
  Type* exprAsTemplateType(Expr* e);
  // Whether *t may be declared, when templates decide it.
  std::optional<bool> pointerZeroTemplate(const Type* t) const;
  std::optional<Error> abstractKeys(const std::string& path, const Type* t);
  // A template structure applied to as many arguments as it has parameters: parameter -> argument.
  std::optional<Map<std::string, Type*>> typeEnv(const typ& t);
  val paramMeth(MethCall* mc, bool wantValue, const typ& recv);

  // ---- threads.cpp: defer and thread statements ----
  void deferStmt(DeferStmt* s);
  void threadStmt(ThreadStmt* s);
  // A deferred call uses the channel e designates, from the current depth on.
  // The rule for one argument (or the receiver) of a thread call against its parameter's type.
  void threadArg(Expr* e, const Type* t);
  bool freezeInSharedOpen(Expr* e);
  void borrowChan(Expr* e, Pos pos);
  bool borrowLive(const std::string& path) const;
  bool keyLive(const Map<std::string, int>& counts, const std::string& path, const std::string& prefix) const;

  // ---- types.cpp: type helpers bound to the package tables ----
  std::optional<Error> checkValueType(Type* t);
  bool isStruct(const typ& t) const;
  bool isGuard(const typ& t) const;
  bool isParam(const typ& t) const;
};

// ---- body.cpp: the pool of hand-built trees ----

// Where nodes go for hand-built trees that have no pool of their own: it lives as long as the
// process. Loaded files always bring their pool.
Pool* fallbackPool();

// ---- decl.cpp: declaration checks ----

// The package's top-level names taken so far: views of the declarations' names. Looked up,
// never walked.
using takenNames = nameSet;
bool take(Errors& errs, const std::string& path, const std::string& name, Pos pos, takenNames& names);
bool rejectMe(Errors& errs, const std::string& path, const std::string& name, Pos pos, takenNames& names);
Errors checkIface(const std::string& path, const Iface* in);
Errors checkSig(const std::string& path, Fn* fn, const StructMap& structs, const IfaceMap& ifaces);
// Whether an extern signature uses only C-passable types; where the first offender is.
bool externAt(const Fn* fn, Pos& at);
Errors checkFields(const std::string& path, Struct* s, const StructMap& structs, const IfaceMap& ifaces);
void checkCycles(Errors& errs, const StructMap& structs, const DeclFiles& declFile);

// ---- flow_join.cpp: joins of the flow maps at branches and loops ----

// Pure set operations of the if/else and loop joins; none changes its arguments.
bool callYieldEmpty(const Expr* e);
GuardMap joinGuard(const GuardMap& a, const GuardMap& b);
Map<std::string, int> joinDeferred(const Map<std::string, int>& a, const Map<std::string, int>& b);
Map<std::string, bool> joinIncoming(const Map<std::string, bool>& a, const Map<std::string, bool>& b);
Map<std::string, std::string> joinOrigin(const Map<std::string, std::string>& a,
                                         const Map<std::string, std::string>& b);
Map<std::string, bool> joinReplaced(const Map<std::string, bool>& p, const Map<std::string, bool>& a,
                                    const Map<std::string, bool>& b);
// Absent when both are absent or empty.
Ref<Map<std::string, std::string>> joinPort(const Ref<Map<std::string, std::string>>& a,
                                            const Ref<Map<std::string, std::string>>& b);
Map<int, bool> joinFrozenSt(const Map<int, bool>& a, const Map<int, bool>& b);
Map<std::string, int> joinStor(const Map<std::string, int>& a, const Map<std::string, int>& b);
// For every path of the joined guard states, the larger stamp of the two sides, kept above 0.
Map<std::string, int> joinStamps(const GuardMap& states, const Map<std::string, int>& a,
                                 const Map<std::string, int>& b);

// ---- freeze_sum.cpp: write flags over calls ----

// One step of the package fixed point for the write flags: what the callee writes through the
// slots of one call, written by fn. True when fn's flags grew.
bool composeWriteUse(Fn* fn, Fn* callee, const std::vector<int>& map);

// ---- pkg.cpp: the package driver ----

// Bounds the summary fixed point; printed in its failure message.
extern const int summaryRounds;

Errors checkPkg(const std::vector<File*>& files, const ImportContext* ic);
Errors dropRepeat(const Errors& errs);

// Test hooks: let unit tests drive the fixed point before real summaries can. Unset in the tool.
struct checkHooks {
  // Replaces composeSinkUse when set.
  std::function<bool(Fn* fn, Fn* callee, const std::vector<int>& map)> compose;
  // Called with the number (from 1) of every body pass as it starts.
  std::function<void(int pass)> onPass;
  // Every later body pass checks every function again, keeping none of the earlier checks.
  bool recheckAll = false;
  // Called for every function a later body pass keeps as its last check left it.
  std::function<void(const Fn* fn)> onKeep;
};
checkHooks& testHooks();

// ---- sinks.cpp: the sinks of the package fixed point ----

// One step of the package fixed point: the callee's sinks seen through one call.
bool composeSinkUse(Fn* fn, Fn* callee, const std::vector<int>& map);

// ---- flow_join.cpp: the joins of the ownership flow ----

// Pointer bindings, pointer sources, origins, held interfaces, the operation log, re-point counts.
Ref<Map<std::string, ptrBind>> joinBinds(const Ref<Map<std::string, ptrBind>>& base,
                                         const Ref<Map<std::string, ptrBind>>& a,
                                         const Ref<Map<std::string, ptrBind>>& b);
Map<std::string, ptrSrc> joinPtr(const Map<std::string, ptrSrc>& base, const Map<std::string, ptrSrc>& a,
                                 const Map<std::string, ptrSrc>& b);
Map<std::string, std::vector<chanOrigin>> joinChanFrom(
    const std::vector<const Map<std::string, std::vector<chanOrigin>>*>& maps);
Map<std::string, ifaceHold> joinIfaceHold(const std::vector<const Map<std::string, ifaceHold>*>& maps);
std::vector<ChanOp> joinOps(const std::vector<ChanOp>& a, const std::vector<ChanOp>& b);
Map<std::string, int> joinReseat(const Map<std::string, int>& base, const Map<std::string, int>& a,
                                 const Map<std::string, int>& b);
// One side of a split for the maybe-bindings: its bindings and its own maybe-bindings.
struct bindSide {
  const Map<std::string, ptrBind>* binds = nullptr;
  const Map<std::string, mayBind>* may = nullptr;
};
// Every slot some side left a pointer path at, beside the joined binding.
Map<std::string, mayBind> joinMayBinds(const std::vector<bindSide>& sides,
                                       const Map<std::string, ptrBind>* joined);
// A re-point entry of the log covers a move entry: same parameter, the move's slot at or under it.
bool opCovers(const ChanOp& repoint, const ChanOp& move);

// ---- templates.cpp: template declarations ----

// The type, or its element or key, still carries type arguments (a chan's own does not count).
bool typeHasArgs(const Type* t);
// The text refusing a method's receiver of a template structure, empty when it is right.
std::string templateRecv(const Fn* fn, const StructMap& structs, Pos& at);

Errors checkTemplateFields(const std::string& path, Struct* s, const StructMap& structs,
                           const IfaceMap& ifaces);
// checkType where type parameters may stand for types; tparams maps each to its bound.
std::optional<Error> allowType(const std::string& path, Type* t, bool param,
                               const Map<std::string, std::string>& tparams, const StructMap& structs,
                               const IfaceMap& ifaces);
// A type parameter passed on to a template that requires bound.
Errors meetBound(const std::string& path, Pos pos, const Type* arg, const std::string& bound,
                 const Map<std::string, std::string>& tparams, const IfaceMap& ifaces);

// ---- types.cpp: the checker's type value and written types ----

// A tail of "[]" steps, then optionally "." fields without another "[".
bool indexTail(const std::string& tail);
// A plain head followed by an element tail.
bool keepIndexPath(const std::string& path);
typ typOf(const Type* t);
bool same(const typ& a, const typ& b);
bool sameArgs(const std::vector<typ>& a, const std::vector<typ>& b);
// A slice of e, a map from k to e, a plain name.
typ sliceOf(const typ& e);
typ mapOf(const typ& k, const typ& e);
// In line: most names are literals, whose length is then known where the name is copied.
inline typ named(std::string_view name) { return typ(name); }

// The text of a written type and the key of a template application (Pair[int, u8]).
std::string typeText(const Type* t);
std::string typeKey(const std::string& name, const std::vector<Type*>& args);
// The count message for n type arguments ("%s attend 1 type" / "%s attend %d types").
std::string attendMsg(const std::string& name, size_t n);

// Whether a written type is valid where it is written; one error at most. Sets t->Iface when
// t names an interface.
std::optional<Error> checkType(const std::string& path, Type* t, bool param, const StructMap& structs,
                               const IfaceMap& ifaces);
std::optional<Error> checkChan(const std::string& path, Type* t, const StructMap& structs,
                               const IfaceMap& ifaces);
std::optional<Error> checkPortType(const std::string& path, Type* t, const StructMap& structs,
                                   const IfaceMap& ifaces);
bool chanElemOK(const Type* t, const StructMap& structs, std::set<std::string>& seen);

// Guard type tests on written types and on checker types.
bool chanTyp(const typ& t);  // chan[T] held by value
bool portTyp(const typ& t);  // entree[T] or sortie[T] held by value
// A call's result, seen through selections, dereferences, address-ofs and or return.
bool callRoot(const Expr* e);
// e stripped of selections, dereferences, address-ofs and indexes.
Expr* portBase(Expr* e);
bool isGuardTyp(const typ& t, const StructMap& structs);
// Completes Guard and Arena on every structure, to a fixed point.
void markGuards(const StructMap& structs);

// The reserved type names: no declaration, parameter or local may bear one.
bool reserved(const std::string& name);
// A written type's name that may be a structure's: no structure bears an empty or a reserved name.
inline bool mayNameStruct(const Type* t) { return !t->Name.empty() && !reserved(t->Name); }

}  // namespace kiv::kv
