// The syntax tree's pool, node positions and the export rule.
#include "kv/syntax/ast.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <new>

namespace kiv::kv {

Pool::~Pool() {
  for (Kept& k : kept_)
    for (Chunk* c = k.last; c; c = c->next)
      for (uint32_t i = c->n; i-- > 0;) k.run(c->at()[i]);
  for (const Block& b : blocks_) munmap(b.at, b.size);
}

size_t Pool::newSlot() {
  static std::atomic<size_t> next{0};
  return next++;
}

void Pool::keepSlow(size_t slot, void (*run)(void*), void* p) {
  if (slot >= kept_.size()) kept_.resize(slot + 1);
  Kept& k = kept_[slot];
  k.run = run;
  // Chunks grow from 16 pointers to 4096, as blocks do.
  uint32_t cap = k.last ? std::min<uint32_t>(k.last->cap * 2, 4096) : 16;
  auto* c = static_cast<Chunk*>(carve(sizeof(Chunk) + cap * sizeof(void*)));
  c->next = k.last;
  c->n = 0;
  c->cap = cap;
  k.last = c;
  c->at()[c->n++] = p;
}

void Pool::refill(size_t n) {
  // Blocks double from 16 KiB to 1 MiB: a small load stays small, a large one asks seldom.
  // Their pages are mapped at once: taking a fault for each fresh page costs more than
  // filling it.
  blockSize_ = blockSize_ == 0 ? size_t{16} << 10 : std::min(blockSize_ * 2, size_t{1} << 20);
  size_t size = std::max(blockSize_, n);
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  next_ = static_cast<char*>(p);
  end_ = next_ + size;
  blocks_.push_back(Block{p, size});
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
