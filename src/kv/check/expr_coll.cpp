// Collections: indexing, windows, and slice and map literals with the storage they live in.
#include "kv/check/checker.h"

namespace kiv::kv {

// Types indexing, windows and literals, and works out which memory the result depends on. index
// leaves the collection's life in the node's Slot, which keepArena reads when the element is the
// target of a store. A window of a slice keeps the memory of its operand, while a literal gets its
// life from litLife. Both literals adapt each element to the declared type and report a bad one
// without giving up, so the result still has a type for the surrounding code.
val checker::index(Index* ix) {
  val x = expr(ix->X);
  val i = expr(ix->I);
  // Both operands have been checked by now, so mistakes in either are reported together.
  if (!x.ok || !i.ok) return val{};
  // A result pair is no value yet: it must go through or return first.
  bool pairs = false;
  if (x.pair) {
    error(exprPos(ix->X), "or return attendu");
    pairs = true;
  }
  if (i.pair) {
    error(exprPos(ix->I), "or return attendu");
    pairs = true;
  }
  if (pairs) return val{};
  // Tested before the slice case because a map has an element type too.
  if (x.t.key) {
    if (!same(i.t, *x.t.key)) {
      error(exprPos(ix->I), "clé : %s, attendu %s", i.t.String(), x.t.key->String());
      return val{};
    }
    typ elem = x.t.elem ? *x.t.elem : typ{};
    ix->Key = astAgain(ix->Key, *x.t.key);
    ix->Type = astAgain(ix->Type, elem);
    ix->Slot = x.life;
    return element(x, elem);
  }
  if (!isInt(i.t)) {
    error(exprPos(ix->I), "attendu int");
    return val{};
  }
  if (x.t.elem) {
    ix->Type = astAgain(ix->Type, *x.t.elem);
    ix->Slot = x.life;
    return element(x, *x.t.elem);
  }
  // A byte of a string is a plain value: no Slot is set and the result keeps no life.
  if (nameIs(x.t.name, "string") && !x.t.ptr) {
    Type* u8 = pool->make<Type>();
    u8->Name = "u8";
    u8->Pos = ix->Pos;
    ix->Type = u8;
    return checked(named("u8"));
  }
  error(ix->Pos, "indice sur %s", x.t.String());
  return val{};
}

val checker::sliceExpr(SliceExpr* se) {
  val x = expr(se->X);
  bool pair = x.ok && x.pair;
  // Remembered instead of returning, so the bounds are still checked.
  if (pair) error(exprPos(se->X), "or return attendu");
  for (Expr* bound : {se->Lo, se->Hi}) {
    // An omitted bound is null, as the low one in x[:n].
    if (!bound) continue;
    val b = expr(bound);
    if (!b.ok) continue;
    if (b.pair) {
      error(exprPos(bound), "or return attendu");
      pair = true;
    } else if (!isInt(b.t)) {
      // A bound of the wrong type does not fail the window, since the result's type does not
      // depend on it; a pair does.
      error(exprPos(bound), "attendu int");
    }
  }
  if (!x.ok || pair) return val{};
  if (isString(x.t)) {
    se->Str = true;
    return checked(x.t);
  }
  if (x.t.elem && !x.t.key) {
    se->Elem = astAgain(se->Elem, *x.t.elem);
    return sameMemory(x.t, x);
  }
  error(se->Pos, "fenêtre attend une tranche ou une chaîne");
  return val{};
}

val checker::sliceLit(SliceLit* l) {
  // Refused only by value: a slice of pointers to guards passes this test.
  if (l->Elem && !l->Elem->Ptr && typeIsGuard(l->Elem, *pkgStructs))
    error(l->Pos, "la garde ne se copie pas");
  if (auto err = checkValueType(l->Elem)) errs.push_back(*err);
  typ et = typOf(l->Elem);
  bool frame = false;
  // By reference, because adapt may replace the element's expression in the tree.
  for (Expr*& elt : l->Elts) {
    val v = expr(elt);
    if (!v.ok) continue;
    if (v.pair) {
      error(exprPos(elt), "or return attendu");
      continue;
    }
    adapted a = adapt(elt, v, et);
    elt = a.e;
    if (!a.v.ok) continue;
    // Puts the source's life back on the adapted value, except when a value that was no pointer
    // became one: that pointer keeps the life adapt gave it.
    if (v.life != 0 && (!a.v.t.ptr || v.t.ptr)) {
      a.v.life = v.life;
      a.v.aref = v.aref;
    }
    // One element that points into the frame marks the whole literal.
    if (a.v.frameElems || (a.v.t.ptr && a.v.local && a.v.life == 0)) frame = true;
    if (a.fits)
      litElem(exprPos(elt), elt, v, a.v);
    else
      error(exprPos(elt), "élément : %s, attendu %s", a.v.t.String(), et.String());
  }
  val r = unowned(sliceOf(et));
  r.life = litLife();
  // Life 0 means the literal's storage belongs to this call.
  r.local = r.life == 0;
  r.frameElems = frame;
  return r;
}

val checker::mapLit(MapLit* m) {
  Type* mt = pool->make<Type>();
  mt->Key = m->Key;
  mt->Elem = m->Val;
  mt->Pos = m->Pos;
  // The type built here lets key and value be judged together; unlike in sliceLit, a failure ends
  // the check.
  if (auto err = checkValueType(mt)) {
    errs.push_back(*err);
    return val{};
  }
  if (m->Val && !m->Val->Ptr && typeIsGuard(m->Val, *pkgStructs)) error(m->Pos, "la garde ne se copie pas");
  typ kt = typOf(m->Key), vt = typOf(m->Val);
  bool frame = false;
  for (MapElem& kv : m->Elts) {
    val k = expr(kv.K);
    // A bad key is reported, but its value is still checked.
    if (k.ok && k.pair)
      error(exprPos(kv.K), "or return attendu");
    else if (k.ok && !same(k.t, kt))
      error(exprPos(kv.K), "clé : %s, attendu %s", k.t.String(), kt.String());
    val v = expr(kv.V);
    if (!v.ok) continue;
    if (v.pair) {
      error(exprPos(kv.V), "or return attendu");
      continue;
    }
    adapted a = adapt(kv.V, v, vt);
    kv.V = a.e;
    if (!a.v.ok) continue;
    if (v.life != 0 && (!a.v.t.ptr || v.t.ptr)) {
      a.v.life = v.life;
      a.v.aref = v.aref;
    }
    if (a.v.frameElems || (a.v.t.ptr && a.v.local && a.v.life == 0)) frame = true;
    if (a.fits)
      litElem(exprPos(kv.V), kv.V, v, a.v);
    else
      error(exprPos(kv.V), "élément : %s, attendu %s", a.v.t.String(), vt.String());
  }
  val r = unowned(mapOf(kt, vt));
  r.life = litLife();
  r.local = r.life == 0;
  r.frameElems = frame;
  return r;
}

}  // namespace kiv::kv
