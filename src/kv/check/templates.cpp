// Template passes: receivers, declarations and bounds, interface grounding, template-mode bodies.
#include "kv/check/checker.h"

namespace kiv::kv {

// Checks templates as they are written, before their type arguments are known, and grounds the
// signatures of interfaces. Type parameters travel as a map from name to bound, the bound being
// empty when there is none: templateParams builds it for a function or method, checkTemplateFields
// for a structure, and allowType and meetBound read it. checkTemplates takes a registered template
// through its parameters, its signature and then its body, checked on a copy while generic and
// tparams are set. Methods that walk files set curPath so that errors name the right one, and put
// it back at the end.
bool typeHasArgs(const Type* t) {
  if (!t) return false;
  if (t->Name == "chan") {
    // The argument of chan itself does not count, only what lies inside it: chan[int] gives false,
    // chan[Box[int]] gives true. The port types have no such exception, so entree[int] gives true.
    for (const Type* a : t->Args)
      if (typeHasArgs(a)) return true;
    return typeHasArgs(t->Elem) || typeHasArgs(t->Key);
  }
  return !t->Args.empty() || typeHasArgs(t->Elem) || typeHasArgs(t->Key);
}

// Returns the error text for a method's receiver, or an empty string when it repeats the
// structure's parameters by name and in order. For a structure S[K, V], S[K, V] passes while S[V,
// K] and S[int, V] are refused as specialisations. The receiver must have a type and its structure
// must already be in structs; at is set whatever the outcome.
std::string templateRecv(const Fn* fn, const StructMap& structs, Pos& at) {
  const Type* rt = fn->Recv->Type;
  at = rt->Pos;
  const Struct* s = structs.at(rt->Name);
  if (rt->Args.size() != s->Params.size()) return attendMsg(s->Name, s->Params.size());
  for (size_t i = 0; i < rt->Args.size(); i++) {
    const Type* a = rt->Args[i];
    bool bare = a && !a->Ptr && !a->Elem && !a->Key && a->Args.empty();
    if (!bare || a->Name != s->Params[i].Name) return msg::Fmt("pas de spécialisation");
  }
  return "";
}

void checker::groundIfaces(const std::vector<File*>& files) {
  std::string saved = curPath;
  for (File* file : files) {
    curPath = file->Path;
    for (Iface* in : file->Ifaces) {
      auto it = pkgIfaces->find(in->Name);
      // Only the declaration that the package table holds under this name is grounded; another one
      // of the same name is passed over.
      if (it == pkgIfaces->end() || it->second != in) continue;
      for (Sig& m : in->Methods) {
        for (Param& p : m.Params) {
          p.Type = groundType(p.Type);
          // A type that still has arguments after grounding is not handed to checkType, which
          // refuses arguments on ordinary names. The flag true lets a parameter be an arena; the
          // result below is checked with false.
          if (!typeHasArgs(p.Type)) addErr(checkType(curPath, p.Type, true, *pkgStructs, *pkgIfaces));
        }
        if (m.Result) {
          m.Result = groundType(m.Result);
          if (!typeHasArgs(m.Result)) addErr(checkType(curPath, m.Result, false, *pkgStructs, *pkgIfaces));
        }
      }
    }
  }
  curPath = saved;
}

namespace {

// An error about written type t, in t's own file when it was carried from another one.
Error errAt(const std::string& path, const Type* t, std::string msg) {
  const std::string& p = t && !t->At.empty() ? t->At : path;
  Pos pos = t ? Pos(t->Pos) : Pos{};
  return Error{p, pos.Line, pos.Col, std::move(msg)};
}

// Iface is not looked at, so the name of an interface also counts as bare.
bool bareName(const Type* t) { return t && !t->Ptr && !t->Elem && !t->Key && t->Args.empty(); }

bool bareParam(const Type* t, const Map<std::string, std::string>& tparams) {
  return bareName(t) && tparams.count(t->Name);
}

bool keyName(const Type* t) { return bareName(t) && (t->Name == "int" || t->Name == "string"); }

const Struct* structNamed(const StructMap& structs, const std::string& name) {
  auto it = structs.find(name);
  return it == structs.end() ? nullptr : it->second;
}

}  // namespace

// Gathers the errors of the whole structure instead of stopping at the first. A refused parameter
// stays out of params, so a field that uses it is reported too: with struct Box[T Foo] and Foo
// unknown, a field of type T adds "type T inconnu" to the error on the bound.
Errors checkTemplateFields(const std::string& path, Struct* s, const StructMap& structs,
                           const IfaceMap& ifaces) {
  Errors errs;
  auto add = [&](Pos pos, std::string text) {
    errs.push_back(Error{path, pos.Line, pos.Col, std::move(text)});
  };
  if (s->Fields.empty()) add(s->Pos, msg::Fmt("struct vide"));
  Map<std::string, std::string> params;
  std::set<std::string> met;
  for (const TypeParam& p : s->Params) {
    // Names are kept in met and not looked up in params, because a refused parameter must still
    // count as declared when its name comes again.
    if (!met.insert(p.Name).second) {
      add(p.Pos, msg::Fmt("%s est déjà déclaré", p.Name));
      continue;
    }
    if (reserved(p.Name) || structs.count(p.Name) || ifaces.count(p.Name)) {
      add(p.Pos, msg::Fmt("%s est un type", p.Name));
      continue;
    }
    if (!p.Bound.empty() && !ifaces.count(p.Bound)) {
      if (reserved(p.Bound) || structs.count(p.Bound))
        add(p.Pos, msg::Fmt("%s n'est pas une interface", p.Bound));
      else
        add(p.Pos, msg::Fmt("type %s inconnu", p.Bound));
      continue;
    }
    params[p.Name] = p.Bound;
  }
  std::set<std::string> names;
  for (Field& f : s->Fields) {
    // The type of a repeated field is not checked; the first field of that name has the only say.
    if (!names.insert(f.Name).second) {
      add(f.Pos, msg::Fmt("%s est déjà déclaré", f.Name));
      continue;
    }
    if (auto e = allowType(path, f.Type, false, params, structs, ifaces)) errs.push_back(*e);
  }
  return errs;
}

// Returns the first error in a written type that may mention type parameters, or nothing. Inner
// types go through allow, which passes param as false, so a bare arena is accepted at the top
// level only. It may also update the Iface mark of t.
std::optional<Error> allowType(const std::string& path, Type* t, bool param,
                               const Map<std::string, std::string>& tparams, const StructMap& structs,
                               const IfaceMap& ifaces) {
  auto allow = [&](Type* u) { return allowType(path, u, false, tparams, structs, ifaces); };
  if (!t) return Error{path, 0, 0, msg::Fmt("type manquant")};
  // A map has both Key and Elem, so this test must come before the one for slices.
  if (t->Key) {
    if (t->Ptr) return errAt(path, t, msg::Fmt("pointeur : pas dans cette version"));
    if (auto e = allow(t->Key)) return e;
    if (guardCopied(t->Key, structs)) return errAt(path, t->Key, msg::Fmt("la garde ne se copie pas"));
    // A type parameter passes allow but is no key name: map[K]int is refused even when K could
    // later be int.
    if (!keyName(t->Key)) return errAt(path, t->Key, msg::Fmt("clé : pas dans cette version"));
    if (!t->Elem) return errAt(path, t, msg::Fmt("type manquant"));
    if (auto e = allow(t->Elem)) return e;
    if (guardCopied(t->Elem, structs)) return errAt(path, t->Elem, msg::Fmt("la garde ne se copie pas"));
    return std::nullopt;
  }
  if (t->Elem) {
    if (t->Ptr) return errAt(path, t, msg::Fmt("pointeur : pas dans cette version"));
    if (auto e = allow(t->Elem)) return e;
    if (guardCopied(t->Elem, structs)) return errAt(path, t->Elem, msg::Fmt("la garde ne se copie pas"));
    return std::nullopt;
  }
  if (t->Name == "chan" || t->Name == "entree" || t->Name == "sortie") {
    bool chan = t->Name == "chan";
    if (!chan && t->Ptr) return errAt(path, t, msg::Fmt("pointeur : pas dans cette version"));
    if (t->Args.size() != 1)
      return errAt(path, t, chan ? msg::Fmt("chan attend 1 type") : msg::Fmt("%s attend 1 type", t->Name));
    if (auto e = allow(t->Args[0])) return e;
    std::set<std::string> seen;
    // A bare parameter has to be accepted before chanElemOK is asked, since that looks for a
    // structure named T, finds none and says no.
    if (bareParam(t->Args[0], tparams) || chanElemOK(t->Args[0], structs, seen)) return std::nullopt;
    return errAt(path, t->Args[0], msg::Fmt("pas dans cette version"));
  }
  if (!tparams.count(t->Name) || !t->Args.empty()) {
    for (Type* a : t->Args)
      if (auto e = allow(a)) return e;
    const Struct* s = structNamed(structs, t->Name);
    if (s && !s->Params.empty()) {
      // The counts must agree before the loop below uses the index of a parameter to reach into
      // t->Args.
      if (t->Args.size() != s->Params.size()) return errAt(path, t, attendMsg(s->Name, s->Params.size()));
      for (size_t i = 0; i < s->Params.size(); i++) {
        if (s->Params[i].Bound.empty()) continue;
        Errors e = meetBound(path, t->Args[i]->Pos, t->Args[i], s->Params[i].Bound, tparams, ifaces);
        if (!e.empty()) return e[0];
      }
      return std::nullopt;
    }
    if (s && !t->Args.empty()) return errAt(path, t, msg::Fmt("%s attend 0 type", t->Name));
    Type bare = *t;
    bare.Args.clear();
    auto e = checkType(path, &bare, param, structs, ifaces);
    // The check ran on a copy without arguments, so the Iface mark it may have set is carried back
    // to t. tablesChanged is called only if that mark really differs.
    if (t->Iface != bare.Iface) tablesChanged();
    t->Iface = bare.Iface;
    return e;
  }
  // What is left is a type parameter without arguments: T is accepted, *T is not.
  if (t->Ptr) return errAt(path, t, msg::Fmt("pointeur : pas dans cette version"));
  return std::nullopt;
}

// Tests a bound only when the argument is itself a type parameter; for a concrete type it returns
// no errors, which does not mean that the bound is met. If T is bound by A and B is wanted, each
// method of B must be found in A with a matching signature.
Errors meetBound(const std::string& path, Pos pos, const Type* arg, const std::string& bound,
                 const Map<std::string, std::string>& tparams, const IfaceMap& ifaces) {
  Errors errs;
  if (bound.empty() || !bareParam(arg, tparams)) return errs;
  // bareParam has just established that arg->Name is a key of tparams, which this at needs.
  const std::string& own = tparams.at(arg->Name);
  if (own == bound) return errs;
  auto add = [&](std::string text) { errs.push_back(Error{path, pos.Line, pos.Col, std::move(text)}); };
  auto want = ifaces.find(bound);
  if (want == ifaces.end()) {
    add(msg::Fmt("type %s inconnu", bound));
    return errs;
  }
  // A parameter without a bound has no methods to offer, so each method of the wanted interface is
  // reported as lacking.
  auto have = own.empty() ? ifaces.end() : ifaces.find(own);
  // sigText reads the interfaces through a record.
  checker c;
  c.pkgIfaces = std::make_shared<IfaceMap>(ifaces);
  for (const Sig& m : want->second->Methods) {
    const Sig* found = nullptr;
    if (have != ifaces.end())
      for (const Sig& h : have->second->Methods)
        if (h.Name == m.Name) {
          found = &h;
          break;
        }
    if (!found) {
      add(msg::Fmt("%s n'a pas %s", arg->Name, m.Name));
      continue;
    }
    std::string text =
        c.sigText(found->Name, found->Params, found->Result, found->Err, m.Params, m.Result, m.Err);
    if (!text.empty()) add(text);
  }
  return errs;
}

// Returns nothing when the parameters cannot be used, and an empty map when there are simply none;
// callers must keep the two apart. Faults in a method's parameters raise no error here, because
// they belong to the structure, where checkTemplateFields reports them.
std::optional<Map<std::string, std::string>> checker::templateParams(Fn* fn) {
  const std::vector<TypeParam>& own = fn->TParams;
  const std::vector<TypeParam>* list = &own;
  bool method = fn->Recv && fn->Recv->Type;
  if (method) {
    auto st = pkgStructs->find(fn->Recv->Type->Name);
    if (st == pkgStructs->end()) return std::nullopt;
    for (const TypeParam& p : st->second->Params)
      if (reserved(p.Name) || pkgStructs->count(p.Name) || pkgIfaces->count(p.Name)) return std::nullopt;
    // A method takes its parameter names from the structure, not from fn->TParams. This works
    // because templateRecv demands the same names in the receiver.
    list = &st->second->Params;
  }
  Map<std::string, std::string> params;
  bool ok = true;
  for (const TypeParam& p : *list) {
    if (params.count(p.Name)) {
      if (!method) error(p.Pos, "%s est déjà déclaré", p.Name);
      ok = false;
      continue;
    }
    if (!method) {
      bool bad = true;
      if (reserved(p.Name) || pkgStructs->count(p.Name) || pkgIfaces->count(p.Name))
        error(p.Pos, "%s est un type", p.Name);
      else if (pkgFuncs->count(p.Name) || methNames->count(p.Name))
        error(p.Pos, "%s : surcharge de nom", p.Name);
      else if (!p.Bound.empty() && !pkgIfaces->count(p.Bound)) {
        if (reserved(p.Bound) || pkgStructs->count(p.Bound))
          error(p.Pos, "%s n'est pas une interface", p.Bound);
        else
          error(p.Pos, "type %s inconnu", p.Bound);
      } else {
        bad = false;
      }
      if (bad) {
        ok = false;
        continue;
      }
    }
    params[p.Name] = p.Bound;
  }
  // Decided after the loop, so that one pass reports the faults of all the parameters.
  if (!ok) return std::nullopt;
  return params;
}

void checker::allowSig(Fn* fn, const Map<std::string, std::string>& params) {
  if (fn->Recv) addErr(allowType(curPath, fn->Recv->Type, true, params, *pkgStructs, *pkgIfaces));
  for (Param& p : fn->Params) addErr(allowType(curPath, p.Type, true, params, *pkgStructs, *pkgIfaces));
  if (fn->Result) addErr(allowType(curPath, fn->Result, false, params, *pkgStructs, *pkgIfaces));
}

void checker::checkTemplates(const std::vector<File*>& files) {
  std::string saved = curPath;
  for (File* file : files) {
    curPath = file->Path;
    size_t n = file->Decls.size();  // instances made meanwhile are not visited
    // Checking a body may append to Decls, so the loop goes by index and a fixed count; growth
    // would invalidate a vector's iterators.
    for (size_t i = 0; i < n; i++) {
      Fn* f = file->Decls[i];
      if (!f->Template || !registered(f)) continue;
      if (f->Name == "main") {
        error(f->Pos, "main n'a pas de paramètres");
        continue;
      }
      auto params = templateParams(f);
      if (!params) continue;
      allowSig(f, *params);
      // The body is checked on a copy made with no substitutions, because checking writes into the
      // tree, as letGeneric does with let->Type and let->X. The template flag is cleared on the
      // copy alone.
      Fn* copy = substFn(f, {});
      copy->Template = false;
      // tparams and generic go together: checkValueType picks allowType by the second and hands it
      // the first. Both are switched off afterwards, not restored to earlier values, so this loop
      // must not run inside another generic check.
      tparams = std::make_shared<Map<std::string, std::string>>(*params);
      generic = true;
      checkBody(copy);
      generic = false;
      tparams = nullptr;
    }
  }
  curPath = saved;
}

}  // namespace kiv::kv
