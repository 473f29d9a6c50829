// Generated C names, the C types of Kiv types, and the static type of an expression.
#include <cctype>

#include "emitc/emitter.h"

namespace kiv::emitc {

// The slash keeps ("ab", "c") and ("a", "bc") apart: they give "ab/c" and "a/bc". The unit's
// tables of structs, cores and mangled names are looked up by this key, so entries must be stored
// under the same form; an empty package gives "/c".
std::string pkey(std::string_view pkg, std::string_view name) {
  std::string k(pkg);
  k += '/';
  k += name;
  return k;
}

// True for maps as well as slices: a map type keeps its value type in Elem and differs only by
// having Key set.
bool isSeq(const kv::Type* t) { return t && t->Elem; }

// Iface and Args are not looked at, so a caller that must exclude interfaces or types with
// arguments tests them itself, as isSpan does.
bool isPlain(const kv::Type* t, std::string_view name) {
  return t && !t->Ptr && !t->Elem && !t->Key && t->Name == name;
}

bool isPortType(const kv::Type* t) {
  return t && (t->Name == "entree" || t->Name == "sortie") && !t->Ptr && !t->Elem && !t->Key && !t->Iface &&
         t->Args.size() == 1;
}

// Without the Key test, a map whose values are u8 would pass too.
bool isByteSlice(const kv::Type* t) {
  return t && t->Elem && !t->Key && isPlain(t->Elem, "u8") && t->Elem->Args.empty();
}

bool isSpan(const kv::Type* t) {
  if (!t) return false;
  if (isByteSlice(t)) return true;
  return isPlain(t, "string") && !t->Iface && t->Args.empty();
}

// An empty entry counts as no entry, and the name is then used unchanged.
std::string emitter::cpart(const std::string& pkg, const std::string& name) const {
  auto it = u.mangles.find(pkey(pkg, name));
  if (it != u.mangles.end() && !it->second.empty()) return it->second;
  return name;
}

std::string emitter::typeCore(const std::string& pkg, const std::string& name) const {
  auto it = u.typeCores.find(pkey(pkg, name));
  if (it != u.typeCores.end()) return it->second;
  return pkg + cpart(pkg, name);
}

std::string emitter::fnCore(const std::string& pkg, const std::string& name) const {
  auto it = u.fnCores.find(pkey(pkg, name));
  if (it != u.fnCores.end()) return it->second;
  return pkg + cpart(pkg, name);
}

// The name is resolved in curPkg, so the same name can give another C type once curPkg changes;
// structOf depends on it in the same way.
std::string emitter::tname(const std::string& name) const { return "t_" + typeCore(curPkg, name); }

kv::Struct* emitter::structOf(const std::string& name) const {
  auto it = u.structs.find(pkey(curPkg, name));
  return it == u.structs.end() ? nullptr : it->second;
}

// The order of tests matters. Elem comes first, so slices and maps are kiv_slice whatever the
// other fields hold. Iface is tested before the empty name, so an unnamed interface is still
// kiv_iface. A null type gives the integer type. A value type given a special case here needs a
// matching zero in zeroC.
std::string emitter::ctype(const kv::Type* t) const {
  if (!t) return "intptr_t";
  if (t->Elem) return "kiv_slice";
  const std::string& n = t->Name;
  if (!t->Ptr) {
    if (n == "string" || n == "error") return "kiv_slice";
    if (n == "arena") return "kiv_arena *";
    if (t->Iface) return "kiv_iface";
    if ((n == "chan" || n == "entree" || n == "sortie") && !t->Key && t->Args.size() == 1)
      return "kiv_chan *";
  }
  if (n.empty()) return "intptr_t";
  if (!t->Ptr) {
    if (n == "u8") return "uint8_t";
    if (n == "int" || n == "bool") return "intptr_t";
    return tname(n);
  }
  if (n == "u8") return "uint8_t *";
  if (n == "int" || n == "bool") return "intptr_t *";
  if (n == "chan") return "kiv_chan **";
  return tname(n) + " *";
}

// Each part is preceded by its length, so type "a_b" with method "c" gives "qm_3_a_b_1_c" and
// cannot meet type "a" with method "b_c", "qm_1_a_3_b_c". The first length is that of the mangled
// part, not of the source name.
std::string emitter::methodSymbol(const std::string& pkg, const std::string& typeName,
                                  const std::string& method) const {
  std::string c = cpart(pkg, typeName);
  return "qm_" + std::to_string(c.size()) + "_" + c + "_" + std::to_string(method.size()) + "_" + method;
}

// Names whose parts are counted (methods, drops, interface types) or numbered (map helpers)
// cannot meet each other; an extern of the same name is the one thing they can meet. A
// suffix never makes another of them, since it breaks the count or the number.
std::string emitter::own(const std::string& name) const {
  // The chosen name is not recorded in u.taken, so repeated calls agree only while that set stays
  // the same. With "qput0" taken the result is "qput0_2".
  if (!u.taken.count(name)) return name;
  for (int k = 2;; k++) {
    std::string n = name + "_" + std::to_string(k);
    if (!u.taken.count(n)) return n;
  }
}

// Externs and, in a library, exported functions of the unnamed package keep their source name,
// since outside C code links to it. These tests must precede the generated forms.
std::string emitter::symbol(const kv::Fn* fn) const {
  if (fn->Extern) return fn->Name;
  if (u.lib && !fn->Recv && kv::IsExported(fn->Name) && fn->Pkg.empty()) return fn->Name;
  if (fn->Recv && fn->Recv->Type) return own(fn->Pkg + methodSymbol(fn->Pkg, fn->Recv->Type->Name, fn->Name));
  return "q_" + fnCore(fn->Pkg, fn->Name);
}

// The count covers the whole core, package included: core "mP" gives "kiv_drop_2_mP".
std::string emitter::dropSym(const std::string& name) const {
  std::string c = typeCore(curPkg, name);
  return own("kiv_drop_" + std::to_string(c.size()) + "_" + c);
}

std::string emitter::dropVoid(const std::string& name) const {
  std::string c = typeCore(curPkg, name);
  return own("kiv_dropv_" + std::to_string(c.size()) + "_" + c);
}

std::string emitter::ifaceTypeName(const std::string& name) const {
  std::string c;
  auto it = u.ifaceCores.find(pkey(curPkg, name));
  c = it != u.ifaceCores.end() ? it->second : curPkg + name;
  return own("qi_" + std::to_string(c.size()) + "_" + c);
}

// Callers keep the returned address, so u.types must not move its elements when it grows. Each
// call adds an entry, even for an equal type, so types are compared by content and not by address.
const kv::Type* emitter::mkType(kv::Type t) {
  u.types.push_back(std::move(t));
  return &u.types.back();
}

namespace {

kv::Type named(const char* n) {
  kv::Type t;
  t.Name = n;
  return t;
}

}  // namespace

// The result belongs to the tree, to the statics below or to u.types, and is null where the node
// carries a null type. For a call that can fail it is the value's type alone; ctypeOf gives the
// pair.
const kv::Type* emitter::kivType(const kv::Expr* e) {
  static const kv::Type intT = named("int"), boolT = named("bool"), stringT = named("string"),
                        errorT = named("error");
  if (!e) return &intT;
  switch (e->K) {
    case kv::ExprKind::Call: return e->as<kv::Call>()->Type;
    case kv::ExprKind::MethCall: return e->as<kv::MethCall>()->Type;
    case kv::ExprKind::Box: {
      kv::Type t;
      t.Name = e->as<kv::Box>()->Iface;
      t.Iface = true;
      return mkType(std::move(t));
    }
    case kv::ExprKind::NilLit: return &errorT;
    case kv::ExprKind::Binary: {
      int op = static_cast<int>(e->as<kv::Binary>()->Op);
      // Operators are picked by their numeric value, so inserting or reordering members of
      // kv::Kind changes which ones yield bool.
      return op == 8 || op == 10 || (op >= 21 && op <= 26) ? &boolT : &intT;
    }
    case kv::ExprKind::Unary: return e->as<kv::Unary>()->Op == kv::Kind::Not ? &boolT : &intT;
    case kv::ExprKind::BoolLit: return &boolT;
    case kv::ExprKind::IntLit: return &intT;
    case kv::ExprKind::StrLit: return &stringT;
    case kv::ExprKind::Freezed: return kivType(e->as<kv::Freezed>()->X);
    case kv::ExprKind::Zero: return e->as<kv::Zero>()->Type;
    case kv::ExprKind::Select: return e->as<kv::Select>()->Type;
    case kv::ExprKind::Deref: return e->as<kv::Deref>()->Type;
    case kv::ExprKind::Index: return e->as<kv::Index>()->Type;
    case kv::ExprKind::Name: return e->as<kv::Name>()->Type;
    case kv::ExprKind::OrReturn: return e->as<kv::OrReturn>()->Type;
    case kv::ExprKind::ChanOpen: return e->as<kv::ChanOpen>()->Type;
    case kv::ExprKind::Convert: return e->as<kv::Convert>()->Type;
    case kv::ExprKind::SliceLit: {
      kv::Type t;
      t.Elem = e->as<kv::SliceLit>()->Elem;
      return mkType(std::move(t));
    }
    case kv::ExprKind::SliceExpr: {
      const kv::SliceExpr* s = e->as<kv::SliceExpr>();
      // Strings and slices are both kiv_slice in C, but map keys are compared by content only when
      // the type is a plain string.
      if (s->Str) return &stringT;
      kv::Type t;
      t.Elem = s->Elem;
      return mkType(std::move(t));
    }
    case kv::ExprKind::MapLit: {
      const kv::MapLit* m = e->as<kv::MapLit>();
      kv::Type t;
      t.Key = m->Key;
      t.Elem = m->Val;
      return mkType(std::move(t));
    }
    default: return &intT;
  }
}

// Works straight from the node, so no entry is added to u.types for literals.
std::string emitter::ctypeOf(const kv::Expr* e) {
  if (!e) return "intptr_t";
  switch (e->K) {
    case kv::ExprKind::Call: {
      const kv::Call* c = e->as<kv::Call>();
      // A call that can fail returns its value and error together, so a temporary holding the raw
      // result needs the pair type.
      return c->Err ? pairName(c->Type) : ctype(c->Type);
    }
    case kv::ExprKind::MethCall: {
      const kv::MethCall* c = e->as<kv::MethCall>();
      return c->Err ? pairName(c->Type) : ctype(c->Type);
    }
    case kv::ExprKind::Box: return "kiv_iface";
    case kv::ExprKind::NilLit:
    case kv::ExprKind::StrLit:
    case kv::ExprKind::SliceLit:
    case kv::ExprKind::MapLit:
    case kv::ExprKind::SliceExpr:
    case kv::ExprKind::Convert: return "kiv_slice";
    case kv::ExprKind::Freezed: return ctypeOf(e->as<kv::Freezed>()->X);
    case kv::ExprKind::Addr: return ctypeOf(e->as<kv::Addr>()->X) + " *";
    case kv::ExprKind::Zero: return ctype(e->as<kv::Zero>()->Type);
    case kv::ExprKind::Select: return ctype(e->as<kv::Select>()->Type);
    case kv::ExprKind::Deref: return ctype(e->as<kv::Deref>()->Type);
    case kv::ExprKind::Index: return ctype(e->as<kv::Index>()->Type);
    case kv::ExprKind::Name: return ctype(e->as<kv::Name>()->Type);
    case kv::ExprKind::ChanOpen: return ctype(e->as<kv::ChanOpen>()->Type);
    case kv::ExprKind::OrReturn: {
      const kv::OrReturn* o = e->as<kv::OrReturn>();
      // No variable can be declared with "void", so an operand without a value must not be
      // spilled.
      return o->Type ? ctype(o->Type) : "void";
    }
    default: return "intptr_t";
  }
}

// Pair types are named after the value's C type with every character other than a letter or
// digit written as "_". Two C types that read the same that way ("t_P *" and "t_P__") would
// share a name, so a later one takes a numbered name instead.
std::string emitter::pairName(const kv::Type* t) {
  // The exact C type is the key, so Kiv types that lower to the same C type share one pair type.
  std::string ct = ctype(t);
  auto it = u.pairNames.find(ct);
  if (it != u.pairNames.end()) return it->second;
  std::string n = "qr_";
  // The unsigned type keeps the argument of isalnum in its valid range, and the 0x80 bound keeps
  // out bytes that a locale may count as letters.
  for (unsigned char c : ct) n += std::isalnum(c) && c < 0x80 ? static_cast<char>(c) : '_';
  std::string name = n;
  // If "t_P *" came first it holds "qr_t_P__", and "t_P__" then gets "qr_t_P___2". Numbers depend
  // on the order in which types are met.
  for (int k = 2; u.usedPairNames.count(name); k++) name = n + "_" + std::to_string(k);
  u.usedPairNames.insert(name);
  u.pairNames[ct] = name;
  return name;
}

}  // namespace kiv::emitc
