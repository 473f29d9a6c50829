// Slice literals, windows, indexing with its bounds check, and the built-in len.
#include "emitc/emitter.h"

namespace kiv::emitc {

// Lowers slice literals, windows, indexing and len to C in two shapes. Outside inline mode the
// steps become statements through preExec and the result is a short text naming their temporaries.
// In inline mode declarations are hoisted and the steps are joined by commas, so the work happens
// where the expression stands. Bounds are checked by kiv_window and kiv_index, which receive the
// source position.
Low emitter::sliceLit(kv::SliceLit* s) {
  size_t n = s->Elts.size();
  if (n == 0) return {"(kiv_slice){0, 0}", true};
  std::string setup;
  std::string arr = litStore(s, ctype(s->Elem), n, s->Pos, setup);
  std::string value = "(kiv_slice){" + arr + ", " + std::to_string(n) + "}";
  if (!inline_) {
    if (!setup.empty()) preExec("    " + setup + ";\n");
    for (size_t j = 0; j < n; j++) {
      Low x = expr(s->Elts[j], true);
      preExec("    " + arr + "[" + std::to_string(j) + "] = (" + x.text + ");\n");
    }
    return {value, true};
  }
  // With no setup, two elements a and b give (arr[0] = (a), arr[1] = (b), (kiv_slice){arr, 2}),
  // where arr is the name from litStore.
  std::string out = "(";
  if (!setup.empty()) out += setup + ", ";
  for (size_t j = 0; j < n; j++) {
    Low x = expr(s->Elts[j], false);
    out += arr + "[" + std::to_string(j) + "] = (" + x.text + "), ";
  }
  return {out + value + ")", false};
}

Low emitter::sliceExpr(kv::SliceExpr* s) {
  Low x = expr(s->X, false);
  std::string size = s->Str ? "(intptr_t)1" : "sizeof(" + ctype(s->Elem) + ")";
  std::string sv = fresh(), lo = fresh(), hi = fresh();
  std::string window = "kiv_window(" + atLit(s->Pos) + ", " + sv + ", " + lo + ", " + hi + ", " + size + ")";
  if (!inline_) {
    // The slice is copied first, since a missing upper bound reads its length from this copy; the
    // bounds follow in source order.
    preExec("    kiv_slice " + sv + " = (" + x.text + ");\n");
    std::string l = s->Lo ? expr(s->Lo, false).text : "(intptr_t)0";
    preExec("    intptr_t " + lo + " = (" + l + ");\n");
    std::string h = s->Hi ? expr(s->Hi, false).text : sv + ".n";
    preExec("    intptr_t " + hi + " = (" + h + ");\n");
    return {window, true};
  }
  // Only declarations are hoisted. The assignments stay in the comma expression, which C evaluates
  // from left to right.
  hoist("    kiv_slice " + sv + ";\n");
  hoist("    intptr_t " + lo + ";\n");
  hoist("    intptr_t " + hi + ";\n");
  std::string l = s->Lo ? expr(s->Lo, false).text : "(intptr_t)0";
  std::string h = s->Hi ? expr(s->Hi, false).text : sv + ".n";
  return {
      "(" + sv + " = (" + x.text + "), " + lo + " = (" + l + "), " + hi + " = (" + h + "), " + window + ")",
      false};
}

// With addr set (inline mode only) the result is the element's address, so that the comma
// expression still designates the element.
Low emitter::indexExpr(kv::Index* ix, bool addr) {
  if (ix->Key) return mapIndex(ix, addr);
  Low x = expr(ix->X, false);
  std::string et = ctype(ix->Type);
  std::string at = atLit(ix->Pos);
  // The operand's text is used twice, for .p and for .n. A dot or parenthesis shows that it is
  // more than a bare name, so it gets a temporary instead of being repeated.
  bool needTmp =
      impure(ix->X) || x.text.find('.') != std::string::npos || x.text.find('(') != std::string::npos;
  std::string amp = addr ? "&" : "";
  if (inline_ && needTmp) {
    std::string t = fresh();
    hoist("    " + ctypeOf(ix->X) + " " + t + ";\n");
    Low i = expr(ix->I, false);
    return {"(" + t + " = " + x.text + ", " + amp + "(((" + et + " *)" + t + ".p)[kiv_index(" + at + ", " +
                t + ".n, " + i.text + ")]))",
            false};
  }
  if (needTmp) x.text = spill(ctypeOf(ix->X), x.text);
  Low i = expr(ix->I, false);
  if (inline_)
    return {
        amp + "(((" + et + " *)" + x.text + ".p)[kiv_index(" + at + ", " + x.text + ".n, " + i.text + ")])",
        false};
  // The check is a statement of its own, so the result stays an assignable element and a compound
  // assignment can use the text twice with one check.
  std::string k = fresh();
  preExec("    intptr_t " + k + " = kiv_index(" + at + ", " + x.text + ".n, " + i.text + ");\n");
  return {amp + "(((" + et + " *)" + x.text + ".p)[" + k + "])", true};
}

Low emitter::lenExpr(kv::Call* c) {
  if (c->Args.size() != 1) return {"kiv_fault(" + atLit(c->Pos) + ", " + faultQuote("len") + ")", true};
  kv::Expr* a = c->Args[0];
  Low x = expr(a, false);
  // An unsettled impure operand is computed into a temporary first; inline, f() gives (t = f(),
  // t.n).
  if (!x.settled && impure(a)) {
    std::string t = fresh();
    std::string ct = ctypeOf(a);
    if (!inline_) {
      preExec("    " + ct + " " + t + " = " + x.text + ";\n");
      x.text = t;
    } else {
      hoist("    " + ct + " " + t + ";\n");
      return {"(" + t + " = " + x.text + ", " + t + ".n)", false};
    }
  }
  return {"(" + x.text + ").n", false};
}

}  // namespace kiv::emitc
