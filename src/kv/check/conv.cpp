// Implicit conversions (automatic address-of, boxing into an interface) and slot texts.
#include "kv/check/checker.h"

namespace kiv::kv {

namespace {

// The nodes whose address can be taken.
bool isTarget(const Expr* e) { return is<Name>(e) || is<Select>(e) || is<Deref>(e) || is<Index>(e); }

// One body for both forms of adapt: a value handed over is moved into the result, not copied.
template <class V>
checker::adapted adaptVal(checker& c, Expr* e, V&& v, const typ& target) {
  if (!v.ok) return {e, std::forward<V>(v), false};
  if (same(v.t, target)) return {e, std::forward<V>(v), true};
  const typ& t = v.t;
  bool bare = !t.ptr && !t.elem && !t.key && !t.iface;
  if (target.ptr && bare && t.name == target.name && sameArgs(t.args, target.args)) {
    if (!v.lvalue || !isTarget(e)) {
      c.error(exprPos(e), "pas d'adresse");
      return {e, val{}, false};
    }
    checker::pointee at = c.pointAtFollow(e, 0, v);
    Addr* a = c.pool->make<Addr>();
    a->X = e;
    a->Pos = exprPos(e);
    return {a, sameMemory(target, at), true};
  }
  if (target.iface && bare && !t.name.empty() && c.pkgStructs->count(t.name)) {
    if (c.isGuard(t)) {
      c.error(exprPos(e), "la garde ne se copie pas");
      return {e, val{}, false};
    }
    if (!c.satisfies(t.name, target.name, exprPos(e))) return {e, val{}, false};
    Box* b = c.pool->make<Box>();
    b->X = e;
    b->Iface = target.name;
    b->Concrete = t.name;
    b->Pos = exprPos(e);
    val r = checked(target);
    r.local = true;
    return {b, r, true};
  }
  return {e, std::forward<V>(v), false};
}

}  // namespace

checker::adapted checker::adapt(Expr* e, const val& v, const typ& target) {
  return adaptVal(*this, e, v, target);
}

checker::adapted checker::adapt(Expr* e, val&& v, const typ& target) {
  return adaptVal(*this, e, std::move(v), target);
}

}  // namespace kiv::kv
