// The slot path of an expression, the alias chases, and the parameter tests of slot paths.
#include "kv/check/checker.h"

namespace kiv::kv {

namespace {

// Bindings can form a ring: with a bound to b and b to a, a.x and b.x swap forever. chaseAlias
// takes one step before its counted loop, so a path is rewritten at most nine times.
constexpr int chaseRewrites = 8;

bool sliceOrMap(const Type* t) { return t && !t->Ptr && (t->Elem || t->Key); }

}  // namespace

// The package function or method a call or method call resolves to, if any.
Fn* checker::resultFn(Expr* e) const {
  if (Call* c = as<Call>(e)) {
    // A call that names a package yields null, so guardPath gives it no path.
    if (!c->Pkg.empty()) return nullptr;
    auto f = pkgFuncs->find(c->Name);
    return f == pkgFuncs->end() ? nullptr : f->second;
  }
  if (MethCall* mc = as<MethCall>(e)) {
    if (mc->TypeName.empty() || !mc->Pkg.empty()) return nullptr;
    auto ms = pkgMeths->find(mc->TypeName);
    if (ms == pkgMeths->end()) return nullptr;
    auto f = ms->second.find(mc->Name);
    return f == ms->second.end() ? nullptr : f->second;
  }
  return nullptr;
}

// Builds the slot text from the base outwards. A field adds its name after a dot and every index
// adds the same "[]", so a[0].b and a[1].b both become a[].b and share one slot. If the base has
// no path, neither has the whole expression.
std::optional<std::string> checker::guardPath(Expr* e) {
  if (!e) return std::nullopt;
  switch (e->K) {
    case ExprKind::Name: return e->as<Name>()->Name;
    case ExprKind::Select: {
      Select* s = e->as<Select>();
      if (std::optional<std::string> p = guardPath(s->X)) {
        p->append(1, '.').append(s->Name);
        return p;
      }
      // Only a chain through further selectors or dereferences can reach a base with a path:
      // any other operand is the base itself, which has none.
      if (!is<Select>(s->X) && !is<Deref>(s->X)) return std::nullopt;
      if (std::optional<addrChain> ab = addrBase(s))
        if (std::optional<std::string> b = guardPath(ab->base)) {
          b->append(1, '.').append(ab->fields);
          return b;
        }
      return std::nullopt;
    }
    case ExprKind::Index: {
      if (std::optional<std::string> p = guardPath(e->as<Index>()->X)) {
        p->append("[]");
        return p;
      }
      return std::nullopt;
    }
    case ExprKind::SliceExpr: {
      SliceExpr* se = e->as<SliceExpr>();
      // Slicing anything but a string keeps the operand's path, so a move or freeze recorded for s
      // also covers s[1:3].
      if (se->Str) return std::nullopt;
      return guardPath(se->X);
    }
    case ExprKind::Freezed: return guardPath(e->as<Freezed>()->X);
    case ExprKind::SliceLit:
    case ExprKind::MapLit: {
      // A literal gets its name on first request, provided its type is known; later requests reuse
      // the entry.
      if (!litNames.count(e))
        if (std::optional<typ> t = litTyp(e)) publishLit(e, *t);
      auto it = litNames.find(e);
      if (it != litNames.end()) return it->second;
      return std::nullopt;
    }
    case ExprKind::Call:
    case ExprKind::MethCall: {
      Fn* fn = resultFn(e);
      // A pointer result stands for what its source points at, a slice or map result for the
      // source itself. When no source is found the answer is no path, and the value-copy rule
      // below is not tried.
      if (fn && fn->Result && fn->Result->Ptr) {
        if (Expr* src = returnedSrc(e)) return pointeePath(src);
        return std::nullopt;
      }
      if (fn && sliceOrMap(fn->Result)) {
        if (Expr* src = returnedSrc(e)) return guardPath(src);
        return std::nullopt;
      }
      // A call of no known callee or of no result copies no value: no need to resolve it again.
      if (!fn || !fn->Result) return std::nullopt;
      return valueCopyRootDepth(e, fn, 0);
    }
    case ExprKind::Deref: {
      Deref* d = e->as<Deref>();
      std::optional<std::string> s = ptrSlot(d->X);
      if (!s) {
        if (Expr* src = returnedSrc(d->X)) return pointeePath(src);
        s = guardPath(d->X);
        if (!s) return std::nullopt;
      }
      // Follows one binding of the exact slot: with p bound to a, *p gives a. Unbound, or bound by
      // a channel borrow, *p gives plain p, since a dereference adds no mark to the text.
      if (ptrBinds) {
        auto b = ptrBinds->find(*s);
        if (b != ptrBinds->end() && !b->second.slot.empty() && !b->second.chanBorrow) return b->second.slot;
      }
      return s;
    }
    default: return std::nullopt;
  }
}

// ---- Alias chases ----

std::string checker::chaseAlias(const std::string& path) const {
  // Passing the path as its own skip ignores a binding of the whole path, except from element to
  // element. With p bound to a, p stays p while p.x becomes a.x.
  std::string p = chaseSkip(path, path);
  if (p == path) return path;
  for (int i = 0; i < chaseRewrites; i++) {
    std::string next = chaseSkip(p, p);
    if (next == p) break;
    p = next;
  }
  return p;
}

std::string checker::paramAlias(const std::string& path) const {
  std::string t = chaseAlias(path);
  // An alias counts only when its head is a pointer parameter or receiver; otherwise the caller
  // gets its original path back, not the chased one.
  if (!t.empty() && t != path && paramSlot(splitSlot(t).first)) return t;
  return path;
}

// ---- Parameter tests ----

bool checker::paramSlot(const std::string& name) const {
  if (!curFn) return false;
  if (const Param* r = curFn->Recv; r && r->Name == name && r->Type && r->Type->Ptr) return true;
  for (const Param& p : curFn->Params)
    if (p.Name == name && p.Type && p.Type->Ptr) return true;
  return false;
}

// A pointer receiver or parameter qualifies whatever rest is; rest matters only for other heads,
// which must reach a pointer on the way.
std::optional<int> checker::carrierSlot(const std::string& head, const std::string& rest) {
  if (curFn) {
    if (const Param* r = curFn->Recv; r && r->Name == head && r->Type && r->Type->Ptr) return ptrSrc::recv;
    for (size_t i = 0; i < curFn->Params.size(); i++) {
      const Param& p = curFn->Params[i];
      if (p.Name == head && p.Type && p.Type->Ptr) return static_cast<int>(i);
    }
  }
  if (pathCrossesPtr(head, rest)) return useParam(head);
  return std::nullopt;
}

std::optional<int> checker::ownedSlot(const std::string& head, const std::string& rest) {
  if (rest.empty() || pathCrossesPtr(head, rest) || !curFn) return std::nullopt;
  if (const Param* r = curFn->Recv; r && r->Name == head) {
    if (valueChanCarrier(typOf(r->Type))) return ptrSrc::recv;
    return std::nullopt;
  }
  for (size_t i = 0; i < curFn->Params.size(); i++) {
    const Param& p = curFn->Params[i];
    if (p.Name == head) {
      if (valueChanCarrier(typOf(p.Type))) return static_cast<int>(i);
      // The first parameter with this name settles the answer, even when its type does not
      // qualify.
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Walks the declared field types along rest, which must have no leading dot. For a.b, where a is a
// plain structure and b a pointer field, the second step returns true: a pointer in last position
// counts too. Unknown names give false.
bool checker::pathCrossesPtr(const std::string& head, const std::string& rest) const {
  if (rest.empty() || !vars) return false;
  auto v = vars->find(head);
  if (v == vars->end()) return false;
  typ t = v->second;
  size_t at = 0;
  for (;;) {
    size_t dot = rest.find('.', at);
    std::string c = rest.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
    if (t.ptr) return true;
    if (t.name.empty() || nameIs(t.name, "chan") || t.elem || t.key || t.iface) return false;
    // An element step ends the walk, so items[].p is false even if p is a pointer.
    if (c.find("[]") != std::string::npos) return false;
    auto st = pkgStructs->find(t.name);
    if (st == pkgStructs->end()) return false;
    const Field* field = nullptr;
    for (const Field& f : st->second->Fields)
      if (f.Name == c) {
        field = &f;
        break;
      }
    if (!field || !field->Type) return false;
    if (field->Type->Ptr) return true;
    t = typOf(field->Type);
    if (dot == std::string::npos) return false;
    at = dot + 1;
  }
}

void checker::noteIndexElem(const std::string& path, bool maybe) {
  if (path.empty() || path.find("[]") == std::string::npos) return;
  std::optional<indexRef> ix = indexSlot(path);
  if (!ix || ix->tail.find('.') == std::string::npos) return;
  std::string c = chase(path);
  // The move is noted if no binding rewrites the path or the result still goes through an element;
  // a path that chases to a plain slot is left out.
  if (c == path || c.find("[]") != std::string::npos) noteMove(ix->param, ix->tail, maybe);
}

}  // namespace kiv::kv
