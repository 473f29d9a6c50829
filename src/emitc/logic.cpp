// Short-circuit operators, equality of every type, string literals and []u8 conversions.
#include "emitc/emitter.h"

namespace kiv::emitc {

// The right operand is lowered as one C expression (inline mode). When some part of it can
// only be written as statements ahead of it (a move, an or return, a forced operand), the
// attempt is undone and the operator becomes a conditional statement that evaluates the
// right operand only when the left one does not decide.
Low emitter::logic(kv::Binary* bin, bool top) {
  if (simpleRight(bin) && bin->L && bin->L->is<kv::Binary>() && simpleRight(bin->L->as<kv::Binary>()))
    return logicChain(bin);
  bool outer = inline_;
  bool andAnd = bin->Op == kv::Kind::AndAnd;
  Low l = expr(bin->L, false);
  if (impure(bin->R) && !l.settled) l.text = spill(ctypeOf(bin->L), l.text);

  size_t preLen = pre.size(), frameLen = frame.size();
  int tmpSaved = tmp;
  std::vector<std::pair<size_t, size_t>> regs;
  for (const blockFrame& f : blocks) regs.push_back({f.stmts.size(), f.chans.size()});
  bool brokenSaved = inlineBroken;
  inlineBroken = false;
  inline_ = true;
  Low r = expr(bin->R, false);
  inline_ = outer;
  bool broken = inlineBroken;
  inlineBroken = brokenSaved || (broken && outer);
  if (!broken) {
    std::string t = "(" + l.text + (andAnd ? " && " : " || ") + r.text + ")";
    if (top || !impure(bin)) return {t, false};
    return {spill("intptr_t", t), true};
  }
  // An enclosing operator lowers its whole right operand again as statements.
  if (outer) return {"(intptr_t)0", false};

  pre.resize(preLen);
  frame.resize(frameLen);
  tmp = tmpSaved;
  for (size_t i = 0; i < blocks.size() && i < regs.size(); i++) {
    blocks[i].stmts.resize(regs[i].first);
    blocks[i].chans.resize(regs[i].second);
  }
  std::string t = fresh();
  preExec("    intptr_t " + t + " = (" + l.text + ") != 0;\n");
  preExec("    if (" + std::string(andAnd ? "" : "!") + t + ") {\n");
  std::string outerPre;
  outerPre.swap(pre);
  // What the right operand owns is declared inside the conditional block: it is released
  // there, once the operand's value is taken.
  pushFrame("", false);
  Low r2 = expr(bin->R, false);
  std::string inner;
  inner.swap(pre);
  pre.swap(outerPre);
  pre += inner;
  pre += "    " + t + " = (" + r2.text + ") != 0;\n";
  pre += frameText(blocks.size() - 1);
  popFrame();
  pre += "    }\n";
  return {t, true};
}

// A pure && or || whose right operand lowers to the same plain text in any mode and touches
// nothing else (a name that is not moved, a literal).
bool emitter::simpleRight(const kv::Binary* bin) const {
  if (bin->Op != kv::Kind::AndAnd && bin->Op != kv::Kind::OrOr) return false;
  if (bin == reuseNode || impure(bin)) return false;
  const kv::Expr* r = bin->R;
  if (!r || r == reuseNode) return false;
  if (r->is<kv::Name>()) return !r->as<kv::Name>()->Move;
  return r->is<kv::BoolLit>() || r->is<kv::IntLit>();
}

// A left-deep chain of such operators (t && u && ...) written in one pass, with the text the
// operator-by-operator lowering gives, without copying the left text again at every level.
Low emitter::logicChain(kv::Binary* bin) {
  std::vector<kv::Binary*> spine{bin};
  for (;;) {
    kv::Expr* l = spine.back()->L;
    if (!l || !l->is<kv::Binary>() || !simpleRight(l->as<kv::Binary>())) break;
    spine.push_back(l->as<kv::Binary>());
  }
  Low leaf = expr(spine.back()->L, false);
  std::string t(spine.size(), '(');
  t += leaf.text;
  for (size_t i = spine.size(); i-- > 0;) {
    Low r = expr(spine[i]->R, false);
    t += spine[i]->Op == kv::Kind::AndAnd ? " && " : " || ";
    t += r.text;
    t += ')';
  }
  return {std::move(t), false};
}

std::pair<std::string, std::string> emitter::bindSide(const std::string& ct, const Low& side, bool imp) {
  if (!imp || fixedText(side)) return {side.text, ""};
  std::string t = fresh();
  if (inline_) {
    hoist("    " + ct + " " + t + ";\n");
    return {t, t + " = " + side.text};
  }
  preExec("    " + ct + " " + t + " = " + side.text + ";\n");
  return {t, ""};
}

std::string emitter::equal(kv::Binary* bin, const Low& l, const Low& r) {
  const kv::Type* t = kivType(bin->L);
  auto [lt, la] = bindSide(ctype(t), l, impure(bin->L));
  auto [rt, ra] = bindSide(ctype(kivType(bin->R)), r, impure(bin->R));
  std::string body = equalBody(bin, t, lt, rt);
  if (la.empty() && ra.empty()) return body;
  std::string out = "(";
  if (!la.empty()) out += la + ", ";
  if (!ra.empty()) out += ra + ", ";
  return out + body + ")";
}

std::string emitter::equalBody(kv::Binary* bin, const kv::Type* t, const std::string& l,
                               const std::string& r) {
  bool ne = bin->Op == kv::Kind::Ne;
  auto neg = [&](const std::string& s) { return ne ? "(!" + s + ")" : s; };
  if (t && isPlain(t, "error")) return neg("kiv_bytes_eq(" + l + ", " + r + ")");
  if (t && t->Iface && !t->Ptr) return neg("(" + l + ".p == " + r + ".p && " + l + ".vt == " + r + ".vt)");
  if (t && (t->Elem || isPlain(t, "string")))
    return neg("(" + l + ".p == " + r + ".p && " + l + ".n == " + r + ".n)");
  if (t && !t->Ptr && !t->Elem && !t->Key && t->Name != "int" && t->Name != "bool" && t->Name != "u8" &&
      !t->Name.empty()) {
    if (const kv::Struct* s = structOf(t->Name)) return structEq(bin->Op, l, r, s, 0);
  }
  return "(" + l + (ne ? " != " : " == ") + r + ")";
}

std::string emitter::structEq(kv::Kind op, const std::string& l, const std::string& r, const kv::Struct* s,
                              int depth) {
  std::string terms;
  for (const kv::Field& f : s->Fields) {
    std::string lf = "(" + l + ").f_" + f.Name, rf = "(" + r + ").f_" + f.Name;
    const kv::Type* ft = f.Type;
    std::string term;
    const kv::Struct* inner = nullptr;
    if (ft && ft->Iface && !ft->Ptr) {
      term = "(" + lf + ".p == " + rf + ".p && " + lf + ".vt == " + rf + ".vt)";
    } else if (ft && (ft->Elem || isPlain(ft, "string"))) {
      term = "(" + lf + ".p == " + rf + ".p && " + lf + ".n == " + rf + ".n)";
    } else if (ft && isPlain(ft, "error")) {
      term = "kiv_bytes_eq(" + lf + ", " + rf + ")";
    } else if (ft && !ft->Ptr && !ft->Elem && !ft->Key && depth < 64 && (inner = structOf(ft->Name))) {
      term = structEq(kv::Kind::Eq, lf, rf, inner, depth + 1);
    } else {
      term = "(" + lf + " == " + rf + ")";
    }
    if (!terms.empty()) terms += " && ";
    terms += term;
  }
  // The checker refuses a structure without fields; such values would all be equal.
  std::string all = terms.empty() ? "(1)" : "(" + terms + ")";
  return op == kv::Kind::Ne ? "(!" + all + ")" : all;
}

Low emitter::strLit(const kv::StrLit* s) {
  if (s->Val.empty()) return {"(kiv_slice){0, 0}", true};
  std::string t = fresh();
  std::string line = "    static const uint8_t " + t + "[] = {";
  for (size_t i = 0; i < s->Val.size(); i++) {
    if (i > 0) line += ", ";
    line += std::to_string(static_cast<unsigned char>(s->Val[i]));
  }
  preDecl(line + "};\n");
  return {"(kiv_slice){(void *)" + t + ", " + std::to_string(s->Val.size()) + "}", true};
}

// Outside an arena block the copy lives as long as the function: it goes into the function's
// own arena, freed at its exit, rather than onto the C stack, where a conversion in a loop
// would take new stack space at every turn and a long string could overflow it.
Low emitter::convertExpr(kv::Convert* c) {
  Low s = expr(c->X, false);
  std::string x = force("kiv_slice", s.text);
  if (!c->Arena.empty()) return arenaBytes(c, x);
  std::string a = convArena.empty() ? "&kiv_thread_arena" : "&" + convArena;
  std::string out = force("kiv_slice", "kiv_bytes(" + atLit(c->Pos) + ", " + a + ", " + x + ")");
  return {out, true};
}

}  // namespace kiv::emitc
