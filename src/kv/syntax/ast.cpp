// The syntax tree's pool, node positions and the export rule.
#include "kv/syntax/ast.h"

#include <algorithm>

namespace kiv::kv {

Pool::~Pool() {
  // Newest first, as the nodes were made.
  for (Dtor* d = dtors_; d; d = d->next) d->run(reinterpret_cast<char*>(d) + sizeof(Dtor));
  for (void* b : blocks_) ::operator delete(b);
}

void Pool::refill(size_t n) {
  // Blocks double from 16 KiB to 1 MiB: a small load stays small, a large one asks seldom.
  blockSize_ = blockSize_ == 0 ? size_t{16} << 10 : std::min(blockSize_ * 2, size_t{1} << 20);
  size_t size = std::max(blockSize_, n);
  next_ = static_cast<char*>(::operator new(size));
  end_ = next_ + size;
  blocks_.push_back(next_);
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
