// Expression lowering: the dispatch, literals, names, operators, selectors, dereferences.
#include <cerrno>
#include <cstdlib>

#include "emitc/emitter.h"

namespace kiv::emitc {

namespace {

// Plain decimal digits without a leading zero, short enough not to overflow, read back as
// themselves: most literals are written so.
bool plainDigits(const std::string& digits) {
  size_t n = digits.size();
  if (n == 0 || n > 18 || (digits[0] == '0' && n != 1)) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string intText(const std::string& digits) {
  if (plainDigits(digits)) return "(intptr_t)" + digits;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(digits.c_str(), &end, 10);
  if (digits.empty() || errno != 0 || *end != 0) v = 0;
  return "(intptr_t)" + std::to_string(v);
}

// Operators written "(l op r)" whose lowering adds nothing but the operator.
const char* plainOp(kv::Kind op) {
  switch (op) {
    case kv::Kind::Add: return " + ";
    case kv::Kind::Sub: return " - ";
    case kv::Kind::Mul: return " * ";
    case kv::Kind::Lt: return " < ";
    case kv::Kind::Le: return " <= ";
    case kv::Kind::Gt: return " > ";
    case kv::Kind::Ge: return " >= ";
    default: return nullptr;
  }
}

}  // namespace

// A left-deep chain of pure plain operators (a + b + c ...) is written in one pass, with the
// same text and the same lowering order as one level at a time: that would copy the whole
// left text again at every level, a cost quadratic in the chain's length. bin is pure, and so
// is every operator under it.
Low emitter::pureChain(kv::Binary* bin) {
  std::vector<kv::Binary*> spine{bin};
  for (;;) {
    kv::Expr* l = spine.back()->L;
    if (!l || l == reuseNode || !l->is<kv::Binary>()) break;
    kv::Binary* lb = l->as<kv::Binary>();
    if (!plainOp(lb->Op)) break;
    spine.push_back(lb);
  }
  Low leaf = expr(spine.back()->L, false);
  std::string t(spine.size(), '(');
  t += leaf.text;
  for (size_t i = spine.size(); i-- > 0;) {
    kv::Expr* r = spine[i]->R;
    t += plainOp(spine[i]->Op);
    // A plain literal, the usual operand of a long chain, is written in place: no text of
    // its own to make and copy.
    if (r && r != reuseNode && r->is<kv::IntLit>() && plainDigits(r->as<kv::IntLit>()->Val)) {
      t += "(intptr_t)";
      t += r->as<kv::IntLit>()->Val.str();
    } else {
      t += expr(r, false).text;
    }
    t += ')';
  }
  return {std::move(t), false};
}

Low emitter::expr(kv::Expr* e, bool top) {
  if (!e) return {"(intptr_t)0", false};
  if (e == reuseNode) return reuseLow;
  switch (e->K) {
    case kv::ExprKind::NilLit: return {"(kiv_slice){0, 0}", false};
    case kv::ExprKind::BoolLit: return {e->as<kv::BoolLit>()->Val ? "(intptr_t)1" : "(intptr_t)0", false};
    case kv::ExprKind::IntLit: return {intText(e->as<kv::IntLit>()->Val), false};
    case kv::ExprKind::StrLit: return strLit(e->as<kv::StrLit>());
    case kv::ExprKind::Zero: return {zeroExpr(e->as<kv::Zero>()->Type), false};
    case kv::ExprKind::Name: {
      kv::Name* n = e->as<kv::Name>();
      std::string t = "v_" + n->Name;
      if (n->Move) return {steal(t, ctype(n->Type)), true};
      return {t, false};
    }
    case kv::ExprKind::Select: return selectExpr(e->as<kv::Select>());
    case kv::ExprKind::Deref: return derefExpr(e->as<kv::Deref>());
    case kv::ExprKind::Addr: return addrExpr(e->as<kv::Addr>());
    case kv::ExprKind::Unary: {
      kv::Unary* u = e->as<kv::Unary>();
      Low x = expr(u->X, false);
      return {(u->Op == kv::Kind::Not ? "(!" : "(-") + x.text + ")", false};
    }
    case kv::ExprKind::Binary: {
      kv::Binary* bin = e->as<kv::Binary>();
      if (bin->Op == kv::Kind::AndAnd || bin->Op == kv::Kind::OrOr) return logic(bin, top);
      return binary(bin, top);
    }
    case kv::ExprKind::Freezed: return expr(e->as<kv::Freezed>()->X, top);
    case kv::ExprKind::Call: return callExpr(e->as<kv::Call>(), top);
    case kv::ExprKind::MethCall: return methCall(e->as<kv::MethCall>(), top);
    case kv::ExprKind::Box: return box(e->as<kv::Box>());
    case kv::ExprKind::Convert: return convertExpr(e->as<kv::Convert>());
    case kv::ExprKind::ChanOpen: return chanOpen(e->as<kv::ChanOpen>());
    case kv::ExprKind::Index: return indexExpr(e->as<kv::Index>(), false);
    case kv::ExprKind::SliceLit: return sliceLit(e->as<kv::SliceLit>());
    case kv::ExprKind::SliceExpr: return sliceExpr(e->as<kv::SliceExpr>());
    case kv::ExprKind::MapLit: return mapLit(e->as<kv::MapLit>());
    case kv::ExprKind::OrReturn: return orReturn(e->as<kv::OrReturn>());
    default: return {"(intptr_t)0", false};
  }
}

Low emitter::binary(kv::Binary* bin, bool top) {
  if (plainOp(bin->Op) && bin->L && bin->L->is<kv::Binary>() && !chainImpure(bin)) return pureChain(bin);
  Low l = expr(bin->L, false);
  std::vector<std::string> seq;
  if (impure(bin->R) && !(fixedText(l) && stable(bin->L, l))) {
    if (inline_) {
      l.text = seqFix(seq, ctypeOf(bin->L), l.text);
    } else {
      l.text = spill(ctypeOf(bin->L), l.text);
    }
    l.settled = true;
  }
  Low r = expr(bin->R, false);
  std::string at = atLit(bin->Pos);
  std::string t;
  switch (bin->Op) {
    case kv::Kind::Eq:
    case kv::Kind::Ne: t = equal(bin, l, r); break;
    case kv::Kind::Add: t = "(" + l.text + " + " + r.text + ")"; break;
    case kv::Kind::Sub: t = "(" + l.text + " - " + r.text + ")"; break;
    case kv::Kind::Mul: t = "(" + l.text + " * " + r.text + ")"; break;
    case kv::Kind::Div: t = "kiv_div(" + at + ", " + l.text + ", " + r.text + ")"; break;
    case kv::Kind::Rem: t = "kiv_mod(" + at + ", " + l.text + ", " + r.text + ")"; break;
    case kv::Kind::Lt: t = "(" + l.text + " < " + r.text + ")"; break;
    case kv::Kind::Le: t = "(" + l.text + " <= " + r.text + ")"; break;
    case kv::Kind::Gt: t = "(" + l.text + " > " + r.text + ")"; break;
    case kv::Kind::Ge: t = "(" + l.text + " >= " + r.text + ")"; break;
    default: t = "kiv_fault(" + at + ", " + faultQuote("opérateur") + ")"; break;
  }
  t = sequenced(seq, t);
  if (top || !impure(bin)) return {t, false};
  return {spill(ctypeOf(bin), t), true};
}

Low emitter::selectExpr(kv::Select* s) {
  Low x = expr(s->X, false);
  std::string t;
  if (!s->Ptr) {
    t = "(" + x.text + ").f_" + s->Name;
  } else {
    t = "(((" + ctypeOf(s->X) + ")kiv_ptr(" + atLit(s->Pos) + ", (const void *)(" + x.text + ")))->f_" +
        s->Name + ")";
  }
  if (s->Move) return {steal(t, ctype(s->Type)), true};
  return {t, false};
}

Low emitter::derefExpr(kv::Deref* d) {
  Low p = expr(d->X, false);
  std::string ct = ctype(d->Type);
  std::string t = "(*((" + ct + " *)kiv_ptr(" + atLit(d->Pos) + ", (const void *)(" + p.text + "))))";
  if (d->Move) return {steal(t, ct), true};
  return {t, false};
}

Low emitter::addrExpr(kv::Addr* a) {
  if (inline_) return {addrOf(a->X), false};
  Low x = expr(a->X, false);
  return {"&(" + x.text + ")", false};
}

// The address of a place in inline mode. An element or map entry lowers there to a comma
// expression, which is no lvalue in C; its address is formed inside the comma expression
// instead, and a field of it is reached through that address.
std::string emitter::addrOf(kv::Expr* e) {
  while (e && e->is<kv::Freezed>()) e = e->as<kv::Freezed>()->X;
  if (e && e->is<kv::Index>()) return indexExpr(e->as<kv::Index>(), true).text;
  if (e && e->is<kv::Select>()) {
    kv::Select* s = e->as<kv::Select>();
    if (!s->Ptr && !s->Move) {
      kv::Expr* x = s->X;
      while (x && x->is<kv::Freezed>()) x = x->as<kv::Freezed>()->X;
      if (x && (x->is<kv::Index>() || x->is<kv::Select>()))
        return "(&((" + addrOf(x) + ")->f_" + s->Name + "))";
    }
  }
  Low x = expr(e, false);
  return "&(" + x.text + ")";
}

std::string emitter::zeroExpr(const kv::Type* t) const {
  if (!t) return "(intptr_t)0";
  if (t->Iface && !t->Ptr) return "(kiv_iface){0, 0}";
  if (t->Elem) return "(kiv_slice){0, 0}";
  const std::string& n = t->Name;
  if (!t->Ptr) {
    if (n == "string" || n == "error") return "(kiv_slice){0, 0}";
    if ((n == "chan" || n == "entree" || n == "sortie") && t->Args.size() == 1) return "(kiv_chan *)0";
    if (n == "int" || n == "bool" || n.empty()) return "(intptr_t)0";
    if (n == "u8") return "(uint8_t)0";
    return "{0}";
  }
  if (n == "int" || n == "bool") return "(intptr_t *)0";
  if (n == "chan") return "(kiv_chan **)0";
  if (n == "u8") return "(uint8_t *)0";
  return "(" + tname(n) + " *" + ")0";
}

}  // namespace kiv::emitc
