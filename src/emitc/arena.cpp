// Arena calls: make and append on an arena or on a guard's own arena, and arena conversions.
#include "emitc/emitter.h"

namespace kiv::emitc {

// The receiver is fixed first, then each argument in order; the allocation itself runs where
// the settled result text is placed, inside the statement that uses it.
Low emitter::arenaCall(kv::MethCall* mc) {
  std::string a;
  if (mc->Guard) {
    a = ownPtr(mc->X, mc->Pos);
  } else {
    Low x = expr(mc->X, false);
    a = force("kiv_arena *", x.text);
  }
  std::string at = atLit(mc->Pos);
  if (mc->Name == "make" && mc->Args.size() == 2) {
    Low len = expr(mc->Args[1], false);
    std::string n = force("intptr_t", len.text);
    std::string e = mc->Type && mc->Type->Elem ? ctype(mc->Type->Elem) : "intptr_t";
    return {"kiv_make(" + at + ", " + a + ", " + n + ", (intptr_t)sizeof(" + e + "))", true};
  }
  if (mc->Name == "append" && mc->Args.size() == 2) {
    Low sl = expr(mc->Args[0], false);
    std::string s = force("kiv_slice", sl.text);
    Low v = expr(mc->Args[1], false);
    std::string ct = ctypeOf(mc->Args[1]);
    std::string t = force(ct, v.text);
    return {"kiv_append(" + at + ", " + a + ", " + s + ", &" + t + ", (intptr_t)sizeof(" + ct + "))", true};
  }
  return {"kiv_fault(" + at + ", " + faultQuote("arène") + ")", true};
}

std::string emitter::ownPtr(kv::Expr* x, kv::Pos pos) {
  Low g = expr(x, false);
  const kv::Type* t = kivType(x);
  if (!t || !t->Ptr) return "&((" + g.text + ").own)";
  return "&(((" + tname(t->Name) + " *)kiv_ptr(" + atLit(pos) + ", (const void *)(" + g.text + ")))->own)";
}

Low emitter::arenaBytes(kv::Convert* c, const std::string& x) {
  return {"kiv_bytes(" + atLit(c->Pos) + ", v_" + c->Arena + ", " + x + ")", true};
}

}  // namespace kiv::emitc
