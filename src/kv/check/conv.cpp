// Implicit conversions (automatic address-of, boxing into an interface) and slot texts.
#include "kv/check/checker.h"

namespace kiv::kv {

namespace {

// The nodes whose address can be taken.
bool isTarget(const Expr* e) { return is<Name>(e) || is<Select>(e) || is<Deref>(e) || is<Index>(e); }

// The value taken as it is: moved when handed over, marked kept when the caller keeps it.
template <bool keep, class V>
checker::adapted asIs(Expr* e, V&& v, bool fits) {
  if constexpr (keep) {
    // Filled in place: an empty value made and moved in would cost about as much as the copy.
    checker::adapted r;
    r.e = e;
    r.fits = fits;
    r.kept = true;
    return r;
  } else {
    return {e, std::forward<V>(v), fits};
  }
}

// One body for all forms of adapt: a value handed over is moved into the result, not copied.
template <bool keep, class V>
checker::adapted adaptVal(checker& c, Expr* e, V&& v, const typ& target) {
  if (!v.ok) return asIs<keep>(e, std::forward<V>(v), false);
  if (same(v.t, target)) return asIs<keep>(e, std::forward<V>(v), true);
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
  return asIs<keep>(e, std::forward<V>(v), false);
}

}  // namespace

checker::adapted checker::adapt(Expr* e, const val& v, const typ& target) {
  return adaptVal<false>(*this, e, v, target);
}

checker::adapted checker::adapt(Expr* e, val&& v, const typ& target) {
  return adaptVal<false>(*this, e, std::move(v), target);
}

checker::adapted checker::adaptKeep(Expr* e, const val& v, const typ& target) {
  return adaptVal<true>(*this, e, v, target);
}

}  // namespace kiv::kv
