// Template instances: keys' C names, grounding of written types and bodies, instantiation of
// structures and functions, bound checks of type arguments, guards made by instantiation.
#include <algorithm>

#include "kv/check/checker.h"

namespace kiv::kv {

// Instantiation that feeds on itself (a field *Nest[Box[T]] in Nest[T]) would never end: keys
// nesting deeper than this, or instances past this count, are refused.
const int instDepthMax = 64;
// Structures and functions draw on this one count. A key nested 64 deep is still accepted, one
// nested 65 deep is refused.
const int instCountMax = 10000;

namespace {

// Interfaces are not excluded here: only a pointer, an element, a key or arguments make a type
// more than a name.
bool plainName(const Type* t) { return t && !t->Ptr && !t->Elem && !t->Key && t->Args.empty(); }

// How deep the brackets of a key nest.
int bracketDepth(const std::string& key) {
  // "P[A[x],B[y]]" gives 2, since the depth falls back to 1 between the two arguments; a key
  // without brackets gives 0.
  int d = 0, most = 0;
  for (char c : key) {
    if (c == '[') most = std::max(most, ++d);
    if (c == ']') d--;
  }
  return most;
}

}  // namespace

// ---- Keys, C names, type parameters ----

bool checker::typeHasParam(const Type* t) const {
  if (!t) return false;
  if (typeHasParam(t->Key) || typeHasParam(t->Elem)) return true;
  for (const Type* a : t->Args)
    if (typeHasParam(a)) return true;
  // The name counts as a parameter only when it stands bare: with arguments it names a template.
  // Ptr is not looked at, so a pointer to a parameter counts as well.
  if (t->Elem || t->Key || !t->Args.empty()) return false;
  // Without tparams no name is a parameter, which is what concretely relies on.
  return tparams && tparams->count(t->Name);
}

bool checker::argsHaveParam(const std::vector<Type*>& args) const {
  for (const Type* a : args)
    if (typeHasParam(a)) return true;
  return false;
}

namespace {

// Appends t's part of a C name: one text for the whole name, not one per level.
void mangleInto(std::string& out, const Type* t, const StructMap& structs) {
  // A missing type still leaves a mark in the name, so the parts around it do not run together.
  if (!t) {
    out += 'x';
    return;
  }
  // A map gives "m_", its key, "_" and its element. With int and Foo standing under their own
  // names, a map from int to *Foo becomes "m_int_pFoo", and a slice of int becomes "sint".
  if (t->Key) {
    out += "m_";
    mangleInto(out, t->Key, structs);
    out += '_';
    mangleInto(out, t->Elem, structs);
    return;
  }
  if (t->Elem) {
    out += 's';
    mangleInto(out, t->Elem, structs);
    return;
  }
  if (t->Ptr) out += 'p';
  if (!t->Args.empty()) {
    out += t->Name.str();
    for (const Type* a : t->Args) {
      out += '_';
      mangleInto(out, a, structs);
    }
    return;
  }
  auto it = structs.find(t->Name);
  // An instance is listed under its key, whose brackets cannot stand in a C name, so its Mangle is
  // used when there is one.
  out += it != structs.end() && !it->second->Mangle.empty() ? it->second->Mangle : t->Name.str();
}

}  // namespace

std::string checker::mangleType(const Type* t) const {
  std::string s;
  mangleInto(s, t, *pkgStructs);
  return s;
}

std::string checker::mangleName(const std::string& name, const std::vector<Type*>& args) const {
  // Distinct arguments can give one text: Box of *Foo and Box of a structure called pFoo both give
  // Box_pFoo. That is why the callers ask mangleFreeStruct or mangleFreeFn before they register an
  // instance.
  std::string s = name;
  for (const Type* a : args) {
    s += '_';
    mangleInto(s, a, *pkgStructs);
  }
  return s;
}

// A declaration without a Mangle bears its own name in C, and the tables keep it under that
// name: only the other C names need a set of their own.
void checker::knowCNames() {
  // The sets are filled from the tables only once. Whoever adds an instance afterwards must insert
  // its C name too, as instStruct and instFunc do.
  if (insts->built) return;
  insts->built = true;
  for (const auto& [name, s] : *pkgStructs)
    if (!s->Mangle.empty()) insts->structNames.insert(s->Mangle);
  for (const auto& [name, f] : *pkgFuncs)
    if (!f->Mangle.empty()) insts->fnNames.insert(f->Mangle.str());
}

bool checker::mangleFreeStruct(const std::string& mangled, const std::string& key, Pos pos) {
  knowCNames();
  auto own = pkgStructs->find(mangled);
  // A declaration found under this name takes it only if it has no Mangle, since otherwise its C
  // name is another one. The error shows the key, which the user can recognise, not the C name.
  bool taken = (own != pkgStructs->end() && own->second->Mangle.empty()) || insts->structNames.count(mangled);
  if (!taken) return true;
  error(pos, "%s est déjà déclaré", key);
  return false;
}

bool checker::mangleFreeFn(const std::string& mangled, const std::string& key, Pos pos) {
  knowCNames();
  auto own = pkgFuncs->find(mangled);
  // The same test as for structures, made against the functions' table and their own set of names.
  bool taken = (own != pkgFuncs->end() && own->second->Mangle.empty()) || insts->fnNames.count(mangled);
  if (!taken) return true;
  error(pos, "%s est déjà déclaré", key);
  return false;
}

// ---- Type arguments ----

void checker::stampFile(Type* t) {
  // A type that already has a file keeps it, and the walk stops there without looking at its
  // parts. With no current path nothing is stamped, so a later call may still do it.
  if (!t || !t->At.empty() || curPath.empty()) return;
  t->At = curPath;
  stampFile(t->Key);
  stampFile(t->Elem);
  for (Type* a : t->Args) stampFile(a);
}

void checker::noteArgs(const std::vector<Type*>& args) {
  // An argument that still holds an application is left out, as it has not become a plain instance
  // name.
  for (Type* a : args)
    if (!typeHasArgs(a)) addErr(checkType(curPath, a, true, *pkgStructs, *pkgIfaces));
}

void checker::satisfy(Pos pos, const Type* t, const std::string& bound) {
  if (!t) return;
  // A bare name is judged by that name alone, any other type by its full text.
  satisfies(plainName(t) ? t->Name.str() : typeText(t), bound, pos);
}

void checker::meetArg(Pos pos, Type* t, const std::string& bound) {
  if (bound.empty() || !t) return;
  bool bare = plainName(t) && tparams && tparams->count(t->Name);
  // An argument that names a parameter of the surrounding template has no concrete type yet, so it
  // is measured against the bounds in tparams. Other arguments go to satisfy.
  if ((bare || typeHasParam(t)) && tparams) {
    addErrs(meetBound(curPath, pos, t, bound, *tparams, *pkgIfaces));
    return;
  }
  satisfy(pos, t, bound);
}

void checker::concretely(const std::function<void()>& f) {
  // An instance is checked as ordinary code even when it is asked for from within a template. Both
  // settings are put back afterwards, so the check of that template goes on as before.
  bool wasGeneric = generic;
  Ref<Map<std::string, std::string>> wasParams = tparams;
  generic = false;
  tparams = nullptr;
  f();
  generic = wasGeneric;
  tparams = wasParams;
}

// Guard and Arena of a new instance from its own fields: the structures they name are complete.
void checker::markInstance(Struct* s) {
  for (const Field& f : s->Fields) {
    const Type* t = f.Type;
    // Pointers, slices and maps do not hold the value itself, so they pass on neither mark.
    if (!t || t->Ptr || t->Elem || t->Key) continue;
    if (chanValue(t)) {
      s->Guard = true;
      continue;
    }
    auto it = pkgStructs->find(t->Name);
    // Arena is passed on only by a structure that is also a Guard. Marks are only ever added here:
    // those copied from the template stay.
    if (it == pkgStructs->end() || !it->second->Guard) continue;
    s->Guard = true;
    if (it->second->Arena) s->Arena = true;
  }
}

// The field checks of an instance; a field whose application was refused has been reported.
void checker::instFields(Struct* s, const std::string& path) {
  // The fields are filtered in a copy, so the instance keeps its full list.
  Struct probe = *s;
  std::erase_if(probe.Fields, [](const Field& f) { return typeHasArgs(f.Type); });
  // If every field was refused there is nothing left to judge, and an emptied copy must not pass
  // for an empty structure. A structure that has no fields to begin with is still checked.
  if (probe.Fields.empty() && !s->Fields.empty()) return;
  addErrs(checkFields(path, &probe, *pkgStructs, *pkgIfaces));
}

// ---- Instantiation ----

std::pair<Struct*, bool> checker::instStruct(Pos pos, const std::string& name,
                                             const std::vector<Type*>& written) {
  // The result has three forms: null and false after a reported error, the template and false when
  // the arguments still name type parameters, and the instance and true otherwise. Callers must
  // test both parts before they use the result as an instance.
  auto st = pkgStructs->find(name);
  if (st == pkgStructs->end()) {
    error(pos, "type %s inconnu", name);
    return {nullptr, false};
  }
  Struct* tpl = st->second;
  if (tpl->Params.empty()) {
    error(pos, "%s attend 0 type", name);
    return {nullptr, false};
  }
  if (written.size() != tpl->Params.size()) {
    error(pos, "%s", attendMsg(name, tpl->Params.size()));
    return {nullptr, false};
  }
  // Grounding rewrites types in place, so it works on clones and the caller's arguments stay as
  // they were. It comes before the key is built, so that nested applications already bear their
  // instance names.
  std::vector<Type*> args = cloneTypes(written);
  for (Type*& a : args) a = groundType(a);
  if (argsHaveParam(args)) {
    // Within a template only the bounds can be judged. The instance is made later, once
    // substitution has given concrete arguments.
    for (size_t i = 0; i < args.size(); i++) meetArg(pos, args[i], tpl->Params[i].Bound);
    return {tpl, false};
  }
  noteArgs(args);
  std::string key = typeKey(name, args);
  // Equal arguments give equal keys, so each application after the first shares one structure.
  // Bounds are therefore judged only when the instance is first made.
  if (auto it = pkgStructs->find(key); it != pkgStructs->end()) return {it->second, true};
  if (instKeys->count(key)) return {(*pkgStructs)[key], true};
  // The limits and the C name are tested before anything enters the tables, so a refused instance
  // leaves no half-made entry.
  if (bracketDepth(key) > instDepthMax || insts->count >= instCountMax) {
    error(pos, "type %s : pas dans cette version", key);
    return {nullptr, false};
  }
  std::string mangled = mangleName(name, args);
  if (!mangleFreeStruct(mangled, key, pos)) return {nullptr, false};
  // A broken bound is reported but does not stop the instance from being made.
  for (size_t i = 0; i < args.size(); i++)
    if (!tpl->Params[i].Bound.empty()) satisfy(pos, args[i], tpl->Params[i].Bound);
  Map<std::string, Type*> env;
  for (size_t i = 0; i < args.size(); i++) {
    // The arguments are stamped while curPath is still the file that asked for them; further down
    // it becomes the template's file.
    stampFile(args[i]);
    env[tpl->Params[i].Name] = args[i];
  }

  (*instKeys)[key] = true;
  // The structure is entered in the tables before its fields are grounded. A field of type
  // *Node[T] in Node[T] then finds the instance under its key instead of making it again without
  // end.
  Struct* s = pool->make<Struct>();
  s->Name = key;
  s->Mangle = mangled;
  s->Guard = tpl->Guard;
  s->Arena = tpl->Arena;
  s->Pos = tpl->Pos;
  s->Pkg = tpl->Pkg;
  (*pkgStructs)[key] = s;
  tablesChanged();
  // The set of C names may already have been built, so the new name has to be added by hand.
  insts->structNames.insert(s->Mangle);
  insts->count++;

  // The fields come from the template, so they are grounded under the path of its file. The
  // caller's path is put back before the return.
  std::string saved = curPath;
  File* file = nullptr;
  if (declFile) {
    auto df = declFile->find(name);
    if (df != declFile->end()) file = df->second;
    if (file) {
      // The instance joins the template's file and is entered in declFile, where cycleNew and
      // groundStructs look up the path by name.
      file->Structs.push_back(s);
      curPath = file->Path;
      (*declFile)[s->Name.str()] = file;
    }
  }
  for (const Field& f : tpl->Fields) {
    Field nf = f;
    // Parameters are replaced first and the result is grounded after, which may call instStruct
    // again for a nested application.
    nf.Type = groundType(substType(f.Type, env));
    s->Fields.push_back(nf);
  }
  instKeys->erase(key);

  std::vector<Fn*> meths;
  if (auto ms = pkgMeths->find(name); ms != pkgMeths->end()) {
    FuncMap& mine = (*pkgMeths)[key];
    // Sorted by the map itself; read again after the insertion above may have moved nothing.
    for (const auto& [mname, m] : (*pkgMeths)[name]) {
      // Each method is copied with the arguments put in; the template's own method stays as
      // written for the next instance.
      Fn* mi = substFn(m, env);
      if (mi->Recv && mi->Recv->Type) {
        // The receiver is renamed to the key and loses its arguments, so it names this instance
        // directly. Its Ptr is not touched, so a pointer receiver remains one.
        mi->Recv->Type->Name = key;
        mi->Recv->Type->Args.clear();
      }
      if (fnFile) {
        auto ff = fnFile->find(m);
        if (ff != fnFile->end()) (*fnFile)[mi] = ff->second;
      }
      mine[mname] = mi;
      tablesChanged();
      if (file) file->Decls.push_back(mi);
      meths.push_back(mi);
    }
  }

  if (grounding) {
    // The verdicts wait for every field of the package to be grounded and every guard known.
    groundLater.push_back({s, curPath, meths});
  } else {
    // Marks come first, so that the checks of the fields and methods see whether the instance is a
    // guard.
    markInstance(s);
    instFields(s, curPath);
    // The request may come from a template's body, whose parameters must not be seen while the
    // methods are checked.
    concretely([&] {
      for (Fn* m : meths) ensure(m);
    });
    cycleNew(s);
  }
  curPath = saved;
  return {s, true};
}

std::pair<Fn*, bool> checker::instFunc(Pos pos, Fn* fn, const std::vector<Type*>& targs) {
  // The counts must agree before anything else, because the loops below index TParams by the
  // position of the argument.
  if (targs.size() != fn->TParams.size()) {
    error(pos, "%s", attendMsg(fn->Name, fn->TParams.size()));
    return {nullptr, false};
  }
  std::vector<Type*> args = cloneTypes(targs);
  for (Type*& a : args) a = groundType(a);
  if (argsHaveParam(args)) {
    Map<std::string, Type*> env;
    for (size_t i = 0; i < args.size(); i++) {
      meetArg(pos, args[i], fn->TParams[i].Bound);
      env[fn->TParams[i].Name] = copyType(args[i]);
    }
    // With open parameters the caller gets only a view of the signature, and false. No instance is
    // made and no body is checked.
    return {sigView(fn, env), false};
  }
  noteArgs(args);
  // Bounds are judged before the lookup, so each call with a bad argument is reported at its own
  // position, even when the instance already exists.
  for (size_t i = 0; i < args.size(); i++)
    if (!fn->TParams[i].Bound.empty()) satisfy(pos, args[i], fn->TParams[i].Bound);
  std::string key = typeKey(fn->Name, args);
  if (auto it = pkgFuncs->find(key); it != pkgFuncs->end()) return {it->second, true};
  // These are the same limits as for structures, again tested before the function enters the
  // tables.
  if (bracketDepth(key) > instDepthMax || insts->count >= instCountMax) {
    error(pos, "%s : pas dans cette version", key);
    return {nullptr, false};
  }
  std::string mangled = mangleName(fn->Name, args);
  if (!mangleFreeFn(mangled, key, pos)) return {nullptr, false};
  Map<std::string, Type*> env;
  for (size_t i = 0; i < args.size(); i++) {
    stampFile(args[i]);
    env[fn->TParams[i].Name] = args[i];
  }
  Fn* inst = substFn(fn, env);
  inst->Name = key;
  inst->Mangle = mangled;
  // Without type parameters the copy is an ordinary function, known by its key and called by its
  // Mangle in C.
  inst->TParams.clear();
  (*pkgFuncs)[key] = inst;
  insts->fnNames.insert(inst->Mangle.str());
  insts->count++;
  if (fnFile) {
    // The copy is tied to the file of its template in both tables, by the function itself and by
    // its name.
    auto ff = fnFile->find(fn);
    if (ff != fnFile->end()) (*fnFile)[inst] = ff->second;
  }
  if (declFile) {
    auto df = declFile->find(fn->Name.str());
    if (df != declFile->end() && df->second) {
      df->second->Decls.push_back(inst);
      (*declFile)[inst->Name.str()] = df->second;
    }
  }
  // Made just now, so no read of this check can have found it unchecked before its check.
  reads->fns.try_emplace(inst);
  // The instance is already in pkgFuncs at this point, so a recursive call with the same arguments
  // finds it instead of making another.
  concretely([&] { ensure(inst); });
  return {inst, true};
}

void checker::cycleNew(Struct* s) {
  // During the sweep some fields are not grounded yet, so a walk over them would be incomplete.
  if (grounding) return;
  Map<std::string, int> colour;  // 1 in progress, 2 done
  auto fileOf = [&](const std::string& name) {
    auto it = declFile->find(name);
    return it != declFile->end() && it->second ? it->second->Path : std::string();
  };
  std::function<void(const std::string&, const std::string&, Pos)> visit =
      [&](const std::string& name, const std::string& path, Pos pos) {
        int& c = colour[name];
        if (c == 1) {
          // The error lands on the field that closes the circle. If A holds B and B holds A, the
          // walk from A enters B, meets A still in progress, and reports A at the position of the
          // field in B.
          errs.push_back(Error{path, pos.Line, pos.Col, msg::Fmt("%s : struct récursif", name)});
          return;
        }
        if (c == 2) return;
        c = 1;
        const Struct* st = pkgStructs->at(name);
        std::string here = fileOf(name);
        for (const Field& f : st->Fields) {
          const Type* t = f.Type;
          // A pointer or an element ends the walk, since neither puts one structure inside
          // another. Names that are not structures are skipped too, so the lookup with at cannot
          // miss.
          if (!t || t->Ptr || t->Elem || t->Name == "int" || !pkgStructs->count(t->Name)) continue;
          visit(t->Name, here, f.Pos);
        }
        // The entry is looked up again instead of written through c, because the visits above may
        // have added entries to the map.
        colour[name] = 2;
      };
  visit(s->Name, fileOf(s->Name), s->Pos);
}

// ---- Grounding ----

namespace {

// Grounding changes only a type with a key, an element or arguments, and gives back the type
// it was given: a bare name, most written types, needs no call.
[[gnu::always_inline]] inline bool mayGround(const Type* t) {
  return t && (t->Key || t->Elem || !t->Args.empty());
}

// Names and literals hold no written type: most operands need no call either.
[[gnu::always_inline]] inline bool holdsTypes(const Expr* e) {
  if (!e) return false;
  switch (e->K) {
    case ExprKind::NilLit:
    case ExprKind::IntLit:
    case ExprKind::BoolLit:
    case ExprKind::StrLit:
    case ExprKind::Name: return false;
    default: return true;
  }
}

// The grounding of an operand, called for an operand that may hold a written type.
[[gnu::always_inline]] inline void groundIn(checker& c, Expr* e) {
  if (holdsTypes(e)) c.groundExpr(e);
}

// The result can be dropped because groundType rewrites the type in place and returns the pointer
// it was given.
[[gnu::always_inline]] inline void groundAt(checker& c, Type* t) {
  if (mayGround(t)) c.groundType(t);
}

}  // namespace

Type* checker::groundType(Type* t) {
  if (!t) return nullptr;
  if (t->Key || t->Elem) {
    // A slice or map is no instance itself; only its parts can change, and the outer type stays
    // the same object.
    groundAt(*this, t->Key);
    groundAt(*this, t->Elem);
    return t;
  }
  if (t->Args.empty()) return t;
  // Each argument is grounded where it stands: grounding gives back the type it was given.
  const std::vector<Type*>& args = t->Args;
  for (Type* a : args) groundAt(*this, a);
  // The three channel kinds keep their arguments, as they are not made from templates. So does a
  // type that still names a parameter, until substitution has replaced it.
  if (t->Name == "chan" || t->Name == "entree" || t->Name == "sortie" || argsHaveParam(args)) return t;
  auto [inst, concrete] = instStruct(t->Pos, t->Name, args);
  if (inst && concrete) {
    // The application becomes a bare name in place, so everything that points at this type sees
    // the instance. Ptr is kept: a pointer to Box[int] stays a pointer. After a refusal the
    // arguments remain, and instFields uses that to pass over the field.
    t->Name = inst->Name;
    t->Elem = t->Key = nullptr;
    t->Args.clear();
    t->Iface = false;
    tablesChanged();
  }
  return t;
}

void checker::groundFn(Fn* fn) {
  // A function has no receiver unless it is a method; a missing result is passed over by groundAt
  // itself.
  if (fn->Recv) groundAt(*this, fn->Recv->Type);
  for (Param& p : fn->Params) groundAt(*this, p.Type);
  groundAt(*this, fn->Result);
  groundStmts(fn->Body);
}

void checker::groundStmts(const std::vector<Stmt*>& list) {
  for (Stmt* s : list) groundStmt(s);
}

void checker::groundStmt(Stmt* s) {
  if (!s) return;
  switch (s->K) {
    case StmtKind::Let: {
      auto* l = s->as<Let>();
      // The value is grounded before the written type, which sets the order in which instances are
      // made and errors appear.
      groundIn(*this, l->X);
      groundAt(*this, l->Type);
      break;
    }
    case StmtKind::Assign:
      groundIn(*this, s->as<Assign>()->Target);
      groundIn(*this, s->as<Assign>()->X);
      break;
    // A missing operand, such as that of a bare return, needs no test here because groundIn passes
    // over null.
    case StmtKind::Return: groundIn(*this, s->as<Return>()->X); break;
    case StmtKind::ExprStmt: groundIn(*this, s->as<ExprStmt>()->X); break;
    case StmtKind::DeferStmt: groundIn(*this, s->as<DeferStmt>()->Call); break;
    case StmtKind::ThreadStmt: groundIn(*this, s->as<ThreadStmt>()->Call); break;
    case StmtKind::IfStmt:
      groundIn(*this, s->as<IfStmt>()->Cond);
      groundStmts(s->as<IfStmt>()->Then);
      groundStmts(s->as<IfStmt>()->Else);
      break;
    case StmtKind::ForStmt:
      groundIn(*this, s->as<ForStmt>()->Cond);
      groundStmts(s->as<ForStmt>()->Body);
      break;
    case StmtKind::ForIn:
      groundIn(*this, s->as<ForIn>()->Seq);
      groundStmts(s->as<ForIn>()->Body);
      break;
    case StmtKind::ArenaStmt: groundStmts(s->as<ArenaStmt>()->Body); break;
    case StmtKind::SelectStmt:
      // Each arm is walked in full: its channel, its value, then its body.
      for (SelectArm* a : s->as<SelectStmt>()->Arms) {
        groundIn(*this, a->Chan);
        groundIn(*this, a->Val);
        groundStmts(a->Body);
      }
      break;
  }
}

void checker::groundExpr(Expr* e) {
  if (!e) return;
  switch (e->K) {
    case ExprKind::MethCall:
      groundIn(*this, e->as<MethCall>()->X);
      for (Expr* a : e->as<MethCall>()->Args) groundIn(*this, a);
      break;
    case ExprKind::Call:
      // Type arguments are written types and are grounded ahead of the operands.
      for (Type* t : e->as<Call>()->TArgs) groundAt(*this, t);
      for (Expr* a : e->as<Call>()->Args) groundIn(*this, a);
      break;
    case ExprKind::Index:
      groundIn(*this, e->as<Index>()->X);
      groundIn(*this, e->as<Index>()->I);
      break;
    case ExprKind::SliceExpr:
      groundIn(*this, e->as<SliceExpr>()->X);
      groundIn(*this, e->as<SliceExpr>()->Lo);
      groundIn(*this, e->as<SliceExpr>()->Hi);
      break;
    case ExprKind::Select: groundIn(*this, e->as<Select>()->X); break;
    case ExprKind::Deref: groundIn(*this, e->as<Deref>()->X); break;
    case ExprKind::Unary: groundIn(*this, e->as<Unary>()->X); break;
    case ExprKind::OrReturn: groundIn(*this, e->as<OrReturn>()->X); break;
    case ExprKind::Freezed: groundIn(*this, e->as<Freezed>()->X); break;
    case ExprKind::Binary:
      groundIn(*this, e->as<Binary>()->L);
      groundIn(*this, e->as<Binary>()->R);
      break;
    case ExprKind::SliceLit:
      groundAt(*this, e->as<SliceLit>()->Elem);
      for (Expr* x : e->as<SliceLit>()->Elts) groundIn(*this, x);
      break;
    case ExprKind::MapLit: {
      auto* m = e->as<MapLit>();
      groundAt(*this, m->Key);
      groundAt(*this, m->Val);
      for (MapElem& me : m->Elts) {
        groundIn(*this, me.K);
        groundIn(*this, me.V);
      }
      break;
    }
    case ExprKind::TypeApp:
      for (Type* t : e->as<TypeApp>()->Args) groundAt(*this, t);
      break;
    case ExprKind::Zero: groundAt(*this, e->as<Zero>()->Type); break;
    case ExprKind::TypeUse: groundAt(*this, e->as<TypeUse>()->Type); break;
    case ExprKind::Convert:
      groundAt(*this, e->as<Convert>()->Type);
      groundIn(*this, e->as<Convert>()->X);
      break;
    case ExprKind::ChanOpen: {
      auto* c = e->as<ChanOpen>();
      groundAt(*this, c->Elem);
      groundAt(*this, c->Type);
      groundIn(*this, c->N);
      break;
    }
    default: break;
  }
}

void checker::groundStructs() {
  // While this is set, instStruct puts its verdicts in groundLater, and cycleNew does nothing.
  grounding = true;
  // Grounding can add instances, so the sweep repeats until the count stands still. If three
  // structures make one more, the second sweep starts at four, adds none, and is the last.
  for (size_t before = 0; before != pkgStructs->size();) {
    before = pkgStructs->size();
    // The names are gathered first because instStruct inserts into pkgStructs while the fields are
    // being grounded. Templates are left out: their fields still name parameters.
    std::vector<std::string> names;
    for (const auto& [name, s] : *pkgStructs)
      if (s->Params.empty()) names.push_back(name);
    for (const std::string& name : names) {
      Struct* s = pkgStructs->at(name);
      if (auto df = declFile->find(name); df != declFile->end() && df->second) curPath = df->second->Path;
      for (Field& f : s->Fields) f.Type = groundType(f.Type);
    }
  }
  // Guards are marked once all fields are grounded, so a guard held through an instance is found.
  // The flag is lowered after that, and instances made by the checks below are then judged at
  // once.
  markGuards(*pkgStructs);
  grounding = false;
  // Instances made by the sweep are judged now that every guard is known.
  std::string saved = curPath;
  // The list is taken over before it is walked, so the loops do not depend on groundLater.
  std::vector<pendingInst> later = std::move(groundLater);
  groundLater.clear();
  for (const pendingInst& p : later) {
    curPath = p.path;
    instFields(p.s, p.path);
  }
  // Methods wait until the fields of all pending instances have been judged, since a body may use
  // any of those structures.
  for (const pendingInst& p : later)
    concretely([&] {
      for (Fn* m : p.meths) ensure(m);
    });
  curPath = saved;
}

// ---- Guards that instantiation makes ----

bool checker::concreteGuard(const Type* t) const {
  // A type with open parameters or unresolved arguments is not judged yet; the answer is then
  // false, not an error.
  return t && !typeHasParam(t) && !typeHasArgs(t) && guardCopied(t, *pkgStructs);
}

void checker::foldedGuard(const Type* t, bool wasGuard) {
  // Only a guard that came about through folding is reported here; one that was already visible in
  // the written type is left alone.
  if (t && !wasGuard && concreteGuard(t)) error(t->Pos, "la garde ne se copie pas");
}

void checker::foldConcrete(Type* t) {
  if (!t) return;
  // Both answers must be taken before the parts are folded, as folding rewrites them in place and
  // the state before it would be lost.
  bool keyWas = t->Key && guardCopied(t->Key, *pkgStructs);
  bool elemWas = t->Elem && guardCopied(t->Elem, *pkgStructs);
  foldConcrete(t->Key);
  foldConcrete(t->Elem);
  for (Type* a : t->Args) foldConcrete(a);
  foldedGuard(t->Key, keyWas);
  foldedGuard(t->Elem, elemWas);
  if (t->Args.empty()) return;
  // One open or still applied argument is enough to leave the type as it is.
  for (const Type* a : t->Args)
    if (typeHasParam(a) || typeHasArgs(a)) return;
  auto st = pkgStructs->find(t->Name);
  // An unknown name or a wrong number of arguments is passed over without an error here, so
  // instStruct is called only with a count that fits.
  if (st == pkgStructs->end() || st->second->Params.size() != t->Args.size()) return;
  auto [inst, concrete] = instStruct(t->Pos, t->Name, t->Args);
  if (inst && concrete) {
    t->Name = inst->Name;
    t->Elem = t->Key = nullptr;
    t->Args.clear();
    t->Iface = false;
    tablesChanged();
  }
}

void checker::satisfyTemplates() {
  // The templates are listed first, because folding their fields may add instances to the table
  // being read.
  std::vector<Struct*> tpls;
  for (const auto& [name, s] : *pkgStructs)
    if (!s->Params.empty()) tpls.push_back(s);
  Ref<Map<std::string, std::string>> saved = tparams;
  for (Struct* s : tpls) {
    if (auto df = declFile->find(s->Name.str()); df != declFile->end() && df->second)
      curPath = df->second->Path;
    // Each template gets its own map from parameter to bound, so the names of one are not taken
    // for parameters of the next.
    tparams = fresh<Map<std::string, std::string>>();
    for (const TypeParam& p : s->Params) (*tparams)[p.Name] = p.Bound;
    // Folding works on a copy, so the template's fields keep their written form for later
    // substitutions. What remains are the instances it makes and the errors it reports.
    for (const Field& f : s->Fields) foldConcrete(copyType(f.Type));
    tparams = saved;
  }
}

void checker::noteGuard(const Type* t, bool second, std::set<const Type*>& seen) {
  if (!t || !guardCopied(t, *pkgStructs)) return;
  // The first pass only remembers which types are already guards. The second reports those that
  // have become guards since. Types are compared by address, so both passes must walk the same
  // objects and share one set.
  if (!second) {
    seen.insert(t);
    return;
  }
  if (!seen.count(t) && concreteGuard(t)) error(t->Pos, "la garde ne se copie pas");
}

void checker::guardType(const Type* t, bool second, std::set<const Type*>& seen) {
  if (!t) return;
  // Only keys and elements are tested, because they are what a slice or map would copy. Arguments
  // are merely walked through, to find slices and maps inside them.
  noteGuard(t->Key, second, seen);
  noteGuard(t->Elem, second, seen);
  guardType(t->Key, second, seen);
  guardType(t->Elem, second, seen);
  for (const Type* a : t->Args) guardType(a, second, seen);
}

void checker::guardSig(Fn* fn, bool second, std::set<const Type*>& seen) {
  // Outside generic code there is nothing to compare between the two passes. The callers give the
  // same set to both, first with second false, then with it true.
  if (!generic) return;
  if (fn->Recv) guardType(fn->Recv->Type, second, seen);
  for (const Param& p : fn->Params) guardType(p.Type, second, seen);
  guardType(fn->Result, second, seen);
}

}  // namespace kiv::kv
