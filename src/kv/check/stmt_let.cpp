// The let forms whose value is a type: x := chan[T], a port type, p := *T, and the written type
// an expression in a value position denotes.
#include "kv/check/checker.h"

namespace kiv::kv {

namespace {

bool chanZero(const Type* t) {
  return t && t->Name == "chan" && !t->Ptr && !t->Elem && !t->Key && !t->Iface && t->Args.size() == 1;
}

}  // namespace

void checker::letType(Let* let, bool clash, Type* t, Pos pos) {
  Type* g = groundType(t);
  if (!g) return;
  if (std::optional<Error> e = checkType(curPath, g, false, *pkgStructs, *pkgIfaces)) {
    errs.push_back(*e);
    return;
  }
  if (clash) return;
  const std::string& x = let->Name;
  let->Type = g;
  Zero* z = pool->make<Zero>();
  z->Type = g;
  z->Pos = pos;
  let->X = z;
  vars->insert_or_assign(x, typOf(g));
  note(x);
  bindGuard(x);
  // A channel variable made from its type alone holds no channel until one is assigned.
  if (chanZero(g)) setGuard(x, guardState::moved);
}

void checker::letPointer(Let* let, bool clash, Type* t) {
  // Type parameters and template instances have their own rows.
  if (letPointerTemplate(let, clash, t) || clash) return;
  const std::string& n = t->Name;
  if (n != "u8" && n != "int" && n != "bool" && !pkgStructs->count(n)) return;
  Type* pt = pool->make<Type>();
  pt->Name = n;
  pt->Ptr = true;
  pt->Pos = t->Pos;
  let->Type = pt;
  Type* copy = pool->make<Type>(*pt);
  Zero* z = pool->make<Zero>();
  z->Type = copy;
  z->Pos = let->Pos;
  let->X = z;
  // A nil pointer: no guard life and no empty marks.
  vars->insert_or_assign(let->Name, typOf(pt));
  note(let->Name);
}

Type* checker::exprAsType(Expr* e) {
  if (Type* t = exprAsTemplateType(e)) return t;
  auto notVar = [&](const Name* n) { return n && !visible(n->Name); };
  auto named = [&](const std::string& name, Pos pos) {
    Type* t = pool->make<Type>();
    t->Name = name;
    t->Pos = pos;
    return t;
  };
  if (Name* n = as<Name>(e)) {
    if (!notVar(n)) return nullptr;
    const std::string& s = n->Name;
    bool param = tparams && tparams->count(s);
    if (param || s == "u8" || s == "int" || s == "bool" || s == "error" || s == "string" ||
        pkgStructs->count(s) || pkgIfaces->count(s))
      return named(s, n->Pos);
    return nullptr;
  }
  if (Index* ix = as<Index>(e)) {
    Name* n = as<Name>(ix->X);
    if (!notVar(n)) return nullptr;
    Type* arg = exprAsType(ix->I);
    if (!arg) return nullptr;
    Type* t = named(n->Name, ix->Pos);
    t->Args.push_back(arg);
    return t;
  }
  if (TypeApp* app = as<TypeApp>(e)) {
    Type* t = named(app->Name, app->Pos);
    t->Args = app->Args;
    return t;
  }
  if (TypeUse* u = as<TypeUse>(e)) return u->Type ? pool->make<Type>(*u->Type) : nullptr;
  if (Zero* z = as<Zero>(e)) return z->Type ? pool->make<Type>(*z->Type) : nullptr;
  if (Deref* d = as<Deref>(e)) {
    Name* n = as<Name>(d->X);
    if (!notVar(n)) return nullptr;
    Type* t = named(n->Name, d->Pos);
    t->Ptr = true;
    return t;
  }
  return nullptr;
}

bool checker::pointerZero(const Type* t) const {
  if (std::optional<bool> z = pointerZeroTemplate(t)) return *z;
  if (!t || t->Key || t->Elem || t->Ptr || t->Iface || !t->Args.empty()) return false;
  const std::string& n = t->Name;
  return n == "u8" || n == "int" || n == "bool" || pkgStructs->count(n) > 0;
}

}  // namespace kiv::kv
