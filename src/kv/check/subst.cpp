// Copies of written types, statements, expressions and functions with type parameters replaced.
#include "kv/check/checker.h"

namespace kiv::kv {

namespace {

using Subst = Map<std::string, Type*>;

// The copier: every node it gives is new, made in one pool.
struct copier {
  Pool& pool;
  const Subst* env;  // null for a plain deep copy

  // Gives the type that stands in for t, or null when t is to be copied as written. Only a bare
  // name can match: T and *T do, while a type with an element, a key or arguments does not. Ptr is
  // not tested here, since copy handles the pointer itself.
  const Type* param(const Type* t) const {
    if (!env || t->Elem || t->Key || !t->Args.empty()) return nullptr;
    auto it = env->find(t->Name);
    return it == env->end() ? nullptr : it->second;
  }

  // Nested types come through here, so they keep their own file even when the top node was asked
  // for without one.
  Type* type(const Type* t) { return copy(t, true); }

  // The copy of t; its file is left to the caller when withAt is false.
  Type* copy(const Type* t, bool withAt) {
    if (!t) return nullptr;
    if (const Type* arg = param(t)) {
      // The argument is copied with no environment, so names inside it are not replaced again.
      // With T standing for chan[T], a T becomes chan[T] and stops there; the same environment
      // would expand it without end.
      copier plain{pool, nullptr};
      // The argument's top node takes the parameter's file below: its own is not copied.
      Type* c = plain.copy(arg, false);
      if (t->Ptr) {
        // One node holds one pointer flag beside a plain name. For *T, T = int gives int with Ptr
        // set, but T = *int needs a second node: a pointer whose Elem is *int. Slices, maps and
        // types with arguments are wrapped in the same way, so the pointer applies to the whole
        // type.
        if (c->Ptr || c->Elem || c->Key || !c->Args.empty()) {
          Type* p = pool.make<Type>();
          p->Ptr = true;
          p->Elem = c;
          // Once wrapped, the argument is no longer the top node, so it gets its own file back and
          // the wrapper takes the parameter's.
          c->At = arg->At;
          c = p;
        } else {
          c->Ptr = true;
        }
      }
      // Position and file are those of the place where the parameter was written, so a message
      // about the type points into the copied code and not at the argument.
      c->Pos = t->Pos;
      c->At = t->At;
      return c;
    }
    Type* c = pool.make<Type>();
    c->Name = t->Name;
    c->Ptr = t->Ptr;
    c->Iface = t->Iface;
    c->Pos = t->Pos;
    if (withAt) c->At = t->At;
    c->Elem = type(t->Elem);
    c->Key = type(t->Key);
    c->Args.reserve(t->Args.size());
    for (const Type* a : t->Args) c->Args.push_back(type(a));
    return c;
  }

  // Keeps length and order, and a null entry stays null, so indexes into the old list fit the new
  // one.
  std::vector<Type*> types(const std::vector<Type*>& list) {
    std::vector<Type*> out;
    out.reserve(list.size());
    for (const Type* t : list) out.push_back(type(t));
    return out;
  }

  Param* param(const Param* p) {
    if (!p) return nullptr;
    // The struct copy still shares the old Type pointer until the next line replaces it with a
    // copy of its own.
    Param* c = pool.make<Param>(*p);
    c->Type = type(p->Type);
    return c;
  }

  std::vector<Param> params(const std::vector<Param>& list) {
    std::vector<Param> out;
    out.reserve(list.size());
    for (const Param& p : list) {
      Param c = p;
      c.Type = type(p.Type);
      out.push_back(c);
    }
    return out;
  }

  std::vector<Expr*> exprs(const std::vector<Expr*>& list) {
    std::vector<Expr*> out;
    out.reserve(list.size());
    for (Expr* e : list) out.push_back(expr(e));
    return out;
  }

  // Only the position carries over. Each case must copy by name the other fields it wants, so a
  // field added to a node type is absent from copies until its case lists it.
  template <class T>
  T* node(const T* from) {
    T* n = pool.make<T>();
    n->Pos = from->Pos;
    return n;
  }

  // Null gives null, which lets the cases pass optional operands, such as the bounds of a slice
  // expression, without testing them first.
  Expr* expr(Expr* e) {
    if (!e) return nullptr;
    switch (e->K) {
      case ExprKind::NilLit: return node(e->as<NilLit>());
      case ExprKind::IntLit: {
        auto* n = node(e->as<IntLit>());
        n->Val = e->as<IntLit>()->Val;
        return n;
      }
      case ExprKind::StrLit: {
        auto* n = node(e->as<StrLit>());
        n->Val = e->as<StrLit>()->Val;
        return n;
      }
      case ExprKind::BoolLit: {
        auto* n = node(e->as<BoolLit>());
        n->Val = e->as<BoolLit>()->Val;
        return n;
      }
      case ExprKind::Name: {
        auto* s = e->as<Name>();
        if (env) {
          // The result is a TypeUse because checker::exprAsType can read that node back as a type.
          // With T = int, the expression chan[T] becomes an Index over chan and a TypeUse of int,
          // from which exprAsType builds chan[int]. The plain copier keeps the argument's own
          // names from being replaced, as in copy.
          if (auto it = env->find(s->Name); it != env->end()) {
            // A type parameter used as a value: the type it stands for.
            auto* u = pool.make<TypeUse>();
            copier plain{pool, nullptr};
            u->Type = plain.type(it->second);
            u->Pos = s->Pos;
            return u;
          }
        }
        // The whole node is copied here, then its Type is replaced, so the two trees share no type
        // node.
        auto* n = pool.make<Name>(*s);
        n->Type = type(s->Type);
        return n;
      }
      case ExprKind::Binary: {
        auto* s = e->as<Binary>();
        auto* n = node(s);
        n->Op = s->Op;
        n->L = expr(s->L);
        n->R = expr(s->R);
        return n;
      }
      case ExprKind::Unary: {
        auto* s = e->as<Unary>();
        auto* n = node(s);
        n->Op = s->Op;
        n->X = expr(s->X);
        return n;
      }
      case ExprKind::Call: {
        auto* s = e->as<Call>();
        auto* n = node(s);
        // The callee's name is kept as written; substitution reaches only the type arguments and
        // the arguments.
        n->Name = s->Name;
        n->TArgs = types(s->TArgs);
        n->Args = exprs(s->Args);
        return n;
      }
      case ExprKind::MethCall: {
        auto* s = e->as<MethCall>();
        // TypeName and Recv, which summaryFn and returnedSrc read, are not carried over. The copy
        // has them at their defaults until something sets them again.
        auto* n = node(s);
        n->X = expr(s->X);
        n->Name = s->Name;
        n->Args = exprs(s->Args);
        return n;
      }
      case ExprKind::Select: {
        auto* s = e->as<Select>();
        auto* n = node(s);
        n->X = expr(s->X);
        n->Name = s->Name;
        return n;
      }
      case ExprKind::Index: {
        auto* s = e->as<Index>();
        auto* n = node(s);
        n->X = expr(s->X);
        n->I = expr(s->I);
        return n;
      }
      case ExprKind::SliceExpr: {
        auto* s = e->as<SliceExpr>();
        auto* n = node(s);
        n->X = expr(s->X);
        n->Lo = expr(s->Lo);
        n->Hi = expr(s->Hi);
        return n;
      }
      case ExprKind::SliceLit: {
        auto* s = e->as<SliceLit>();
        auto* n = node(s);
        n->Elem = type(s->Elem);
        n->Elts = exprs(s->Elts);
        return n;
      }
      case ExprKind::MapLit: {
        auto* s = e->as<MapLit>();
        auto* n = node(s);
        n->Key = type(s->Key);
        n->Val = type(s->Val);
        n->Elts.reserve(s->Elts.size());
        for (const MapElem& m : s->Elts) n->Elts.push_back(MapElem{expr(m.K), expr(m.V)});
        return n;
      }
      case ExprKind::Addr: {
        auto* n = node(e->as<Addr>());
        n->X = expr(e->as<Addr>()->X);
        return n;
      }
      case ExprKind::Deref: {
        auto* n = node(e->as<Deref>());
        n->X = expr(e->as<Deref>()->X);
        return n;
      }
      case ExprKind::Freezed: {
        auto* n = node(e->as<Freezed>());
        n->X = expr(e->as<Freezed>()->X);
        return n;
      }
      case ExprKind::OrReturn: {
        auto* n = node(e->as<OrReturn>());
        n->X = expr(e->as<OrReturn>()->X);
        return n;
      }
      case ExprKind::Box: {
        auto* s = e->as<Box>();
        auto* n = node(s);
        n->X = expr(s->X);
        // Iface and Concrete are taken over as they stand, with no substitution.
        n->Iface = s->Iface;
        n->Concrete = s->Concrete;
        return n;
      }
      case ExprKind::Convert: {
        auto* s = e->as<Convert>();
        auto* n = node(s);
        n->Type = type(s->Type);
        n->X = expr(s->X);
        return n;
      }
      case ExprKind::Zero: {
        auto* n = node(e->as<Zero>());
        n->Type = type(e->as<Zero>()->Type);
        return n;
      }
      case ExprKind::TypeUse: {
        auto* n = node(e->as<TypeUse>());
        n->Type = type(e->as<TypeUse>()->Type);
        return n;
      }
      case ExprKind::TypeApp: {
        auto* s = e->as<TypeApp>();
        auto* n = node(s);
        n->Name = s->Name;
        n->Args = types(s->Args);
        return n;
      }
      case ExprKind::ChanOpen: {
        auto* s = e->as<ChanOpen>();
        auto* n = node(s);
        // Elem and Type both go through the same environment, so they cannot come out with
        // different arguments for one parameter.
        n->Elem = type(s->Elem);
        n->N = expr(s->N);
        n->Type = type(s->Type);
        return n;
      }
    }
    // Reached only for a kind that has no case above; such a node turns into null in the copy.
    return nullptr;
  }

  std::vector<Stmt*> stmts(const std::vector<Stmt*>& list) {
    std::vector<Stmt*> out;
    out.reserve(list.size());
    for (Stmt* s : list) out.push_back(stmt(s));
    return out;
  }

  Stmt* stmt(Stmt* s) {
    if (!s) return nullptr;
    switch (s->K) {
      case StmtKind::Let: {
        auto* f = s->as<Let>();
        auto* n = node(f);
        n->Name = f->Name;
        n->X = expr(f->X);
        n->Type = type(f->Type);
        return n;
      }
      case StmtKind::Assign: {
        auto* f = s->as<Assign>();
        auto* n = node(f);
        n->Target = expr(f->Target);
        // x op= e keeps one target node, shared with the operator's left operand.
        auto* b = as<Binary>(f->X);
        // The shared node is recognised by pointer identity. For x += 1 the copy makes one new x,
        // used as both Target and L. Copying f->X as a whole would make a second x, and a later
        // copy would no longer see the form.
        if (b && b->L == f->Target) {
          auto* nb = node(b);
          nb->Op = b->Op;
          nb->L = n->Target;
          nb->R = expr(b->R);
          n->X = nb;
        } else {
          n->X = expr(f->X);
        }
        return n;
      }
      case StmtKind::Return: {
        auto* n = node(s->as<Return>());
        n->X = expr(s->as<Return>()->X);
        return n;
      }
      case StmtKind::ExprStmt: {
        auto* n = node(s->as<ExprStmt>());
        n->X = expr(s->as<ExprStmt>()->X);
        return n;
      }
      case StmtKind::DeferStmt: {
        auto* n = node(s->as<DeferStmt>());
        n->Call = expr(s->as<DeferStmt>()->Call);
        return n;
      }
      case StmtKind::ThreadStmt: {
        auto* n = node(s->as<ThreadStmt>());
        n->Call = expr(s->as<ThreadStmt>()->Call);
        return n;
      }
      case StmtKind::IfStmt: {
        auto* f = s->as<IfStmt>();
        auto* n = node(f);
        n->Cond = expr(f->Cond);
        n->Then = stmts(f->Then);
        n->Else = stmts(f->Else);
        return n;
      }
      case StmtKind::ForStmt: {
        auto* f = s->as<ForStmt>();
        auto* n = node(f);
        n->Cond = expr(f->Cond);
        n->Body = stmts(f->Body);
        return n;
      }
      case StmtKind::ForIn: {
        auto* f = s->as<ForIn>();
        // Key and Elem, which checker::forIn fills in, are left out, so they are worked out again
        // when the copy is checked.
        auto* n = node(f);
        n->Index = f->Index;
        n->Name = f->Name;
        n->Seq = expr(f->Seq);
        n->Body = stmts(f->Body);
        return n;
      }
      case StmtKind::ArenaStmt: {
        auto* f = s->as<ArenaStmt>();
        auto* n = node(f);
        n->Name = f->Name;
        n->Thread = f->Thread;
        n->Shared = f->Shared;
        n->Body = stmts(f->Body);
        return n;
      }
      case StmtKind::SelectStmt: {
        auto* f = s->as<SelectStmt>();
        auto* n = node(f);
        n->Or = f->Or;
        n->Arms.reserve(f->Arms.size());
        for (const SelectArm* a : f->Arms) {
          // An arm is not made through node, so its position is set by hand. Its Elem is left out
          // like that of a ForIn, and a null Val stays null.
          auto* c = pool.make<SelectArm>();
          c->Var = a->Var;
          c->VarPos = a->VarPos;
          c->Chan = expr(a->Chan);
          c->Send = a->Send;
          c->Val = expr(a->Val);
          c->Body = stmts(a->Body);
          c->Pos = a->Pos;
          n->Arms.push_back(c);
        }
        return n;
      }
    }
    return nullptr;
  }

  // Everything but the body; the summaries start afresh.
  Fn* sig(const Fn* fn) {
    Fn* c = pool.make<Fn>();
    c->Name = fn->Name;
    c->Extern = fn->Extern;
    // The receiver's type is substituted like that of any parameter, and a function without a
    // receiver keeps a null one.
    c->Recv = param(fn->Recv);
    // The list of type parameters stays as written even though env replaces them in the types
    // around it.
    c->TParams = fn->TParams;
    c->Params = params(fn->Params);
    c->Result = type(fn->Result);
    c->Err = fn->Err;
    c->Pair = fn->Pair;
    c->Pos = fn->Pos;
    c->Pkg = fn->Pkg;
    // These facts are carried over from fn. Those that noteReturn works out, such as RetParam,
    // RetPath and RetFrom, are not, and hold their defaults in the copy.
    c->SinkUses = fn->SinkUses;
    c->PortKeep = fn->PortKeep;
    c->WroteRecv = fn->WroteRecv;
    c->WroteParams = fn->WroteParams;
    c->ReturnsFrozen = fn->ReturnsFrozen;
    c->RetFrozenFrom = fn->RetFrozenFrom;
    return c;
  }
};

}  // namespace

// The result is a new tree even when nothing in t matches env, so a caller may change it without
// touching t.
Type* checker::substType(const Type* t, const Map<std::string, Type*>& env) {
  return copier{*pool, &env}.type(t);
}

// With no environment no name is a parameter, so a T in the type stays T.
Type* checker::copyType(const Type* t) { return copier{*pool, nullptr}.type(t); }

std::vector<Type*> checker::cloneTypes(const std::vector<Type*>& list) {
  return copier{*pool, nullptr}.types(list);
}

// One copier serves both signature and body, so a parameter stands for the same type in each. The
// body is a separate tree, and the changes a check makes to it, such as forCond emptying a dead
// loop, do not reach the original.
Fn* checker::substFn(const Fn* fn, const Map<std::string, Type*>& env) {
  copier c{*pool, &env};
  Fn* out = c.sig(fn);
  out->Body = c.stmts(fn->Body);
  return out;
}

// Only the signature is copied: the body is not taken over, and the Template mark sets the result
// apart from what substFn gives.
Fn* checker::sigView(const Fn* fn, const Map<std::string, Type*>& env) {
  Fn* out = copier{*pool, &env}.sig(fn);
  out->Template = true;
  return out;
}

}  // namespace kiv::kv
