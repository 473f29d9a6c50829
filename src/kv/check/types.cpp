// The checker's type value and the validity of written types.
#include <algorithm>

#include "kv/check/checker.h"

namespace kiv::kv {

// ---- typ ----

std::string typ::String() const {
  // The key is tested first because a map also has an element: int to a slice of u8 reads
  // "map[int][]u8".
  if (key) return "map[" + key->String() + "]" + (elem ? elem->String() : std::string());
  if (elem) return "[]" + elem->String();
  std::string s = name;
  if (!args.empty()) {
    s += "[";
    for (size_t i = 0; i < args.size(); i++) {
      if (i) s += ", ";
      s += args[i].String();
    }
    s += "]";
  }
  // The star goes before the name and its arguments, as in "*Pair[int, string]". Maps and slices
  // returned earlier, so a ptr mark on them would not show.
  return ptr ? "*" + s : s;
}

// The way back from typOf: builds new nodes in the pool, down to the arguments. The nodes get no
// source position, so a caller that reports errors on them must set one.
Type* typ::ast(Pool& pool) const {
  Type* t = pool.make<Type>();
  if (key) {
    t->Key = key->ast(pool);
    t->Elem = elem ? elem->ast(pool) : nullptr;
    return t;
  }
  if (elem) {
    t->Elem = elem->ast(pool);
    return t;
  }
  // The pool's shared word: a copy of its own per node would outlive the check for nothing.
  t->Name = pool.text(name);
  t->Ptr = ptr;
  t->Iface = iface;
  t->Args.reserve(args.size());
  for (const typ& a : args) t->Args.push_back(a.ast(pool));
  return t;
}

// A missing type gives an empty typ, with no name, key or element.
typ typOf(const Type* t) {
  typ r;
  if (!t) return r;
  if (t->Key) {
    r.key = std::make_shared<const typ>(typOf(t->Key));
    // A map without an element gets an empty typ here, not a null pointer. same relies on this,
    // since it follows elem whenever key is set.
    r.elem = std::make_shared<const typ>(typOf(t->Elem));
    return r;
  }
  if (t->Elem) {
    r.elem = std::make_shared<const typ>(typOf(t->Elem));
    return r;
  }
  r.name = t->Name;
  r.ptr = t->Ptr;
  r.iface = t->Iface;
  for (const Type* a : t->Args) r.args.push_back(typOf(a));
  return r;
}

// Compares by structure, not by address. Iface takes part, so a type on which checkType has not
// yet set that mark differs from the same name once marked.
bool same(const typ& a, const typ& b) {
  if (bool(a.key) != bool(b.key) || bool(a.elem) != bool(b.elem)) return false;
  if (a.key) return same(*a.key, *b.key) && same(*a.elem, *b.elem);
  if (a.elem) return same(*a.elem, *b.elem);
  return a.ptr == b.ptr && a.name == b.name && a.iface == b.iface && sameArgs(a.args, b.args);
}

bool sameArgs(const std::vector<typ>& a, const std::vector<typ>& b) {
  // The sizes are compared first, because the loop indexes b by the length of a.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (!same(a[i], b[i])) return false;
  return true;
}

typ sliceOf(const typ& e) {
  typ r;
  r.elem = std::make_shared<const typ>(e);
  return r;
}

// Both parts are always set, as same expects of a map.
typ mapOf(const typ& k, const typ& e) {
  typ r;
  r.key = std::make_shared<const typ>(k);
  r.elem = std::make_shared<const typ>(e);
  return r;
}

// ---- Texts of written types ----

namespace {

// Appends the text of t: one string for the whole text, not one per level.
void textInto(std::string& out, const Type* t);

// Spells an application as typ::String does: Pair with int and string gives "Pair[int, string]",
// and a name without arguments stands alone.
void keyInto(std::string& out, const std::string& name, const std::vector<Type*>& args) {
  out += name;
  if (args.empty()) return;
  out += '[';
  for (size_t i = 0; i < args.size(); i++) {
    if (i) out += ", ";
    textInto(out, args[i]);
  }
  out += ']';
}

void textInto(std::string& out, const Type* t) {
  // A missing type adds nothing, so a map without an element reads "map[int]" instead of failing.
  if (!t) return;
  if (t->Key) {
    out += "map[";
    textInto(out, t->Key);
    out += ']';
    textInto(out, t->Elem);
    return;
  }
  if (t->Elem) {
    out += "[]";
    textInto(out, t->Elem);
    return;
  }
  if (t->Ptr) out += '*';
  keyInto(out, t->Name, t->Args);
}

}  // namespace

std::string typeText(const Type* t) {
  std::string s;
  textInto(s, t);
  return s;
}

// Takes a name and arguments, not a type, so the text never starts with a pointer star, though one
// may appear among the arguments.
std::string typeKey(const std::string& name, const std::vector<Type*>& args) {
  std::string s;
  keyInto(s, name, args);
  return s;
}

std::string attendMsg(const std::string& name, size_t n) {
  if (n == 1) return msg::Fmt("%s attend 1 type", name);
  return msg::Fmt("%s attend %d types", name, static_cast<long long>(n));
}

namespace {

// Asked of nearly every name: one comparison, chosen by the length. In line in the guard
// tests below, which ask it before every structure lookup.
[[gnu::always_inline]] inline bool reservedName(const std::string& name) {
  // One candidate per length: a new reserved word of a length already listed needs a second
  // comparison in its case. chan, arena and the ports are not reserved here; "arena" is compared
  // with "error" and gives false, and checkType handles it on its own.
  switch (name.size()) {
    case 2: return nameIs(name, "u8");
    case 3: return nameIs(name, "int");
    case 4: return nameIs(name, "bool");
    case 5: return nameIs(name, "error");
    case 6: return nameIs(name, "string");
    default: return false;
  }
}

}  // namespace

bool reserved(const std::string& name) { return reservedName(name); }

// ---- Guard tests ----

static const Struct* structOf(const StructMap& structs, const std::string& name) {
  // No structure bears a reserved name: most values are ints, spare them the lookup.
  if (reservedName(name)) return nullptr;
  auto it = structs.find(name);
  return it == structs.end() ? nullptr : it->second;
}

// The channel held by value; *chan[int] is not one.
bool chanTyp(const typ& t) {
  return t.args.size() == 1 && !t.ptr && !t.elem && !t.key && !t.iface && nameIs(t.name, "chan");
}

bool isGuardTyp(const typ& t, const StructMap& structs) {
  // A pointer only refers to a guard and does not hold it, so copying the pointer does not copy
  // the guard.
  if (t.ptr) return false;
  if (chanTyp(t)) return true;
  if (t.elem || t.key || t.iface || t.name.empty()) return false;
  const Struct* s = structOf(structs, t.name);
  // Relies on the Guard marks, so markGuards must have run over these structures before.
  return s && s->Guard;
}

// Spreads the Guard mark from channels and marked structures to whatever holds them by value,
// until a pass changes nothing. If A holds B, B holds a chan, and A is visited first, the first
// pass marks B, the second A, and the third ends the loop. Marks only go from false to true, so it
// stops even when structures refer to each other.
void markGuards(const StructMap& structs) {
  for (bool changed = true; changed;) {
    changed = false;
    for (const auto& [name, s] : structs) {
      for (const Field& f : s->Fields) {
        const Type* t = f.Type;
        // Only a field held by value passes the mark on; pointers, slices and maps stop it.
        if (!t || t->Ptr || t->Elem || t->Key) continue;
        if (t->Name == "chan" && !t->Iface && t->Args.size() == 1) {
          // changed may be set only when the mark is new; setting it for a structure already
          // marked would keep the loop going forever.
          if (!s->Guard) s->Guard = changed = true;
          continue;
        }
        const Struct* inner = structOf(structs, t->Name);
        if (!inner || !inner->Guard) continue;
        if (!s->Guard) s->Guard = changed = true;
        // Arena is copied from inner structures but never started here, so the first Arena marks,
        // and Guard with them, must be set beforehand.
        if (inner->Arena && !s->Arena) s->Arena = changed = true;
      }
    }
  }
}

// ---- Validity ----

namespace {

// An error about written type t, in t's own file when it was carried from another one.
Error at(const std::string& path, const Type* fileOf, const Type* posOf, std::string msg) {
  // The file comes from one type and the position from another, so that an error on a map's key or
  // element can use the file recorded on the map.
  const std::string& p = fileOf && !fileOf->At.empty() ? fileOf->At : path;
  Pos pos = posOf ? Pos(posOf->Pos) : Pos{};
  return Error{p, pos.Line, pos.Col, std::move(msg)};
}

Error at(const std::string& path, const Type* t, std::string msg) { return at(path, t, t, std::move(msg)); }

// The plain name "int" or "string": the only map keys.
bool mapKey(const Type* t) {
  return t && !t->Ptr && !t->Elem && !t->Key && t->Args.empty() && (t->Name == "int" || t->Name == "string");
}

}  // namespace

// Returns the first error in a type written without type parameters, or nothing. It also writes
// the Iface mark on t, which chanElemOK, typOf and same depend on later. Inner types are checked
// with param as false, so an arena is accepted as a parameter but []arena is not.
std::optional<Error> checkType(const std::string& path, Type* t, bool param, const StructMap& structs,
                               const IfaceMap& ifaces) {
  if (!t) return Error{path, 0, 0, msg::Fmt("type manquant")};
  if (t->Key) {
    if (t->Ptr) return at(path, t, msg::Fmt("pointeur : pas dans cette version"));
    // The key is checked as a type before it is judged as a key, so an unknown name is reported as
    // unknown and not as a bad key.
    if (auto e = checkType(path, t->Key, false, structs, ifaces)) return e;
    if (chanValue(t->Key)) return at(path, t, t->Key, msg::Fmt("le canal reste un nom"));
    if (t->Elem && chanValue(t->Elem)) return at(path, t, t->Elem, msg::Fmt("le canal reste un nom"));
    if (guardCopied(t->Key, structs)) return at(path, t->Key, msg::Fmt("la garde ne se copie pas"));
    if (!mapKey(t->Key)) return at(path, t->Key, msg::Fmt("clé : pas dans cette version"));
    if (!t->Elem) return at(path, t, msg::Fmt("type manquant"));
    if (auto e = checkType(path, t->Elem, false, structs, ifaces)) return e;
    if (guardCopied(t->Elem, structs)) return at(path, t->Elem, msg::Fmt("la garde ne se copie pas"));
    return std::nullopt;
  }
  if (t->Elem) {
    if (t->Ptr) return at(path, t, msg::Fmt("pointeur : pas dans cette version"));
    if (auto e = checkType(path, t->Elem, false, structs, ifaces)) return e;
    if (chanValue(t->Elem)) return at(path, t->Elem, msg::Fmt("le canal reste un nom"));
    if (guardCopied(t->Elem, structs)) return at(path, t->Elem, msg::Fmt("la garde ne se copie pas"));
    return std::nullopt;
  }
  // Compared as views: the name is asked of every parameter, result and field of the package.
  const std::string& name = t->Name.str();
  // Channels and ports go first because the tests below refuse names with arguments. Their own
  // checks also decide about pointers: *chan[int] may pass, *entree[int] may not.
  if (nameIs(name, "chan")) return checkChan(path, t, structs, ifaces);
  if (nameIs(name, "entree") || nameIs(name, "sortie")) return checkPortType(path, t, structs, ifaces);
  if (t->Ptr) {
    if (!t->Args.empty()) return at(path, t, msg::Fmt("type %s inconnu", typeKey(t->Name, t->Args)));
    // These are the only names a pointer may lead to: three plain types and structures without
    // parameters.
    if (nameIs(name, "u8") || nameIs(name, "int") || nameIs(name, "bool") || structs.count(name)) {
      const Struct* s = structOf(structs, name);
      if (s && !s->Params.empty()) return at(path, t, attendMsg(t->Name, s->Params.size()));
      return std::nullopt;
    }
    // Separates a name that does not exist from one that does but takes no pointer: *Foo with Foo
    // undeclared is an unknown type, while *string gets the message about pointers.
    if (!ifaces.count(name) && !nameIs(name, "error") && !nameIs(name, "string"))
      return at(path, t, msg::Fmt("type %s inconnu", t->Name));
    return at(path, t, msg::Fmt("pointeur : pas dans cette version"));
  }
  // Unlike allowType, this function does not resolve applications, so arguments still present at
  // this point make the type unknown.
  if (!t->Args.empty()) return at(path, t, msg::Fmt("type %s inconnu", typeKey(t->Name, t->Args)));
  if (reservedName(name)) return std::nullopt;
  if (nameIs(name, "arena")) {
    if (param) return std::nullopt;
    return at(path, t, msg::Fmt("arène : pas un champ"));
  }
  if (ifaces.count(name)) {
    t->Iface = true;
    return std::nullopt;
  }
  // One lookup for the structure: the name is no reserved one here.
  if (auto it = structs.find(name); it != structs.end()) {
    const Struct* s = it->second;
    // A template structure cannot be used by its bare name; the message gives the number of types
    // it expects.
    if (s && !s->Params.empty()) return at(path, t, attendMsg(t->Name, s->Params.size()));
    return std::nullopt;
  }
  return at(path, t, msg::Fmt("type %s inconnu", t->Name));
}

std::optional<Error> checkChan(const std::string& path, Type* t, const StructMap& structs,
                               const IfaceMap& ifaces) {
  if (t->Args.size() != 1) return at(path, t, msg::Fmt("chan attend 1 type"));
  Type* a = t->Args[0];
  // Has to run before chanElemOK: it sets the Iface mark that chanElemOK reads, and it gives an
  // unknown element type its own message.
  if (auto e = checkType(path, a, false, structs, ifaces)) return e;
  std::set<std::string> seen;
  if (chanElemOK(a, structs, seen)) return std::nullopt;
  return at(path, a, msg::Fmt("pas dans cette version"));
}

std::optional<Error> checkPortType(const std::string& path, Type* t, const StructMap& structs,
                                   const IfaceMap& ifaces) {
  // A port is refused behind a pointer, which checkChan does not test; the rest follows the same
  // steps.
  if (t->Ptr) return at(path, t, msg::Fmt("pointeur : pas dans cette version"));
  if (t->Args.size() != 1) return at(path, t, msg::Fmt("%s attend 1 type", t->Name));
  Type* a = t->Args[0];
  if (auto e = checkType(path, a, false, structs, ifaces)) return e;
  std::set<std::string> seen;
  if (chanElemOK(a, structs, seen)) return std::nullopt;
  return at(path, a, msg::Fmt("pas dans cette version"));
}

// Accepts what a channel may carry: u8, int, bool, channels and ports of accepted elements, and
// structures whose fields all pass. string and error are refused, since structOf finds no
// structure for a reserved name.
bool chanElemOK(const Type* t, const StructMap& structs, std::set<std::string>& seen) {
  if (!t || t->Ptr || t->Iface || t->Key || t->Elem) return false;
  const std::string& name = t->Name.str();
  if (nameIs(name, "u8") || nameIs(name, "int") || nameIs(name, "bool")) return t->Args.empty();
  if (nameIs(name, "chan") || nameIs(name, "entree") || nameIs(name, "sortie"))
    return t->Args.size() == 1 && chanElemOK(t->Args[0], structs, seen);
  const Struct* s = structOf(structs, t->Name);
  if (!s || !t->Args.empty()) return false;
  // A structure met before is taken as accepted, which ends the recursion for one that contains a
  // channel of itself. Nothing is lost by it: if one of its fields fails, the first visit returns
  // false and that reaches the caller.
  if (seen.count(t->Name)) return true;
  seen.insert(t->Name);
  for (const Field& f : s->Fields)
    if (!chanElemOK(f.Type, structs, seen)) return false;
  return true;
}

// ---- Type helpers bound to the package tables ----

bool checker::isStruct(const typ& t) const {
  // Without package tables the answer is false, so the methods can be asked before pkgStructs is
  // set.
  return !t.ptr && !t.elem && !t.key && !t.iface && pkgStructs && structOf(*pkgStructs, t.name);
}

bool checker::isGuard(const typ& t) const { return pkgStructs && isGuardTyp(t, *pkgStructs); }

// True only while a template body is checked, because tparams is null otherwise. A name with
// arguments is not a parameter, even if the name itself is one.
bool checker::isParam(const typ& t) const {
  return tparams && !t.ptr && !t.elem && !t.key && !t.iface && t.args.empty() && tparams->count(t.name);
}

std::optional<Error> checker::checkValueType(Type* t) {
  // No type is no error here, whereas checkType reports a missing type; a caller that requires one
  // must test for it.
  if (!t) return std::nullopt;
  // In template mode type parameters are valid names, so allowType takes the place of checkType,
  // which would call T an unknown type.
  if (generic) {
    static const Map<std::string, std::string> none;
    if (auto e = allowType(curPath, t, false, tparams ? *tparams : none, *pkgStructs, *pkgIfaces)) return e;
    return abstractKeys(curPath, t);
  }
  return checkType(curPath, t, false, *pkgStructs, *pkgIfaces);
}

}  // namespace kiv::kv
