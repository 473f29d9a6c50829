// Temporaries, pre-statements, hoisted declarations, purity and the left-to-right order.
#include "emitc/emitter.h"

namespace kiv::emitc {

std::string emitter::fresh() {
  for (;;) {
    std::string n = "qtmp" + std::to_string(tmp++);
    if (!u.taken.count(n)) return n;
  }
}

void emitter::preExec(const std::string& line) {
  if (inline_) inlineBroken = true;
  pre += line;
}

void emitter::preDecl(const std::string& line) { pre += line; }

std::string emitter::spill(const std::string& ct, const std::string& text) {
  std::string t = fresh();
  if (!inline_) {
    preExec("    " + ct + " " + t + " = " + text + ";\n");
    return t;
  }
  preDecl("    " + ct + " " + t + ";\n");
  return "(" + t + " = " + text + ", " + t + ")";
}

std::string emitter::force(const std::string& ct, const std::string& text) {
  bool was = inline_;
  inline_ = false;
  std::string t = spill(ct, text);
  inline_ = was;
  // The value is now computed ahead of the expression that uses it.
  if (was) inlineBroken = true;
  return t;
}

void emitter::hoist(const std::string& decl) {
  if (hasFrame)
    frame += decl;
  else
    pre += decl;
}

// Every operator asks about its operands, so each node's answer is kept: asking again at
// every level of a long chain would walk the chain once per level.
bool emitter::impure(const kv::Expr* e) const {
  if (!e) return false;
  switch (e->K) {
    case kv::ExprKind::SliceLit:
    case kv::ExprKind::Binary:
    case kv::ExprKind::Unary:
    case kv::ExprKind::Freezed:
    case kv::ExprKind::Addr:
    case kv::ExprKind::Select:
    case kv::ExprKind::Deref: break;
    // Without operands the answer is at hand.
    default: return impureNode(e);
  }
  int known = u.impure.find(e);
  if (known >= 0) return known == 1;
  bool r = impureNode(e);
  u.impure.add(e, r);
  return r;
}

// impure for a chain that pureChain writes in one pass when pure: the nodes of its left spine
// are walked without keeping an answer each, since no one asks about them again. An impure
// chain is lowered level by level, which asks about every node: impure keeps them all then.
bool emitter::chainImpure(const kv::Binary* bin) const {
  int known = u.impure.find(bin);
  if (known >= 0) return known == 1;
  for (const kv::Expr* e = bin; e;) {
    if (!e->is<kv::Binary>()) {
      if (impure(e)) return impure(bin);
      break;
    }
    const kv::Binary* b = e->as<kv::Binary>();
    if (b != bin) {
      int k = u.impure.find(b);
      if (k == 1) return impure(bin);
      if (k == 0) break;
    }
    if (b->Op == kv::Kind::Div || b->Op == kv::Kind::Rem || impure(b->R)) return impure(bin);
    e = b->L;
  }
  u.impure.add(bin, false);
  return false;
}

bool emitter::impureNode(const kv::Expr* e) const {
  switch (e->K) {
    case kv::ExprKind::Call:
    case kv::ExprKind::MethCall:
    case kv::ExprKind::Index:
    case kv::ExprKind::SliceExpr:
    case kv::ExprKind::Convert:
    case kv::ExprKind::Box:
    case kv::ExprKind::OrReturn:
    case kv::ExprKind::ChanOpen: return true;
    case kv::ExprKind::MapLit: return !e->as<kv::MapLit>()->Elts.empty();
    case kv::ExprKind::SliceLit:
      for (const kv::Expr* x : e->as<kv::SliceLit>()->Elts)
        if (impure(x)) return true;
      return false;
    case kv::ExprKind::Binary: {
      const kv::Binary* b = e->as<kv::Binary>();
      if (b->Op == kv::Kind::Div || b->Op == kv::Kind::Rem) return true;
      return impure(b->L) || impure(b->R);
    }
    // A moved place is zeroed where it stands: an earlier operand reading it must be read first.
    case kv::ExprKind::Name: return e->as<kv::Name>()->Move;
    case kv::ExprKind::Unary: return impure(e->as<kv::Unary>()->X);
    case kv::ExprKind::Freezed: return impure(e->as<kv::Freezed>()->X);
    case kv::ExprKind::Addr: return impure(e->as<kv::Addr>()->X);
    case kv::ExprKind::Select: return e->as<kv::Select>()->Move || impure(e->as<kv::Select>()->X);
    case kv::ExprKind::Deref: return e->as<kv::Deref>()->Move || impure(e->as<kv::Deref>()->X);
    default: return false;
  }
}

bool emitter::anyImpure(const std::vector<kv::Expr*>& es, size_t from) const {
  for (size_t i = from; i < es.size(); i++)
    if (impure(es[i])) return true;
  return false;
}

// A by-value argument that needs a drop leaves its place at the call, marked or not: the
// earlier arguments must be read before the move zeroes it.
bool emitter::movedFrom(const std::vector<kv::Expr*>& es, size_t from) {
  for (size_t i = from; i < es.size(); i++)
    if (isGuardType(kivType(es[i]))) return true;
  return false;
}

namespace {

// The node under freeze(...), which changes nothing at run time.
const kv::Expr* unfrozen(const kv::Expr* e) {
  while (e && e->is<kv::Freezed>()) e = e->as<kv::Freezed>()->X;
  return e;
}

}  // namespace

// Whether a lowered operand may stay as it is while a later impure operand runs. Some texts
// count as settled although they still read memory or do their work where they stand: an
// element or map entry (a later call may write it), a window (bounds checked where it
// stands), an arena call (allocates where it stands) and a moved value (its temporary is a
// copy that a later move of the same place would not see again).
bool emitter::stable(const kv::Expr* e, const Low& l) const {
  if (!l.settled) return false;
  e = unfrozen(e);
  if (!e) return true;
  switch (e->K) {
    case kv::ExprKind::Index:
    case kv::ExprKind::SliceExpr: return false;
    case kv::ExprKind::MethCall: {
      const kv::MethCall* mc = e->as<kv::MethCall>();
      return !(mc->TypeName == "arena" || mc->Guard);
    }
    case kv::ExprKind::Name: return !e->as<kv::Name>()->Move;
    case kv::ExprKind::Select: return !e->as<kv::Select>()->Move;
    case kv::ExprKind::Deref: return !e->as<kv::Deref>()->Move;
    default: return true;
  }
}

bool bareIdent(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
      return false;
  return true;
}

std::string sequenced(const std::vector<std::string>& seq, const std::string& text) {
  if (seq.empty()) return text;
  std::string out = "(";
  for (const std::string& a : seq) out += a + ", ";
  return out + text + ")";
}

// In inline mode a settled text may still be a comma expression that does work ("(t = f(),
// t)"); C does not order the operands of most operators nor the arguments of a call, so only
// a plain temporary counts as fixed there.
bool emitter::fixedText(const Low& l) const { return l.settled && (!inline_ || bareIdent(l.text)); }

// Inline mode: the value is assigned to a temporary by the first part of a comma expression,
// so it is computed before anything that follows.
std::string emitter::seqFix(std::vector<std::string>& seq, const std::string& ct, const std::string& text) {
  std::string t = fresh();
  preDecl("    " + ct + " " + t + ";\n");
  seq.push_back(t + " = " + text);
  return t;
}

}  // namespace kiv::emitc
