// The syntax tree's pool, node positions and the export rule.
#include "kv/syntax/ast.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>

#include "kv/alloc.h"

namespace kiv::kv {

Pool::~Pool() {
  for (Run* last : runs_)
    for (Run* r = last; r; r = r->prev) r->destroy(r->at(0, 0), r->n);
  for (const Block& b : blocks_) munmap(b.at, b.size);
}

namespace {
std::atomic<size_t> nextSlot{0};
}

size_t Pool::newSlot() { return nextSlot++; }

size_t Pool::slots() { return nextSlot.load(); }

Pool::Run* Pool::newRun(Run* prev, size_t size, void (*destroy)(void*, uint32_t)) {
  // Runs grow from 8 objects to about 4 KiB: a type made seldom wastes little, and neither
  // do the last runs of the pools of files parsed side by side.
  size_t most = std::max<size_t>(8, (size_t{4} << 10) / size);
  uint32_t cap = static_cast<uint32_t>(prev ? std::min<size_t>(size_t{prev->cap} * 2, most) : 8);
  auto* r = static_cast<Run*>(carve(sizeof(Run) + cap * size));
  r->prev = prev;
  r->destroy = destroy;
  r->n = 0;
  r->cap = cap;
  return r;
}

void Pool::refill(size_t n) {
  // The ends of adopted blocks first: their pages are mapped already.
  for (size_t i = 0; i < rooms_.size(); i++)
    if (rooms_[i].size >= n) {
      next_ = static_cast<char*>(rooms_[i].at);
      end_ = next_ + rooms_[i].size;
      rooms_.erase(rooms_.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  // Blocks double from 16 KiB to 2 MiB: a small load stays small, a large one asks seldom.
  // Their pages are mapped at once: taking a fault for each fresh page costs more than
  // filling it.
  constexpr size_t huge = heap::hugePage;
  blockSize_ = blockSize_ == 0 ? size_t{16} << 10 : std::min(blockSize_ * 2, huge);
  size_t size = std::max(blockSize_, n);
  void* p;
  if (size >= huge) {
    // Whole huge pages: one fresh 2 MiB page costs about what a handful of small ones do.
    size = (size + huge - 1) & ~(huge - 1);
    p = heap::mapHuge(size);
    if (!p) throw std::bad_alloc();
  } else {
    p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
  }
  next_ = static_cast<char*>(p);
  end_ = next_ + size;
  blocks_.push_back(Block{p, size});
}

void Pool::expect(uintmax_t bytes) {
  if (bytes >= hugeFrom) blockSize_ = heap::hugePage;
}

void Pool::adopt(Pool& child) {
  if (runs_.size() < child.runs_.size()) runs_.resize(child.runs_.size());
  for (size_t k = 0; k < child.runs_.size(); k++) {
    Run* last = std::exchange(child.runs_[k], nullptr);
    if (!last) continue;
    // The child's runs go on top of ours: teardown walks every chain whole.
    Run* first = last;
    while (first->prev) first = first->prev;
    first->prev = runs_[k];
    runs_[k] = last;
  }
  blocks_.insert(blocks_.end(), child.blocks_.begin(), child.blocks_.end());
  child.blocks_.clear();
  rooms_.insert(rooms_.end(), child.rooms_.begin(), child.rooms_.end());
  child.rooms_.clear();
  // Its pages stay mapped: given back, they would split the huge page they end, and what is
  // later made there, the checker's own nodes, would be read through small pages (a check of
  // files parsed side by side took about a tenth longer). The price is the rooms the checker
  // never fills, a few MiB at most.
  if (child.next_ != child.end_)
    rooms_.push_back(Block{child.next_, static_cast<size_t>(child.end_ - child.next_)});
  child.next_ = child.end_ = nullptr;
  blockSize_ = std::max(blockSize_, child.blockSize_);
  count_ += std::exchange(child.count_, 0);
}

// A word not in the table yet. Once pools share words, every word is made in the shards and
// the tables of the pools keep the ones each asked for.
const std::string* Pool::addWord(std::string_view s, uint32_t hash) {
  Word& w = words_.slot(s, hash);
  if (into_)
    w.s = into_->sharedWord(s, hash);
  else if (shards_)
    w.s = sharedWord(s, hash);
  else
    w.s = &wordStore_.emplace_back(s);
  w.hash = hash;
  w.size = static_cast<uint32_t>(s.size());
  words_.n++;
  return w.s;
}

const std::string* Pool::sharedWord(std::string_view s, uint32_t hash) {
  Shard& sh = shards_[hash >> (32 - shardBits)];
  std::lock_guard<heap::spin> hold(sh.mu);
  Word& w = sh.words.slot(s, hash);
  if (w.s) return w.s;
  w = Word{&sh.store.emplace_back(s), hash, static_cast<uint32_t>(s.size())};
  sh.words.n++;
  return w.s;
}

namespace {

// The slots of a table that holds n words below its limit.
size_t slotsFor(size_t n) {
  size_t slots = 256;
  while (slots * 7 / 10 < n + 1) slots *= 2;
  return slots;
}

}  // namespace

void Pool::Words::reserve(size_t want) {
  if (n == 0 && slotsFor(want) > slots.size()) slots.resize(slotsFor(want));
}

Pool::Pool(Pool& into) : runs_(slots()), into_(into.into_ ? into.into_ : &into) {
  into_->shareWords(0);
  if (into_->sideWords_) words_.reserve(into_->sideWords_);
}

void Pool::shareWords(size_t expect, size_t sides) {
  if (shards_) return;
  constexpr size_t shards = size_t{1} << shardBits;
  shards_ = std::make_unique<Shard[]>(shards);
  sideWords_ = expect / std::max<size_t>(sides, 1);
  // Each table at its size for the words expected, for the reason the sides' are.
  for (size_t k = 0; k < shards; k++) shards_[k].words.reserve(expect / shards);
  // The words made so far stay where they are: only the shards are asked from here on.
  for (const Word& w : words_.slots)
    if (w.s) {
      Words& t = shards_[w.hash >> (32 - shardBits)].words;
      t.slot(*w.s, w.hash) = w;
      t.n++;
    }
}

std::vector<std::unique_ptr<Pool>> Pool::sides(uintmax_t bytes, size_t n) {
  shareWords(wordsIn(bytes), n);
  std::vector<std::unique_ptr<Pool>> out;
  for (size_t k = 0; k < n; k++) {
    out.push_back(std::make_unique<Pool>(*this));
    out.back()->expect(treeOf(bytes / std::max<size_t>(n, 1)));
  }
  return out;
}

Pool::Word& Pool::Words::slot(std::string_view s, uint32_t hash) {
  // Up to 70% full: nearly every look-up finds a word made before, in a probe or two, and a
  // table kept half empty would be the largest record of a load after the nodes.
  if (n * 10 >= slots.size() * 7) grow();
  return slots[probe(s, hash)];
}

void Pool::Words::grow() {
  std::vector<Word> old(std::max<size_t>(256, slots.size() * 2));
  old.swap(slots);
  size_t mask = slots.size() - 1;
  for (const Word& w : old) {
    if (!w.s) continue;
    size_t i = w.hash & mask;
    while (slots[i].s) i = (i + 1) & mask;
    slots[i] = w;
  }
}

Pos exprPos(const Expr* e) {
  if (!e) return Pos{};
  switch (e->K) {
    case ExprKind::NilLit: return e->as<NilLit>()->Pos;
    case ExprKind::IntLit: return e->as<IntLit>()->Pos;
    case ExprKind::BoolLit: return e->as<BoolLit>()->Pos;
    case ExprKind::StrLit: return e->as<StrLit>()->Pos;
    case ExprKind::Name: return e->as<Name>()->Pos;
    case ExprKind::Binary: return e->as<Binary>()->Pos;
    case ExprKind::Unary: return e->as<Unary>()->Pos;
    case ExprKind::Call: return e->as<Call>()->Pos;
    case ExprKind::MethCall: return e->as<MethCall>()->Pos;
    case ExprKind::Select: return e->as<Select>()->Pos;
    case ExprKind::Index: return e->as<Index>()->Pos;
    case ExprKind::SliceExpr: return e->as<SliceExpr>()->Pos;
    case ExprKind::SliceLit: return e->as<SliceLit>()->Pos;
    case ExprKind::MapLit: return e->as<MapLit>()->Pos;
    case ExprKind::Addr: return e->as<Addr>()->Pos;
    case ExprKind::Deref: return e->as<Deref>()->Pos;
    case ExprKind::Box: return e->as<Box>()->Pos;
    case ExprKind::Convert: return e->as<Convert>()->Pos;
    case ExprKind::Zero: return e->as<Zero>()->Pos;
    case ExprKind::OrReturn: return e->as<OrReturn>()->Pos;
    // These carry a position, but messages about them have none.
    case ExprKind::TypeUse:
    case ExprKind::TypeApp:
    case ExprKind::Freezed:
    case ExprKind::ChanOpen: return Pos{};
  }
  return Pos{};
}

Pos stmtPos(const Stmt* s) {
  if (!s) return Pos{};
  switch (s->K) {
    case StmtKind::Let: return s->as<Let>()->Pos;
    case StmtKind::Assign: return s->as<Assign>()->Pos;
    case StmtKind::Return: return s->as<Return>()->Pos;
    case StmtKind::IfStmt: return s->as<IfStmt>()->Pos;
    case StmtKind::ForStmt: return s->as<ForStmt>()->Pos;
    case StmtKind::ForIn: return s->as<ForIn>()->Pos;
    case StmtKind::ArenaStmt: return s->as<ArenaStmt>()->Pos;
    case StmtKind::ThreadStmt: return s->as<ThreadStmt>()->Pos;
    case StmtKind::DeferStmt: return s->as<DeferStmt>()->Pos;
    case StmtKind::ExprStmt: return s->as<ExprStmt>()->Pos;
    case StmtKind::SelectStmt: return s->as<SelectStmt>()->Pos;
  }
  return Pos{};
}

bool IsExported(std::string_view name) { return !name.empty() && name[0] >= 'A' && name[0] <= 'Z'; }

}  // namespace kiv::kv
