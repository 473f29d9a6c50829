// Arena blocks and the []u8 copy that lives in the innermost one.
#include "kv/check/checker.h"

namespace kiv::kv {

// Whole: the block, its life and its name; what allocates in it is still to come.
bool checker::arena(ArenaStmt* s) {
  const std::string& name = s->Name;
  // A clash is a local already in vars, or an outer name: a type parameter, reserved word, import,
  // or package struct, interface, function or method.
  bool clash = visible(name) || outer(name);
  if (clash) {
    error(s->Pos, "%s : surcharge de nom", name);
    // After a clash the body is still checked at its own depth, but no arena frame is pushed, so
    // copies inside are charged to the enclosing arena, if there is one.
    pushDepth(true);
    auto [body, term] = stmts(s->Body);
    s->Body = std::move(body);
    popDepth(true);
    return term;
  }
  pushDepth(true);
  int life = lifeOutlives;
  if (!s->Thread) {
    life = ++lifeSeq;
    // Recorded after pushDepth, so the life belongs to the depth inside the block: an arena opened
    // at blockDepth 2 is recorded at 3.
    lifeDepth[life] = blockDepth;
    if (s->Shared) sharedLives[life] = true;
  }
  // Declared at the inner depth, so the name goes away when popDepth drops that depth.
  vars->insert_or_assign(name, named("arena"));
  note(name);
  tag(name, life, arefNone);
  arenas->push_back(arenaFrame{name, life, blockDepth});
  auto [body, term] = stmts(s->Body);
  // stmts works on a copy of the list and may cut unreachable statements off its end, so the
  // result has to be put back.
  s->Body = std::move(body);
  arenas->pop_back();
  popDepth(true);
  return term;
}

val checker::convert(Convert* c) {
  const Type* t = c->Type;
  bool bytes = t && t->Name.empty() && t->Elem && !t->Key && !t->Ptr && t->Elem->Name == "u8" &&
               !t->Elem->Ptr && !t->Elem->Elem && !t->Elem->Key && t->Elem->Args.empty();
  if (!bytes) {
    error(c->Pos, "conversion : pas dans cette version");
    // The operand is checked even though the conversion is refused, so that its own errors are
    // reported too.
    expr(c->X);
    return val{};
  }
  val x = expr(c->X);
  if (!x.ok) return val{};
  if (x.pair) {
    error(exprPos(c->X), "or return attendu");
    return val{};
  }
  if (!same(x.t, named("string"))) {
    error(c->Pos, "[]u8 attend une chaîne");
    return val{};
  }
  val r = unowned(sliceOf(named("u8")));
  // The copy lives in the innermost open arena block, else in the frame.
  if (arenas && !arenas->empty()) {
    const arenaFrame& a = arenas->back();
    c->Arena = a.name;
    r.life = a.life;
  } else {
    c->Arena = "";
    r.local = true;
  }
  return r;
}

}  // namespace kiv::kv

namespace kiv::kv {

void checker::carry(const std::string& name, const val& seq, const typ& elem) {
  // Tested before refers, because a pointer read from a sequence holding frame pointers is itself
  // suspect, whatever memory the sequence lives in.
  if (elem.ptr && seq.frameElems) (*locals)[name] = true;
  if (!refers(elem)) return;
  if (seq.life != 0)
    tag(name, seq.life, seq.aref);
  else if (seq.local)
    (*locals)[name] = true;
}

val checker::element(const val& container, const typ& elem) const {
  val r = unowned(elem);
  r.lvalue = true;
  if (refers(elem)) {
    r.life = container.life;
    r.aref = container.aref;
    // A life takes precedence over the frame: an element counts as local only if its container has
    // life 0.
    r.local = container.life == 0 && container.local;
    r.frameElems = container.frameElems;
  } else if (elem.ptr && container.frameElems) {
    // A pointer read from a collection that holds frame pointers may be one of them.
    r.local = true;
  }
  return r;
}

// Literals written directly in arena thread live in the frame.
int checker::litLife() const {
  // Only the innermost frame is asked. With an arena thread nested in an ordinary arena the answer
  // is 0, not the outer arena's life.
  if (arenas && !arenas->empty() && arenas->back().life > 0) return arenas->back().life;
  return 0;
}

void checker::litElem(Pos pos, Expr* e, const val& v, const val& a) {
  int c = litLife();
  if (ptrInSlot(pos, e, c, v)) return;
  // A literal of an arena block outlives the inner blocks' variables it could point at.
  if (c > 0 && a.t.ptr && a.local && a.life == 0 && slotDepth(pos, e, c)) return;
  if (!diesBefore(c, a)) return;
  escape(pos, a);
}

val checker::arenaMeth(MethCall* mc, bool wantValue, const val& recv) {
  mc->TypeName = "arena";
  if (mc->Name == "make") return arenaMake(mc, wantValue, recv);
  if (mc->Name == "append") return arenaAppend(mc, wantValue, recv);
  error(mc->Pos, "%s n'est pas une méthode de arena", mc->Name);
  // The arguments of an unknown method are checked for their own errors, though the call yields no
  // usable value.
  for (Expr* a : mc->Args) expr(a);
  return val{};
}

val checker::arenaMake(MethCall* mc, bool, const val& recv) {
  if (mc->Args.size() != 2) {
    error(mc->Pos, "make : %d arguments, attendu 2", static_cast<int>(mc->Args.size()));
    for (Expr* a : mc->Args) expr(a);
    return val{};
  }
  // The first argument is read as a type straight from its Zero node and never goes through expr;
  // only the length does.
  Zero* z = as<Zero>(mc->Args[0]);
  if (!z || !z->Type || !z->Type->Elem || z->Type->Key) {
    error(mc->Pos, "make attend une tranche");
    expr(mc->Args[1]);
    return val{};
  }
  if (auto err = checkValueType(z->Type)) {
    errs.push_back(*err);
    expr(mc->Args[1]);
    return val{};
  }
  val n = expr(mc->Args[1]);
  if (!n.ok) return val{};
  if (n.pair) {
    error(exprPos(mc->Args[1]), "or return attendu");
    return val{};
  }
  if (!isInt(n.t)) {
    error(exprPos(mc->Args[1]), "make : attendu int");
    return val{};
  }
  mc->Type = z->Type;
  val r = checked(typOf(z->Type));
  // The new slice lives exactly as long as the arena it was made in.
  r.life = recv.life;
  r.aref = recv.aref;
  return r;
}

val checker::arenaAppend(MethCall* mc, bool, const val& recv) {
  if (mc->Args.size() != 2) {
    error(mc->Pos, "append : %d arguments, attendu 2", static_cast<int>(mc->Args.size()));
    for (Expr* a : mc->Args) expr(a);
    return val{};
  }
  Expr* sx = mc->Args[0];
  val s = expr(sx);
  if (!s.ok) {
    expr(mc->Args[1]);
    return val{};
  }
  if (s.pair) {
    error(exprPos(sx), "or return attendu");
    expr(mc->Args[1]);
    return val{};
  }
  if (!s.t.elem || s.t.key) {
    error(mc->Pos, "append attend une tranche");
    expr(mc->Args[1]);
    return val{};
  }
  typ et = *s.t.elem;
  Expr* x = mc->Args[1];
  // Taken before adapt, which may put another node in the argument's place; x keeps the expression
  // as written for the rules below.
  Pos xpos = exprPos(x);
  val xv = expr(x);
  if (!xv.ok) return val{};
  if (xv.pair) {
    error(xpos, "or return attendu");
    return val{};
  }
  adapted a = adapt(x, xv, et);
  mc->Args[1] = a.e;
  if (!a.v.ok) return val{};
  if (!a.fits) {
    error(exprPos(mc->Args[1]), "append : %s, attendu %s", a.v.t.String(), et.String());
    return val{};
  }
  val av = a.v;
  // The adapted value inherits the place of the raw one, except when adapting turned a non-pointer
  // into a pointer: that address points at something else.
  if (xv.life != 0 && (!av.t.ptr || xv.t.ptr)) {
    av.life = xv.life;
    av.aref = xv.aref;
  }
  if (ptrInSlot(xpos, x, recv.life, xv)) return val{};
  if (av.t.ptr && av.local && av.life == 0 && slotDepth(xpos, x, recv.life)) return val{};
  if (!xv.local) {
    noteStructSink(sx, x, xv);
    noteValueSink(sx, xv);
  }
  if (diesBefore(recv.life, av)) {
    escape(exprPos(mc->Args[1]), av);
    return val{};
  }
  // Builds the target s[0] by hand, so that carryPorts can treat the append as a store into an
  // element of the slice. The node shares sx rather than copying it.
  IntLit* zero = pool->make<IntLit>();
  zero->Val = "0";
  zero->Pos = mc->Pos;
  Index* dst = pool->make<Index>();
  dst->X = sx;
  dst->I = zero;
  dst->Pos = mc->Pos;
  carryPorts(xpos, dst, x, et);
  mc->Type = astAgain(mc->Type, s.t, mc->Pos);
  val r = checked(s.t);
  // The result takes the arena's life, not that of the slice passed in.
  r.life = recv.life;
  r.aref = recv.aref;
  return r;
}

}  // namespace kiv::kv
