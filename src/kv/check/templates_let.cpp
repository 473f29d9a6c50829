// The template forms of :=, the value-position type test of template mode, the substitution of a
// template structure's value, and method calls answered by a type parameter's bound.
#include "kv/check/checker.h"

namespace kiv::kv {

namespace {

// Handles the places where a let or a value names a template or a type parameter. letGeneric and
// letPointerTemplate follow one path: instStruct yields the instance and tells whether it is
// concrete, then the let receives a type, a Zero as its value and an entry in vars.
// exprAsTemplateType reads an expression as a type, and paramMeth answers a method call from the
// bound of the receiver's type parameter. They share tparams, which is null outside template mode.
bool templateNamed(const StructMap& structs, const std::string& name) {
  auto it = structs.find(name);
  return it != structs.end() && !it->second->Params.empty();
}

}  // namespace

void checker::letGeneric(Let* let, bool clash, const std::string& name, const std::vector<Type*>& args,
                         Pos pos) {
  auto [inst, concrete] = instStruct(pos, name, args);
  // The instance is asked for before the clash is considered; on either failure the let and vars
  // stay untouched.
  if (!inst || clash) return;
  const std::string& x = let->Name;
  Type* t = pool->make<Type>();
  t->Pos = pos;
  // A concrete instance is known by its own name and needs no arguments. Otherwise the template's
  // name is kept with its arguments, cloned so that the let has nodes of its own.
  if (concrete) {
    t->Name = inst->Name;
  } else {
    t->Name = name;
    t->Args = cloneTypes(args);
  }
  let->Type = t;
  Zero* z = pool->make<Zero>();
  z->Type = copyType(t);
  z->Pos = pos;
  let->X = z;
  (*vars)[x] = typOf(t);
  note(x);
  bindGuard(x);
  // Needs the entry made in vars above, since at requires the name to be there.
  markChanEmpty(x, vars->at(x));
}

// Returns true when the let has been dealt with, errors and clashes included, and false when t
// names no template and the caller must go on with it.
bool checker::letPointerTemplate(Let* let, bool clash, Type* t) {
  if (t->Args.empty() && t->Name.size() && tparams && tparams->count(t->Name) && !t->Elem && !t->Key) {
    error(t->Pos, "pointeur : pas dans cette version");
    return true;
  }
  if (!templateNamed(*pkgStructs, t->Name)) return false;
  auto [inst, concrete] = instStruct(t->Pos, t->Name, t->Args);
  if (!inst || clash) return true;
  Type* p = pool->make<Type>();
  p->Ptr = true;
  p->Pos = t->Pos;
  if (concrete) {
    p->Name = inst->Name;
  } else {
    p->Name = t->Name;
    p->Args = cloneTypes(t->Args);
  }
  let->Type = p;
  // No guard is bound here, unlike in letGeneric: the variable is a pointer, and isGuardTyp never
  // counts a pointer as a guard.
  Zero* z = pool->make<Zero>();
  z->Type = copyType(p);
  z->Pos = let->Pos;
  let->X = z;
  (*vars)[let->Name] = typOf(p);
  note(let->Name);
  return true;
}

Type* checker::exprAsTemplateType(Expr* e) {
  // A visible variable of the same name hides the type parameter, and the expression is then a
  // value.
  if (Name* n = as<Name>(e); n && !visible(n->Name) && tparams && tparams->count(n->Name)) {
    Type* t = pool->make<Type>();
    t->Name = n->Name;
    t->Pos = n->Pos;
    return t;
  }
  if (Index* ix = as<Index>(e)) {
    Name* n = as<Name>(ix->X);
    // Box[int] and a[i] have the same shape; a visible name means the second. This form carries a
    // single argument, and TypeApp carries a list.
    if (!n || visible(n->Name)) return nullptr;
    Type* a = exprAsType(ix->I);
    if (!a) return nullptr;
    Type* t = pool->make<Type>();
    t->Name = n->Name;
    t->Args = {a};
    t->Pos = ix->Pos;
    return t;
  }
  // What a template copy put in place of a type parameter.
  if (TypeUse* u = as<TypeUse>(e)) return copyType(u->Type);
  if (Zero* z = as<Zero>(e)) return copyType(z->Type);
  if (TypeApp* app = as<TypeApp>(e)) {
    Type* t = pool->make<Type>();
    t->Name = app->Name;
    // The argument nodes are shared with app here, not cloned.
    t->Args = app->Args;
    t->Pos = app->Pos;
    return t;
  }
  return nullptr;
}

// Has three answers: true for a type parameter or an applied template, false for arguments on a
// name that is no template, and nothing when the type is neither, as with int.
std::optional<bool> checker::pointerZeroTemplate(const Type* t) const {
  if (!t || t->Key || t->Elem || t->Ptr || t->Iface) return std::nullopt;
  if (!t->Args.empty()) return templateNamed(*pkgStructs, t->Name);
  if (tparams && tparams->count(t->Name)) return true;
  return std::nullopt;
}

std::optional<Error> checker::abstractKeys(const std::string& path, const Type* t) {
  if (!t) return std::nullopt;
  if (const Type* k = t->Key) {
    bool plain =
        !k->Ptr && !k->Elem && !k->Key && k->Args.empty() && (k->Name == "int" || k->Name == "string");
    if (!plain) {
      const std::string& p = k->At.empty() ? path : k->At;
      Pos at = k->Pos;
      return Error{p, at.Line, at.Col, msg::Fmt("clé : pas dans cette version")};
    }
  }
  if (auto e = abstractKeys(path, t->Key)) return e;
  if (auto e = abstractKeys(path, t->Elem)) return e;
  for (const Type* a : t->Args)
    if (auto e = abstractKeys(path, a)) return e;
  return std::nullopt;
}

// Maps each parameter to its argument as a fresh node: for Pair[A, B], the type Pair[int, string]
// gives A as int and B as string. A wrong number of arguments gives nothing, so the loop never
// runs past the parameters.
std::optional<Map<std::string, Type*>> checker::typeEnv(const typ& t) {
  // A template has parameters: a type without arguments never matches one, no need to look.
  if (t.args.empty()) return std::nullopt;
  auto it = pkgStructs->find(t.name);
  if (it == pkgStructs->end() || it->second->Params.empty() || it->second->Params.size() != t.args.size())
    return std::nullopt;
  Map<std::string, Type*> env;
  for (size_t i = 0; i < t.args.size(); i++) env[it->second->Params[i].Name] = t.args[i].ast(*pool);
  return env;
}

// Needs tparams to be set and to hold recv.name, which is what isParam tests.
val checker::paramMeth(MethCall* mc, bool wantValue, const typ& recv) {
  // Used when no signature is found, so that errors inside the arguments are still reported.
  auto checkAll = [&] {
    for (Expr* a : mc->Args) expr(a);
  };
  const std::string& bound = tparams->at(recv.name);
  if (bound.empty()) {
    error(mc->Pos, "pas une méthode");
    checkAll();
    return val{};
  }
  const Sig* sig = nullptr;
  if (auto in = pkgIfaces->find(bound); in != pkgIfaces->end())
    for (const Sig& s : in->second->Methods)
      if (s.Name == mc->Name) {
        sig = &s;
        break;
      }
  if (!sig) {
    error(mc->Pos, "%s n'est pas une méthode de %s", mc->Name, bound);
    checkAll();
    return val{};
  }
  argsChecked args = checkArgs(mc->Pos, mc->Name, mc->Args, sig->Params);
  if (!args.ok) return val{};
  val v;
  if (sig->Result) {
    v.t = typOf(sig->Result);
    v.aref = arefNone;
    // A method that also returns an error marks its value as a pair.
    v.pair = sig->Err;
    v.ok = true;
    return v;
  }
  if (wantValue) {
    error(mc->Pos, "%s ne rend rien", mc->Name);
    return val{};
  }
  v.ok = true;
  return v;
}

}  // namespace kiv::kv
