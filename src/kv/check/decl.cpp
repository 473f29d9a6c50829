// Declaration checks: top-level names, interfaces, signatures, structure fields and cycles.
#include <algorithm>

#include "kv/check/checker.h"

namespace kiv::kv {

namespace {

// Checks declarations apart from function bodies: top-level names, interface methods, signatures,
// structure fields, and structures that contain themselves by value. Errors are collected in a
// list instead of stopping at the first one, so a single run can report several mistakes. Where a
// mistake makes further checks of the same item pointless, that item is skipped. Written types go
// through checkType, except those of extern functions, which externAt judges alone. checkCycles
// differs from the rest in walking the whole structure map, so it looks up the file of each
// structure to place its errors.
Error errAt(const std::string& path, Pos pos, std::string msg) {
  return Error{path, pos.Line, pos.Col, std::move(msg)};
}

void append(Errors& errs, const std::optional<Error>& e) {
  if (e) errs.push_back(*e);
}

// int, string or []u8, with nothing else on them: what C code can pass.
bool externType(const Type* t) {
  // A missing type is refused too; externAt then falls back to the parameter's own position.
  if (!t || t->Ptr || t->Key || t->Iface || !t->Args.empty()) return false;
  // The element must be a bare u8: []u8 passes, while []int and [][]u8 do not.
  if (t->Elem) {
    const Type* e = t->Elem;
    return !e->Ptr && !e->Elem && !e->Key && !e->Iface && e->Args.empty() && e->Name == "u8";
  }
  return t->Name == "int" || t->Name == "string";
}

}  // namespace

bool take(Errors& errs, const std::string& path, const std::string& name, Pos pos, takenNames& names) {
  // Type names are refused before the insert, so they never enter the table through here.
  if (reserved(name)) {
    errs.push_back(errAt(path, pos, msg::Fmt("%s est un type", name)));
    return false;
  }
  // One probe: a name already taken stays as it was.
  if (!names.insert(name)) {
    errs.push_back(errAt(path, pos, msg::Fmt("%s est déjà déclaré", name)));
    return false;
  }
  return true;
}

bool rejectMe(Errors& errs, const std::string& path, const std::string& name, Pos pos, takenNames& names) {
  // True means the name is me and an error was reported. The first me is recorded below, so a
  // second one gets the "déjà déclaré" message instead of the "surcharge" one.
  if (!nameIs(name, "me")) return false;
  if (names.count("me")) {
    errs.push_back(errAt(path, pos, msg::Fmt("%s est déjà déclaré", name)));
    return true;
  }
  errs.push_back(errAt(path, pos, msg::Fmt("%s : surcharge de nom", name)));
  names.insert("me");
  return true;
}

Errors checkIface(const std::string& path, const Iface* in) {
  Errors errs;
  if (in->Methods.empty()) {
    errs.push_back(errAt(path, in->Pos, msg::Fmt("interface vide")));
    return errs;
  }
  std::set<std::string> methods;
  for (const Sig& m : in->Methods) {
    if (!methods.insert(m.Name).second) {
      errs.push_back(errAt(path, m.Pos, msg::Fmt("%s est déjà déclaré", m.Name)));
      // The parameters of a repeated method are not looked at.
      continue;
    }
    // A new set for each method: two methods may both have a parameter x, one method may not have
    // it twice.
    std::set<std::string> params;
    for (const Param& p : m.Params)
      if (!params.insert(p.Name).second)
        errs.push_back(errAt(path, p.Pos, msg::Fmt("%s est déjà déclaré", p.Name)));
  }
  return errs;
}

bool externAt(const Fn* fn, Pos& at) {
  // Stops at the first thing C cannot take: the error result, then the parameters in order, then
  // the result. The position is written only when the answer is false.
  if (fn->Err) {
    at = fn->Pair;
    return false;
  }
  for (const Param& p : fn->Params) {
    if (!externType(p.Type)) {
      at = p.Type ? Pos(p.Type->Pos) : p.Pos;
      return false;
    }
  }
  if (fn->Result && !externType(fn->Result)) {
    at = fn->Result->Pos;
    return false;
  }
  return true;
}

Errors checkSig(const std::string& path, Fn* fn, const StructMap& structs, const IfaceMap& ifaces) {
  Errors errs;
  bool isMain = fn->Name == "main";
  // These errors add up, and the function still goes through the checks below: an extern main with
  // a receiver gets three messages.
  if (isMain) {
    if (fn->Extern) errs.push_back(errAt(path, fn->Pos, msg::Fmt("main n'est pas extern")));
    if (fn->Recv) errs.push_back(errAt(path, fn->Pos, msg::Fmt("main n'a pas de receveur")));
    if (!fn->Params.empty()) errs.push_back(errAt(path, fn->Pos, msg::Fmt("main n'a pas de paramètres")));
    const Type* r = fn->Result;
    // A main without a result is accepted as well as one that returns int; a pointer result or an
    // error result is not.
    bool bad = fn->Err || (r && (r->Ptr || r->Name != "int"));
    if (bad) errs.push_back(errAt(path, r ? Pos(r->Pos) : fn->Pos, msg::Fmt("main rend int")));
  }
  // An extern function ends here, with at most one error from this block: a receiver hides a bad
  // parameter type.
  if (fn->Extern) {
    Pos at;
    if (fn->Recv)
      errs.push_back(errAt(path, fn->Pos, msg::Fmt("extern n'a pas de receveur")));
    else if (!externAt(fn, at))
      errs.push_back(errAt(path, at, msg::Fmt("extern attend int, string ou []u8")));
    return errs;
  }
  if (fn->Recv) {
    if (fn->Recv->Name != "me")
      errs.push_back(errAt(path, fn->Recv->Pos, msg::Fmt("le receveur s'appelle me")));
    Type* rt = fn->Recv->Type;
    // The structure lookup is tried only on a type that passed checkType, so a bad receiver type
    // gives one error and not two.
    if (auto e = checkType(path, rt, true, structs, ifaces))
      errs.push_back(*e);
    else if (!structs.count(rt->Name))
      errs.push_back(errAt(path, rt->Pos, msg::Fmt("le receveur est un struct")));
  }
  for (Param& p : fn->Params) append(errs, checkType(path, p.Type, true, structs, ifaces));
  // The result of main was already judged above.
  if (!isMain && fn->Result) {
    const Type* r = fn->Result;
    // Only a bare arena is refused here; a pointer to one, or a slice or map of them, is left to
    // checkType.
    if (r->Name == "arena" && !r->Ptr && !r->Elem && !r->Key) {
      errs.push_back(errAt(path, r->Pos, msg::Fmt("arène : pas un résultat")));
      return errs;
    }
    append(errs, checkType(path, fn->Result, false, structs, ifaces));
  }
  return errs;
}

Errors checkFields(const std::string& path, Struct* s, const StructMap& structs, const IfaceMap& ifaces) {
  Errors errs;
  if (s->Fields.empty()) {
    errs.push_back(errAt(path, s->Pos, msg::Fmt("struct vide")));
    return errs;
  }
  nameSet names;
  for (Field& f : s->Fields) {
    if (!names.insert(f.Name.str())) {
      errs.push_back(errAt(path, f.Pos, msg::Fmt("%s est déjà déclaré", f.Name)));
      // A repeated field is reported once and its type is not checked.
      continue;
    }
    if (auto e = checkType(path, f.Type, false, structs, ifaces)) {
      errs.push_back(*e);
      continue;
    }
    if (chanValue(f.Type)) {
      // A type that carries its own path is reported under that path, otherwise under the
      // structure's file.
      const std::string& p = f.Type->At.empty() ? path : f.Type->At;
      errs.push_back(errAt(p, f.Pos, msg::Fmt("le canal reste un nom")));
    }
  }
  return errs;
}

namespace {

// The depth-first walk of checkCycles; states: 0 not visited, 1 in progress, 2 done.
struct cycleWalk {
  Errors& errs;
  const StructMap& structs;
  const DeclFiles& declFile;
  flatTable<std::string_view, int, nameHash> state;  // keyed by the structure table's names

  // The path the file owns: no copy for each structure walked.
  const std::string& fileOf(const std::string& name) const {
    // Gives the returned reference something to point at when the structure has no known file.
    static const std::string none;
    auto it = declFile.find(name);
    return it == declFile.end() || !it->second ? none : it->second->Path;
  }

  void visit(const std::string& name, const std::string& path, Pos pos) {
    int& st = state[name];
    // The name is still open further up the walk, so it contains itself. If A has a field of type
    // B and B one of type A, the walk goes A, B, A and reports A at the field in B.
    if (st == 1) {
      errs.push_back(Error{path, pos.Line, pos.Col, msg::Fmt("%s : struct récursif", name)});
      return;
    }
    if (st == 2) return;
    st = 1;
    const Struct* s = structs.at(name);
    const std::string& here = fileOf(name);
    for (const Field& f : s->Fields) {
      const Type* t = f.Type;
      // Only a field held by value can make a structure contain itself; pointers, slices and maps
      // end the walk. The lookup also guarantees that structs.at finds the name.
      if (!t || t->Ptr || t->Elem || !structs.count(t->Name)) continue;
      visit(t->Name, here, f.Pos);
    }
    // Looked up again instead of using st: the nested visits may have added entries to the table
    // and moved this one.
    state[name] = 2;
  }
};

}  // namespace

void checkCycles(Errors& errs, const StructMap& structs, const DeclFiles& declFile) {
  // The states are shared by all starting points, so a structure reached from an earlier one is
  // not walked again.
  cycleWalk w{errs, structs, declFile, {}};
  // The map is ordered: its keys come out in byte order.
  for (const auto& [name, s] : structs)
    if (w.state[name] == 0) w.visit(name, w.fileOf(name), s->Pos);
}

}  // namespace kiv::kv
