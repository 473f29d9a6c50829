// Expression values: dispatch, literals, type nodes, operators, names, dereferences, len.
#include <charconv>

#include "kv/check/checker.h"

namespace kiv::kv {

// Works out the value of an expression: its type, whether it can be assigned to, and how long the
// memory behind it lives. The switch picks a method by node kind, and those methods call expr
// again on their operands. A failure gives a val that is not ok, and callers return early on it so
// that one mistake does not produce a chain of messages. Names take their life and local marks
// from the per-function tables; dereferences, addresses and boxes derive or set their own, which
// the store and return checks then rely on. Some methods also write the type found back into the
// node.
val checker::expr(Expr* e) {
  if (!e) {
    error(Pos{}, "expression inconnue");
    return val{};
  }
  switch (e->K) {
    // nil takes the type error, so retPair accepts it as a plain error.
    case ExprKind::NilLit: return checked(named("error"));
    case ExprKind::BoolLit: return checked(named("bool"));
    case ExprKind::StrLit: return checked(named("string"));
    case ExprKind::IntLit: {
      IntLit* l = e->as<IntLit>();
      int64_t n = 0;
      const char* end = l->Val.data() + l->Val.size();
      auto [p, ec] = std::from_chars(l->Val.data(), end, n);
      // from_chars stops at the first character it cannot use, so the end must be compared as well
      // as the code. 9223372036854775807 passes; one more overflows int64_t and is refused.
      if (ec != std::errc() || p != end || l->Val.empty()) {
        error(l->Pos, "entier trop grand");
        return val{};
      }
      return checked(named("int"));
    }
    case ExprKind::Zero: {
      Zero* z = e->as<Zero>();
      // Fails without a message of its own.
      if (!z->Type) return val{};
      if (auto err = checkValueType(z->Type)) {
        errs.push_back(*err);
        return val{};
      }
      return unowned(typOf(z->Type));
    }
    case ExprKind::TypeUse: {
      TypeUse* u = e->as<TypeUse>();
      error(u->Pos, "%s est un type", typeText(u->Type));
      return val{};
    }
    case ExprKind::TypeApp: {
      TypeApp* a = e->as<TypeApp>();
      error(a->Pos, "%s est un type", typeKey(a->Name, a->Args));
      return val{};
    }
    case ExprKind::Freezed: return expr(e->as<Freezed>()->X);
    case ExprKind::Unary: return unary(e->as<Unary>());
    case ExprKind::Binary: return binary(e->as<Binary>());
    case ExprKind::Name: return name(e->as<Name>());
    case ExprKind::Select: return sel(e->as<Select>());
    case ExprKind::Deref: return deref(e->as<Deref>());
    case ExprKind::Addr: return addrVal(e->as<Addr>());
    case ExprKind::Box: return boxVal(e->as<Box>());
    case ExprKind::Call: return call(e->as<Call>(), true);
    case ExprKind::MethCall: return meth(e->as<MethCall>(), true);
    case ExprKind::Index: return index(e->as<Index>());
    case ExprKind::SliceExpr: return sliceExpr(e->as<SliceExpr>());
    case ExprKind::SliceLit: return sliceLit(e->as<SliceLit>());
    case ExprKind::MapLit: return mapLit(e->as<MapLit>());
    case ExprKind::Convert: return convert(e->as<Convert>());
    case ExprKind::ChanOpen: return chanOpen(e->as<ChanOpen>());
    case ExprKind::OrReturn: return orReturn(e->as<OrReturn>());
  }
  error(Pos{}, "expression inconnue");
  return val{};
}

val checker::unary(Unary* u) {
  val x = expr(u->X);
  if (!x.ok) return val{};
  if (x.pair) {
    error(u->Pos, "or return attendu");
    return val{};
  }
  // A value whose type is a type parameter has no operators, whatever type it may later stand for.
  if (isParam(x.t)) {
    error(u->Pos, "pas une méthode");
    return val{};
  }
  if (u->Op == Kind::Not) {
    if (!isBool(x.t)) {
      error(u->Pos, "! attend un booléen");
      return val{};
    }
    return checked(named("bool"));
  }
  // Operators other than ! take an int and give an int.
  if (!isInt(x.t)) {
    error(u->Pos, "attendu int");
    return val{};
  }
  return checked(named("int"));
}

val checker::binary(Binary* b) {
  // One operator over its operands' values, the right one checked here.
  auto apply = [this](Binary* b, val l) -> val {
    // Checked even when the left side failed, so mistakes on the right are reported in the same
    // run.
    val r = expr(b->R);
    if (!l.ok || !r.ok) return val{};
    if (l.pair || r.pair) {
      error(b->Pos, "or return attendu");
      return val{};
    }
    if (isParam(l.t) || isParam(r.t)) {
      error(b->Pos, "pas une méthode");
      return val{};
    }
    switch (b->Op) {
      case Kind::Eq:
      case Kind::Ne:
        // Equality asks only that both sides have the same type; the ordering operators below
        // accept only int.
        if (!same(l.t, r.t)) {
          error(b->Pos, "comparaison : %s et %s", l.t.String(), r.t.String());
          return val{};
        }
        return checked(named("bool"));
      case Kind::Lt:
      case Kind::Le:
      case Kind::Gt:
      case Kind::Ge:
        if (!isInt(l.t) || !isInt(r.t)) {
          error(b->Pos, "attendu int");
          return val{};
        }
        return checked(named("bool"));
      case Kind::AndAnd:
      case Kind::OrOr:
        if (!isBool(l.t) || !isBool(r.t)) {
          error(b->Pos, "attendu bool");
          return val{};
        }
        return checked(named("bool"));
      // The remaining operators are treated as arithmetic on int.
      default:
        if (!isInt(l.t) || !isInt(r.t)) {
          error(b->Pos, "attendu int");
          return val{};
        }
        return checked(named("int"));
    }
  };
  // A chain of operators leans left (a + b + c is (a + b) + c): its left operands are walked
  // down here and the operators applied on the way back up, in the order a recursion would
  // take, without a stack frame per operator: a chain of thousands of terms would otherwise
  // spend most of its check on fresh stack pages.
  std::vector<Binary*> spine;
  // For a + b + c + d the walk pushes the + of d, then the + of c, and stops at a + b. That one is
  // applied first, then the spine is read from its end: c, then d.
  Binary* low = b;
  while (low->L && low->L->K == ExprKind::Binary) {
    spine.push_back(low);
    low = low->L->as<Binary>();
  }
  // The leftmost operand is checked before any right one, so reads and moves are seen in source
  // order. With a single operator the spine is empty and this is the whole result.
  val v = apply(low, expr(low->L));
  for (size_t i = spine.size(); i-- > 0;) v = apply(spine[i], std::move(v));
  return v;
}

val checker::name(Name* n) {
  auto it = vars->find(n->Name);
  // Variables come first, so a variable hides an import, function or type of the same name.
  if (it != vars->end()) {
    // Built in the caller's slot: with other returns beside it, a named value here would be
    // moved out and destroyed on every read of a variable.
    auto read = [&](const typ& t) {
      n->Type = nameType(n->Type, t);
      val v = unowned(t);
      v.lvalue = true;
      auto l = locals->find(n->Name);
      // A name missing from the table counts as not local.
      v.local = l != locals->end() && l->second;
      v.frameElems = frameElems->count(n->Name) > 0;
      auto p = places->find(n->Name);
      if (p != places->end()) {
        v.life = p->second.life;
        v.aref = p->second.aref;
      }
      touch(n, n->Pos);
      return v;
    };
    return read(it->second);
  }
  if (impNames && !impNames->empty() && impNames->count(n->Name)) {
    // An import gives a type with only its package set.
    typ pt;
    pt.pkg = n->Name;
    return checked(pt);
  }
  // The name is refused in any case; the tests below only choose the message, from the most
  // specific kind down to unknown.
  if (pkgFuncs->count(n->Name))
    error(n->Pos, "%s est une fonction", n->Name);
  else if (pkgStructs->count(n->Name) || pkgIfaces->count(n->Name) || reserved(n->Name))
    error(n->Pos, "%s est un type", n->Name);
  else if (methNames->count(n->Name))
    error(n->Pos, "%s est une méthode", n->Name);
  else
    error(n->Pos, "%s inconnu", n->Name);
  return val{};
}

val checker::deref(Deref* d) {
  val x = expr(d->X);
  if (!x.ok) return val{};
  if (x.pair) {
    error(d->Pos, "or return attendu");
    return val{};
  }
  // A type that has an element or key is refused even when it is marked as a pointer.
  if (!x.t.ptr || x.t.elem || x.t.key) {
    error(d->Pos, "attendu un pointeur");
    return val{};
  }
  typ pointee = x.t;
  pointee.ptr = false;
  d->Type = astAgain(d->Type, pointee, d->Pos);
  val v = checked(pointee);
  v.lvalue = true;
  // Reported without returning: the type is known, so the surrounding expression can still be
  // checked.
  if (isGuard(pointee) && pointeeMoved(d->X)) error(d->Pos, "garde déplacée");
  // Only a type that refers to other memory keeps the pointer's life. An int read through a
  // pointer is a plain copy with no tie to where it came from.
  if (refers(pointee)) {
    v.life = x.life;
    v.aref = x.aref;
    v.local = x.local;
  }
  return v;
}

val checker::addrVal(Addr* a) {
  val x = expr(a->X);
  if (!x.ok) return val{};
  // The new pointer lives as long as the place it points at, which is found from the operand's
  // expression; the life of the value stored there is a different matter.
  pointee at = pointAtFollow(a->X, 0, x);
  typ t = x.t;
  t.ptr = true;
  val v = checked(t);
  v.life = at.life;
  v.aref = at.aref;
  v.local = at.local;
  return v;
}

val checker::boxVal(Box* b) {
  val x = expr(b->X);
  if (!x.ok) return val{};
  // Boxing would make a second copy of the guard.
  if (isGuard(x.t)) {
    error(b->Pos, "la garde ne se copie pas");
    return val{};
  }
  // A value whose type has no name falls back on the name kept in the node.
  const std::string& concrete = x.t.name.empty() ? b->Concrete : x.t.name;
  if (!satisfies(concrete, b->Iface, b->Pos)) return val{};
  typ it;
  it.name = b->Iface;
  it.iface = true;
  val v = checked(it);
  // Marked local whatever the operand was, so the return and store checks treat the interface as
  // tied to this call.
  v.local = true;
  return v;
}

val checker::builtinLen(Call* c) {
  if (c->Args.size() != 1) {
    error(c->Pos, "len attend une tranche, une chaîne ou une map");
    return val{};
  }
  val x = expr(c->Args[0]);
  // The argument has already been reported, so len adds no message.
  if (!x.ok) return val{};
  // A result pair is no value yet: it must go through or return first.
  if (x.pair) {
    error(exprPos(c->Args[0]), "or return attendu");
    return val{};
  }
  // Slices and maps are recognised by their element or key type; a string has neither and goes by
  // name, and not behind a pointer.
  bool fits = x.t.elem || x.t.key || (nameIs(x.t.name, "string") && !x.t.ptr);
  if (!fits) {
    error(c->Pos, "len attend une tranche, une chaîne ou une map");
    return val{};
  }
  return checked(named("int"));
}

}  // namespace kiv::kv
