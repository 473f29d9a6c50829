// Field selection x.f: the field's type, its place and the guard checks of the selected slot.
#include "kv/check/checker.h"

namespace kiv::kv {

// Finds the field named by a selection and decides how long its value may be relied on. The type
// comes from the structure's declaration; the life starts as that of the operand and is then
// corrected by what is recorded for this very slot. Guard checks and the touch come last, once the
// value is complete.
val checker::sel(Select* s) {
  val x = expr(s->X);
  if (!x.ok) return val{};
  // A result pair is no value yet: it must go through or return first.
  if (x.pair) {
    error(exprPos(s->X), "or return attendu");
    return val{};
  }
  if (isParam(x.t)) {
    error(s->Pos, "pas une méthode");
    return val{};
  }
  auto st = pkgStructs->find(x.t.name);
  if (x.t.name.empty() || st == pkgStructs->end()) {
    error(s->Pos, "%s n'a pas de champ %s", x.t.String(), s->Name);
    return val{};
  }
  const Struct* strct = st->second;
  const Field* field = nullptr;
  for (const Field& f : strct->Fields) {
    if (f.Name == s->Name) {
      field = &f;
      break;
    }
  }
  if (!field) {
    error(s->Pos, "champ %s inconnu", s->Name);
    return val{};
  }
  s->Ptr = x.t.ptr;
  Type* written = field->Type;
  // For a generic structure, the field's type is rewritten with the arguments of this use; the
  // declaration stays as written.
  if (!strct->Params.empty() && x.t.args.size() == strct->Params.size()) {
    if (auto env = typeEnv(x.t)) written = substType(field->Type, *env);
  }
  s->Type = written;
  typ ft = typOf(written);

  val v = unowned(ft);
  // A field reached through a pointer can be assigned even when the pointer itself is a temporary
  // value.
  v.lvalue = x.lvalue || x.t.ptr;
  auto frameLocal = [&v] {
    v.life = 0;
    v.aref = arefNone;
    v.local = true;
  };
  if (refers(ft) || ft.ptr) {
    v.life = x.life;
    v.aref = x.aref;
    if (x.life == 0 && x.local) v.local = true;
  }
  if (ft.ptr) {
    std::optional<std::string> p = ptrSlot(s);
    auto bind = p ? ptrBinds->find(*p) : ptrBinds->end();
    lifeRef esc;
    if (p) esc = bindEscape(*p);
    // What is known of the slot wins over the operand, in order: a pointer bound to the stack, a
    // recorded escape, a flow from outside the call, and only then the operand's own local mark.
    if (bind != ptrBinds->end() && bind->second.stack) {
      frameLocal();
    } else if (esc.ok) {
      v.life = esc.life;
      v.aref = esc.aref;
      v.local = false;
    } else if (std::optional<int> from = flowOf(s)) {
      v.life = lifeOutlives;
      v.aref = *from;
      v.local = false;
    } else if (x.local) {
      frameLocal();
    }
  } else if ((ft.iface && stackObj(s, x)) || (x.local && isStruct(ft) && hasPtr(ft)) ||
             (isStruct(ft) && hasIface(ft) && stackObj(s, x))) {
    frameLocal();
  }
  noteGuardField(s, v, ft);

  if (x.t.ptr && !x.t.elem && !x.t.key && !x.t.iface && strct->Guard && pointeeMoved(s->X))
    error(s->Pos, "garde déplacée");
  touch(s, s->Pos);
  return v;
}

bool checker::stackObj(Expr* e, const val& x) const {
  // Objects behind a pointer or a pointer parameter do not lie in this frame.
  if (x.t.ptr) return false;
  std::optional<std::string> root = rootName(e);
  if (!root) return false;
  if (pointerParam(*root)) return false;
  return vars && vars->count(*root) > 0;
}

}  // namespace kiv::kv
