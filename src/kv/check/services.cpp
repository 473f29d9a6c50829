// Stand-ins for the ownership, lifetime, arena, thread and port rules that the checks call.
//
// Each keeps its final signature and gives a neutral answer (no lifetime, no move, no summary,
// no error) until its own rules are built; the few already whole are marked as such.
#include "kv/check/checker.h"

namespace kiv::kv {

namespace {

// Answers the checker's calls about ownership, lifetimes, ports and errors, many of them with an
// empty body or a fixed value so that checking can go on. The working rules type "or return",
// error(...), conversions to []u8 and arena blocks, and refuse results that drop an error. They
// share the arenas stack: an arena block pushes its frame while its body is checked, and a
// conversion inside reads the top frame to place its copy. A rule that fails reports and returns
// an empty val, whose unset ok keeps callers from adding errors.
bool plainError(const typ& t) { return t.name == "error" && !t.ptr && !t.elem && !t.key && !t.iface; }

}  // namespace

// ---- Ownership flow: parameters and end-of-body summaries (to be built) ----

void checker::bindGuard(const std::string&) {}
void checker::noteChanParam(const std::string&, const Type*) {}
void checker::noteChanValue(const std::string&, const Type*) {}
void checker::noteFinalMoves() {}
void checker::noteOpens() {}
void checker::noteGuardLive() {}
void checker::noteRetargets() {}

// ---- Sinks (to be built) ----

void checker::applySinks(Pos, Fn*, Expr*, const std::vector<Expr*>&, const std::vector<val>&) {}
void checker::recordSinkUse(Fn*, Expr*, const std::vector<Expr*>&) {}
void checker::noteSink(const std::string&, int) {}
void checker::noteValueSink(Expr*, const val&) {}
void checker::noteStructSink(Expr*, Expr*, const val&) {}
bool composeSinkUse(Fn*, Fn*, const std::vector<int>&) { return false; }

// ---- Places and lifetimes (to be built) ----

bool checker::refers(const typ&) const { return false; }
void checker::tag(const std::string&, int, int) {}
void checker::ownParam(int, const std::string&, const Type*) {}
void checker::carry(const std::string&, const val&, const typ&) {}
bool checker::pointerParam(const std::string&) const { return false; }
bool checker::hasPtr(const typ&) const { return false; }
bool checker::hasIface(const typ&) const { return false; }
checker::lifeRef checker::bindEscape(const std::string&) const { return {}; }
std::optional<int> checker::flowOf(Expr*) const { return std::nullopt; }
checker::pointee checker::pointAt(Expr*, const val&) { return {}; }

// The container is ignored, so the element takes on neither its lifetime nor its parameter origin.
// It is an lvalue, so it can stand as a target.
val checker::element(const val&, const typ& elem) const {
  val r;
  r.t = elem;
  r.lvalue = true;
  r.aref = arefNone;
  r.ok = true;
  return r;
}

int checker::litLife() const { return 0; }
void checker::litElem(Pos, Expr*, const val&, const val&) {}
void checker::keepArena(Pos, Expr*, const val&) {}
void checker::keepEscape(Pos, Expr*, const val&) {}
bool checker::ifaceStays(Expr*) const { return true; }

// ---- Pointers (to be built) ----

void checker::noteAddr(const std::string&, const std::string&, const std::string&, Pos, const val&) {}
void checker::trackPtr(Pos, const std::string&, Expr*, const val&) {}
void checker::bindRecvPtr(const std::string&, Expr*) {}
void checker::copyStructBinds(const std::string&, const std::string&) {}
void checker::noteFlow(const std::string&, Expr*, const typ&) {}
void checker::markWrite(Expr*, Pos) {}
void checker::holdPtr(Pos, Expr*, Expr*, const val&) {}
bool checker::holdStruct(Pos, Expr*, Expr*, const val&) { return false; }
bool checker::paramStill(const std::string&, const typ&) const { return true; }

// ---- Returns (to be built) ----

bool checker::ptrLeave(Pos, const val&) { return false; }
bool checker::ifaceLeave(Pos, const val&) { return false; }
bool checker::held(Pos, const val&) { return false; }
bool checker::portLeave(Pos, Expr*, const typ&) { return false; }
void checker::noteReturn(Expr*, const val&) {}

// A pair result takes a pair of its own type or a plain error; the value conversion and the
// leak checks are still to come.
void checker::retPair(Return* r, const val& v) {
  // Needs curFn to be set. The pair's value type is compared with the declared result type.
  typ want = typOf(curFn->Result);
  if (v.pair) {
    if (!same(v.t, want)) error(r->Pos, "return : %s, attendu %s", v.t.String(), want.String());
    return;
  }
  // A lone error is the failing form of a pair and passes whatever the value type is. Any other
  // lone value must match the result type.
  if (plainError(v.t)) return;
  if (!same(v.t, want)) error(r->Pos, "return : %s, attendu %s", v.t.String(), want.String());
}

// ---- Error results (whole but for lifetimes) ----

val checker::orReturn(OrReturn* o) {
  // Splits on the operand's shape: a pair yields its value, a plain error yields nothing. With a
  // pair of string and error, the result is a string that no longer counts as a pair, so it can be
  // used directly.
  val x = expr(o->X);
  if (!x.ok) return val{};
  bool isPair = x.pair;
  if (!isPair && !plainError(x.t)) {
    error(o->Pos, "or return attend une erreur");
    return val{};
  }
  // The error has to be passed up, so the enclosing function must return one, either beside a
  // value (Err) or as its only result.
  bool fnErr = curFn && (curFn->Err || (curFn->Result && plainError(typOf(curFn->Result))));
  if (!fnErr) {
    error(o->Pos, "or return : la fonction ne rend pas error");
    return val{};
  }
  val r;
  // The value keeps its lifetime, origin and local mark, so that unwrapping it does not hide where
  // its memory lives. pair is left unset, or the next user would ask for "or return" again.
  if (isPair) {
    r.t = x.t;
    r.life = x.life;
    r.aref = x.aref;
    r.local = x.local;
    r.ok = true;
    o->Type = astOf(x.t, o->Pos);
    return r;
  }
  // ok together with noval means valid but without a value: a declaration that tries to bind it
  // reports its own error.
  r.noval = true;
  r.ok = true;
  return r;
}

// A value that is not ok is skipped. Pairs and lone errors are refused with different messages;
// other results may be dropped.
void checker::ignored(const val& v, Pos pos) {
  if (!v.ok) return;
  if (v.pair)
    error(pos, "or return attendu");
  else if (plainError(v.t))
    error(pos, "erreur ignorée");
}

val checker::builtinError(Call* c) {
  bool ok = true;
  if (c->Args.size() != 1) {
    error(c->Pos, "error : %d arguments, attendu 1", static_cast<long long>(c->Args.size()));
    ok = false;
  }
  // Every argument is checked even when the count is wrong, so errors inside them still come out.
  // The string test applies only to the first one and only while the count is right, which avoids
  // a second message for the same call.
  for (size_t i = 0; i < c->Args.size(); i++) {
    val a = expr(c->Args[i]);
    if (i == 0 && ok && a.ok && !(a.t.name == "string" && !a.t.ptr && !a.t.elem && !a.t.key)) {
      error(exprPos(c->Args[i]), "error attend une chaîne");
      ok = false;
    }
    if (!a.ok) ok = false;
  }
  if (!ok) return val{};
  // The node is given its type as well as the returned val, so that code reading the tree later
  // finds it.
  Type* t = pool->make<Type>();
  t->Name = "error";
  t->Pos = c->Pos;
  c->Type = t;
  val r;
  r.t = named("error");
  r.ok = true;
  return r;
}

// ---- Arenas ----

// Whole: the block, its life and its name; what allocates in it is still to come.
bool checker::arena(ArenaStmt* s) {
  const std::string& name = s->Name;
  bool clash = visible(name) || outer(name);
  if (clash) {
    // The body is still checked after a name clash, but with no arena variable, life or frame, so
    // its own errors are not lost and the outer name keeps its meaning.
    error(s->Pos, "%s : surcharge de nom", name);
    pushDepth(true);
    auto [body, term] = stmts(s->Body);
    s->Body = std::move(body);
    popDepth(true);
    return term;
  }
  pushDepth(true);
  // A thread arena keeps lifeOutlives and records no depth. Any other gets a fresh life tied to
  // blockDepth, read after pushDepth so that it belongs to the inner block. Two nested arenas thus
  // have distinct lives and depths.
  int life = lifeOutlives;
  if (!s->Thread) {
    life = ++lifeSeq;
    lifeDepth[life] = blockDepth;
    if (s->Shared) sharedLives[life] = true;
  }
  (*vars)[name] = named("arena");
  note(name);
  tag(name, life, arefNone);
  // Pushed before the body and popped after it, so the top frame is the innermost open arena. Both
  // ends must stay paired, or a later conversion would be placed in a closed block.
  arenas->push_back(arenaFrame{name, life, blockDepth});
  auto [body, term] = stmts(s->Body);
  s->Body = std::move(body);
  arenas->pop_back();
  popDepth(true);
  return term;
}

// The arguments are visited for their own errors, while the call itself yields a val that is not
// ok.
val checker::arenaMeth(MethCall* mc, bool, const val&) {
  mc->TypeName = "arena";
  for (Expr* a : mc->Args) expr(a);
  return val{};
}
val checker::arenaMake(MethCall* mc, bool, const val&) {
  for (Expr* a : mc->Args) expr(a);
  return val{};
}
val checker::arenaAppend(MethCall* mc, bool, const val&) {
  for (Expr* a : mc->Args) expr(a);
  return val{};
}
val checker::convert(Convert* c) {
  const Type* t = c->Type;
  // Accepts exactly a slice of plain u8. A pointer to the slice, a keyed type, or a slice of
  // pointers or of slices fails one of these tests.
  bool bytes = t && t->Name.empty() && t->Elem && !t->Key && !t->Ptr && t->Elem->Name == "u8" &&
               !t->Elem->Ptr && !t->Elem->Elem && !t->Elem->Key && t->Elem->Args.empty();
  if (!bytes) {
    error(c->Pos, "conversion : pas dans cette version");
    // The operand is visited even though the conversion is refused, so that errors inside it are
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
  // Nothing is taken from the operand's lifetime: the bytes are a copy, and their life depends
  // only on where that copy is placed.
  val r;
  r.t = sliceOf(named("u8"));
  r.aref = arefNone;
  r.ok = true;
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

// ---- Channels, threads and ports (to be built) ----

val checker::chanOpen(ChanOpen* n) {
  if (n->N) expr(n->N);
  return val{};
}
val checker::chanMeth(MethCall* mc, bool, const val&) {
  for (Expr* a : mc->Args) expr(a);
  return val{};
}
val checker::portMeth(MethCall* mc, bool, const val&) {
  for (Expr* a : mc->Args) expr(a);
  return val{};
}
void checker::portArgs(Pos, Fn*, Expr*, const std::vector<Expr*>&) {}
void checker::portIface(Pos, Expr*, const std::vector<Expr*>&) {}
void checker::markKeptOwner(const std::string&) {}
void checker::moveLinked(Pos, Expr*, int, bool, const std::string&) {}
void checker::carryPorts(Pos, Expr*, Expr*, const typ&) {}
bool checker::assignPort(Assign*, Expr*, const typ&, const val&) { return false; }

// Only a function or method call can be deferred. Any other expression is reported without being
// visited.
void checker::deferStmt(DeferStmt* s) {
  if (Call* c = as<Call>(s->Call))
    call(c, false);
  else if (MethCall* m = as<MethCall>(s->Call))
    meth(m, false);
  else
    error(s->Pos, "defer attend un appel");
}

void checker::threadStmt(ThreadStmt* s) {
  // The old value is restored rather than set to false, so a thread statement nested in another
  // leaves the outer one's mark in place.
  bool was = inThread;
  inThread = true;
  if (Call* c = as<Call>(s->Call))
    call(c, false);
  else if (MethCall* m = as<MethCall>(s->Call))
    meth(m, false);
  else
    error(s->Pos, "thread attend un appel");
  inThread = was;
}

void checker::borrowChan(Expr*, Pos) {}
bool checker::borrowLive(const std::string&) const { return false; }

}  // namespace kiv::kv
