// Error results: pair returns, or return, ignored errors and the error builtin.
#include "kv/check/checker.h"

namespace kiv::kv {

// A pair result takes a pair of its own type, a plain error, or a value converted to its type;
// what is returned passes the same leak checks as a single result.
void checker::retPair(Return* r, const val& v) {
  typ want = typOf(curFn->Result);
  if (v.pair) {
    if (!same(v.t, want)) {
      error(r->Pos, "return : %s, attendu %s", v.t.String(), want.String());
      return;
    }
    if (portLeave(r->Pos, r->X, v.t)) return;
    if (moveGuard(r->Pos, r->X, v)) return;
    retLife(r, v);
    return;
  }
  if (isError(v.t)) return;
  adapted a = adapt(r->X, v, want);
  r->X = a.e;
  if (!a.v.ok) return;
  if (!a.fits) {
    error(r->Pos, "return : %s, attendu %s", a.v.t.String(), want.String());
    return;
  }
  if (portLeave(r->Pos, r->X, a.v.t)) return;
  if (moveGuard(r->Pos, r->X, a.v)) return;
  retLife(r, a.v);
}

void checker::retLife(Return* r, const val& v) {
  if (ptrLeave(r->Pos, v)) return;
  if (ifaceLeave(r->Pos, v)) return;
  if (held(r->Pos, v)) return;
  if (leave(r->Pos, v)) return;
  noteFrozenReturn(r->X);
  noteReturn(r->X, v);
}

val checker::orReturn(OrReturn* o) {
  val x = expr(o->X);
  // The error leaves the body with what the operand moved.
  noteExit();
  if (!x.ok) return val{};
  bool isPair = x.pair;
  if (!isPair && !isError(x.t)) {
    error(o->Pos, "or return attend une erreur");
    return val{};
  }
  bool fnErr = curFn && (curFn->Err || (curFn->Result && isError(typOf(curFn->Result))));
  if (!fnErr) {
    error(o->Pos, "or return : la fonction ne rend pas error");
    return val{};
  }
  if (isPair) {
    o->Type = astAgain(o->Type, x.t, o->Pos);
    return sameMemory(x.t, x);
  }
  val r = checked();
  r.noval = true;
  return r;
}

void checker::ignored(const val& v, Pos pos) {
  if (!v.ok) return;
  if (v.pair)
    error(pos, "or return attendu");
  else if (isError(v.t))
    error(pos, "erreur ignorée");
}

val checker::builtinError(Call* c) {
  bool ok = true;
  if (c->Args.size() != 1) {
    error(c->Pos, "error : %d arguments, attendu 1", static_cast<long long>(c->Args.size()));
    ok = false;
  }
  for (size_t i = 0; i < c->Args.size(); i++) {
    val a = expr(c->Args[i]);
    if (i == 0 && ok && a.ok && !(nameIs(a.t.name, "string") && !a.t.ptr && !a.t.elem && !a.t.key)) {
      error(exprPos(c->Args[i]), "error attend une chaîne");
      ok = false;
    }
    if (!a.ok) ok = false;
  }
  if (!ok) return val{};
  Type* t = pool->make<Type>();
  t->Name = "error";
  t->Pos = c->Pos;
  c->Type = t;
  return checked(named("error"));
}

}  // namespace kiv::kv
