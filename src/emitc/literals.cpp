// Storage of slice and map literals: one array per site, or one block per evaluation in loops.
#include "emitc/emitter.h"

namespace kiv::emitc {

namespace {

// Finds the literals and boxes that a loop evaluates more than once and whose value can outlive the
// turn that made it. A literal read on the spot (the sequence of a for-in, the indexed
// operand when no address of the element is taken, the argument of len) cannot be kept, so
// it keeps the one array of its site.
struct loopWalk {
  emitter& e;
  std::set<const kv::Expr*>& out;

  void stmts(const std::vector<kv::Stmt*>& list, bool loop) {
    for (const kv::Stmt* s : list) stmt(s, loop);
  }

  void stmt(const kv::Stmt* s, bool loop) {
    if (!s) return;
    switch (s->K) {
      case kv::StmtKind::Let: expr(s->as<kv::Let>()->X, loop, false, false); return;
      case kv::StmtKind::Assign:
        expr(s->as<kv::Assign>()->Target, loop, false, false);
        expr(s->as<kv::Assign>()->X, loop, false, false);
        return;
      case kv::StmtKind::Return: expr(s->as<kv::Return>()->X, loop, false, false); return;
      case kv::StmtKind::IfStmt: {
        const kv::IfStmt* i = s->as<kv::IfStmt>();
        expr(i->Cond, loop, false, false);
        stmts(i->Then, loop);
        stmts(i->Else, loop);
        return;
      }
      case kv::StmtKind::ForStmt:
        expr(s->as<kv::ForStmt>()->Cond, true, false, false);
        stmts(s->as<kv::ForStmt>()->Body, true);
        return;
      case kv::StmtKind::ForIn:
        // The sequence is evaluated once per run of the loop, in the turn of an outer one.
        expr(s->as<kv::ForIn>()->Seq, loop, true, false);
        stmts(s->as<kv::ForIn>()->Body, true);
        return;
      case kv::StmtKind::ArenaStmt: stmts(s->as<kv::ArenaStmt>()->Body, loop); return;
      case kv::StmtKind::ThreadStmt: expr(s->as<kv::ThreadStmt>()->Call, loop, false, false); return;
      case kv::StmtKind::DeferStmt: expr(s->as<kv::DeferStmt>()->Call, loop, false, false); return;
      case kv::StmtKind::ExprStmt: expr(s->as<kv::ExprStmt>()->X, loop, false, false); return;
      case kv::StmtKind::SelectStmt:
        for (const kv::SelectArm* a : s->as<kv::SelectStmt>()->Arms) {
          expr(a->Chan, loop, false, false);
          expr(a->Val, loop, false, false);
          stmts(a->Body, loop);
        }
        return;
    }
  }

  void all(const std::vector<kv::Expr*>& es, bool loop) {
    for (const kv::Expr* x : es) expr(x, loop, false, false);
  }

  // transient: the value is used up where it stands; addr: an address inside it is taken.
  void expr(const kv::Expr* x, bool loop, bool transient, bool addr) {
    // The left operand of an operator is walked in this frame: a long chain nests to the left.
    for (; x && x->is<kv::Binary>(); x = x->as<kv::Binary>()->L, transient = addr = false)
      expr(x->as<kv::Binary>()->R, loop, false, false);
    if (!x) return;
    switch (x->K) {
      case kv::ExprKind::SliceLit:
        if (loop && !transient && !x->as<kv::SliceLit>()->Elts.empty()) out.insert(x);
        all(x->as<kv::SliceLit>()->Elts, loop);
        return;
      case kv::ExprKind::MapLit:
        if (loop && !transient && !x->as<kv::MapLit>()->Elts.empty()) out.insert(x);
        for (const kv::MapElem& m : x->as<kv::MapLit>()->Elts) {
          expr(m.K, loop, false, false);
          expr(m.V, loop, false, false);
        }
        return;
      case kv::ExprKind::Index:
        expr(x->as<kv::Index>()->X, loop, !addr, addr);
        expr(x->as<kv::Index>()->I, loop, false, false);
        return;
      case kv::ExprKind::Freezed: expr(x->as<kv::Freezed>()->X, loop, transient, addr); return;
      case kv::ExprKind::Addr: expr(x->as<kv::Addr>()->X, loop, false, true); return;
      case kv::ExprKind::Select: {
        const kv::Select* s = x->as<kv::Select>();
        // A field of a value read on the spot is read on the spot too.
        expr(s->X, loop, !s->Ptr && transient, !s->Ptr && addr);
        return;
      }
      case kv::ExprKind::Call: {
        const kv::Call* c = x->as<kv::Call>();
        bool len = e.builtin(c, "len");
        for (const kv::Expr* a : c->Args) expr(a, loop, len, false);
        return;
      }
      case kv::ExprKind::MethCall: {
        const kv::MethCall* m = x->as<kv::MethCall>();
        expr(m->X, loop, false, false);
        expr(m->Recv, loop, false, false);
        all(m->Args, loop);
        return;
      }
      case kv::ExprKind::Unary: expr(x->as<kv::Unary>()->X, loop, false, false); return;
      case kv::ExprKind::SliceExpr: {
        const kv::SliceExpr* s = x->as<kv::SliceExpr>();
        expr(s->X, loop, false, false);
        expr(s->Lo, loop, false, false);
        expr(s->Hi, loop, false, false);
        return;
      }
      case kv::ExprKind::Deref: expr(x->as<kv::Deref>()->X, loop, false, false); return;
      case kv::ExprKind::Box:
        if (loop && !transient) out.insert(x);
        expr(x->as<kv::Box>()->X, loop, false, false);
        return;
      case kv::ExprKind::Convert: expr(x->as<kv::Convert>()->X, loop, false, false); return;
      case kv::ExprKind::OrReturn: expr(x->as<kv::OrReturn>()->X, loop, false, false); return;
      case kv::ExprKind::ChanOpen: expr(x->as<kv::ChanOpen>()->N, loop, false, false); return;
      default: return;
    }
  }
};

}  // namespace

bool emitter::noteLoopLits(const std::vector<kv::Stmt*>& body) {
  loopWalk w{*this, loopLits};
  w.stmts(body, false);
  return !loopLits.empty();
}

// The array that one evaluation of a literal fills. A site outside loops has one array in the
// function's frame. Inside a loop a kept value must not see the next turn's elements, so each
// evaluation takes a fresh block of the function's arena (released when the function ends);
// setup is then the assignment that takes it, to run before the elements are stored.
std::string emitter::litStore(const kv::Expr* lit, const std::string& et, size_t n, kv::Pos pos,
                              std::string& setup) {
  std::string arr = fresh();
  setup.clear();
  if (!loopLits.count(lit) || convArena.empty()) {
    hoist("    " + et + " " + arr + "[" + std::to_string(n) + "];\n");
    return arr;
  }
  hoist("    " + et + " *" + arr + ";\n");
  setup = arr + " = (" + et + " *)kiv_alloc(" + atLit(pos) + ", &" + convArena + ", (size_t)" +
          std::to_string(n) + " * sizeof(" + et + "))";
  return arr;
}

}  // namespace kiv::emitc
