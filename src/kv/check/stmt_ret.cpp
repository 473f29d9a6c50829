// Return statements: the value against the function's result, its conversion, the checks that
// nothing of the frame leaves, and the return facts of the function's summary.
#include "kv/check/checker.h"

namespace kiv::kv {

void checker::ret(Return* s) {
  Fn* fn = curFn;
  if (!fn) return;
  if (!fn->Result) {
    if (s->X) {
      error(s->Pos, "return avec une valeur");
      expr(s->X);
    }
    return;
  }
  if (!s->X) {
    error(s->Pos, "return sans valeur");
    return;
  }
  val v = expr(s->X);
  if (!v.ok) return;
  if (fn->Err) {
    retPair(s, v);
    return;
  }
  if (v.pair) {
    error(s->Pos, "or return attendu");
    return;
  }
  typ want = typOf(fn->Result);
  adapted a = adaptKeep(s->X, v, want);
  s->X = a.e;
  const val& cv = a.of(v);
  if (!cv.ok) return;
  bool converted = a.fits;
  if (converted && portLeave(s->Pos, s->X, cv.t)) return;
  if (converted && moveGuard(s->Pos, s->X, cv)) return;
  if (ptrLeave(s->Pos, cv)) return;
  if (ifaceLeave(s->Pos, cv)) return;
  if (held(s->Pos, cv)) return;
  if (leave(s->Pos, cv)) return;
  if (!converted) {
    error(s->Pos, "return : %s, attendu %s", v.t.String(), want.String());
    return;
  }
  noteFrozenReturn(s->X);
  noteReturn(s->X, cv);
}

}  // namespace kiv::kv
