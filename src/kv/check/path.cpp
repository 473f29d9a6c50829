// Slot paths and the roots of expressions.
#include "kv/check/path.h"

namespace kiv::kv {

// compare clamps the length to what s has, so an s shorter than the prefix gives false instead of
// reading past its end.
bool startsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// The size test comes first because it makes the read of k at base.size() valid. The step
// character keeps `ab` from counting as below `a`, while `a.b` and `a[]` do.
bool under(const std::string& k, const std::string& base) {
  return k.size() > base.size() && startsWith(k, base) && (k[base.size()] == '.' || k[base.size()] == '[');
}

std::string headOf(const std::string& path) {
  size_t i = path.find_first_of(".[");
  return i == std::string::npos || i == 0 ? path : path.substr(0, i);
}

// `a.b[]` gives `a.b`, and that gives `a`. A path that is only "[]" is not cut down to an empty
// one.
std::optional<std::string> parentSlot(const std::string& path) {
  if (path.size() > 2 && path.compare(path.size() - 2, 2, "[]") == 0) return path.substr(0, path.size() - 2);
  return dotParent(path);
}

std::optional<std::string> dotParent(const std::string& path) {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return path.substr(0, dot);
}

// Every index is written "[]", so `a[i].b` and `a[j].b` share one slot. Any other node in the
// chain makes the whole result none.
std::optional<std::string> ptrSlot(const Expr* e) {
  if (const Name* n = as<Name>(e)) return n->Name;
  if (const Select* s = as<Select>(e)) {
    if (auto x = ptrSlot(s->X)) return *x + "." + s->Name;
    return std::nullopt;
  }
  if (const Index* ix = as<Index>(e)) {
    if (auto x = ptrSlot(ix->X)) return *x + "[]";
    return std::nullopt;
  }
  return std::nullopt;
}

namespace {

// The one walk from an expression down to its root variable; the two roots differ only in
// whether a window or a freeze(..) is looked through.
std::optional<std::string> walkToRoot(const Expr* e, bool throughWindows, bool throughFreeze) {
  while (e) {
    switch (e->K) {
      case ExprKind::Name: return e->as<Name>()->Name;
      case ExprKind::Select: e = e->as<Select>()->X; break;
      case ExprKind::Index: e = e->as<Index>()->X; break;
      case ExprKind::Addr: e = e->as<Addr>()->X; break;
      case ExprKind::Deref: e = e->as<Deref>()->X; break;
      case ExprKind::SliceExpr:
        if (!throughWindows) return std::nullopt;
        e = e->as<SliceExpr>()->X;
        break;
      case ExprKind::Freezed:
        if (!throughFreeze) return std::nullopt;
        e = e->as<Freezed>()->X;
        break;
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

// For `x[1:3].f` this gives `x` and valueRoot gives none; for `freeze(x)` it is the other way
// round.
std::optional<std::string> rootName(const Expr* e) { return walkToRoot(e, true, false); }

// Element steps stay with the head: `a[].b` splits into `a[]` and `b`, where splitHead gives `a`
// and `[].b`.
std::pair<std::string, std::string> splitSlot(const std::string& path) {
  size_t dot = path.find('.');
  if (dot == std::string::npos) return {path, ""};
  return {path.substr(0, dot), path.substr(dot + 1)};
}

std::pair<std::string, std::string> splitHead(const std::string& path) {
  size_t i = path.find_first_of(".[");
  if (i == std::string::npos || i == 0) return {path, ""};
  if (path[i] == '.') return {path.substr(0, i), path.substr(i + 1)};
  return {path.substr(0, i), path.substr(i)};
}

// Undoes splitHead: a rest that starts with "[" is attached without a dot.
std::string joinSlot(const std::string& base, const std::string& sub) {
  if (sub.empty()) return base;
  if (sub[0] == '[') return base + sub;
  return base + "." + sub;
}

std::optional<addrChain> addrBase(Expr* e) {
  if (Addr* a = as<Addr>(e)) e = a->X;
  std::string fields;
  while (e) {
    if (Select* s = as<Select>(e)) {
      // The outermost selector is met first, so each later name goes in front: for `p.a.b` the
      // text is `b`, then `a.b`, with `p` left as the base.
      fields = fields.empty() ? s->Name.str() : s->Name + "." + fields;
      e = s->X;
    } else if (Deref* d = as<Deref>(e)) {
      e = d->X;
    } else {
      break;
    }
  }
  if (fields.empty() || !e) return std::nullopt;
  return addrChain{e, fields};
}

std::optional<std::string> valueRoot(const Expr* e) { return walkToRoot(e, false, true); }

}  // namespace kiv::kv
