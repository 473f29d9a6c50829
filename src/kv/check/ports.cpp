// Port types and owner tags: which values hold ports, where a port's channel lives, the storage
// rule and the parameter slots whose ports a function keeps.
#include "kv/check/checker.h"

namespace kiv::kv {

bool portTyp(const typ& t) {
  // The argument count first: most types have none, and it spares the name comparisons.
  return t.args.size() == 1 && !t.ptr && !t.elem && !t.key && !t.iface &&
         (nameIs(t.name, "entree") || nameIs(t.name, "sortie"));
}

namespace {

// A reserved name or no type at all, with nothing under it, holds no port whatever was seen.
bool holdsNothing(const typ& t) {
  return !t.ptr && !t.elem && !t.key && !t.iface && t.args.empty() && (t.name.empty() || reserved(t.name));
}

}  // namespace

bool checker::hasPort(const typ& t) {
  // Most values are ints: they are answered before a set of the names seen is made.
  if (holdsNothing(t)) return false;
  std::set<std::string> seen;
  return hasPortSeen(t, seen);
}

// Pointers, interfaces and channels are opaque: what they reach is not held by the value.
bool checker::hasPortSeen(const typ& t, std::set<std::string>& seen) {
  // Most values are ints, and their text need not be made and kept.
  if (holdsNothing(t)) return false;
  if (portTyp(t)) return true;
  if (t.ptr || t.iface || nameIs(t.name, "chan")) return false;
  // Nothing seen yet spares making the text.
  if (!t.name.empty() && !seen.empty() && seen.count(t.String())) return false;
  if (t.elem && hasPortSeen(*t.elem, seen)) return true;
  if (t.key && hasPortSeen(*t.key, seen)) return true;
  if (t.elem || t.key || t.name.empty()) return false;
  if (nameIs(t.name, "entree") || nameIs(t.name, "sortie")) return false;
  seen.insert(t.String());
  const Struct* s = structNamed(t);
  if (!s) return false;
  for (const Field& f : s->Fields)
    if (f.Type && !plainField(f.Type) && hasPortSeen(fieldTyp(t, f.Type), seen)) return true;
  return false;
}

// A written field type that holds no port whatever the structure's arguments: a pointer, an
// interface, a channel or a reserved type. Substitution keeps all of these what they are.
bool checker::plainField(const Type* f) {
  if (f->Elem || f->Key) return false;
  if (f->Ptr || f->Iface || f->Name == "chan") return true;
  return f->Args.empty() && reserved(f->Name);
}

typ checker::fieldTyp(const typ& structType, const Type* field) {
  const Struct* s = structNamed(structType);
  if (s && !s->Params.empty())
    if (auto env = typeEnv(structType)) return typOf(substType(field, *env));
  return typOf(field);
}

std::optional<std::string> checker::lookupOwner(const std::string& path) const {
  if (owners)
    if (auto it = owners->find(path); it != owners->end()) return it->second;
  // Unrecorded storage under a parameter holds the caller's ports.
  if (paramRoot(path)) return "p:" + path;
  return std::nullopt;
}

std::string checker::sourceOwner(Expr* e) {
  if (callRoot(e)) return "q";
  if (std::optional<portRef> k = portKey(e)) return lookupOwner(k->path).value_or("");
  return callRoot(portBase(e)) ? "q" : "?";
}

std::string checker::chanOwner(Expr* e) const {
  if (Addr* a = as<Addr>(e)) return chanOwner(a->X);
  if (Name* n = as<Name>(e)) {
    auto v = vars->find(n->Name);
    if (v != vars->end() && chanTyp(v->second)) return "c:" + n->Name;
    return "?";
  }
  if (Deref* d = as<Deref>(e))
    if (Name* n = as<Name>(d->X)) {
      auto v = vars->find(n->Name);
      if (v != vars->end() && v->second.ptr && nameIs(v->second.name, "chan") && portSlot(n->Name))
        return "b:" + n->Name;
    }
  return "?";
}

void checker::putOwner(const std::string& path, const std::string& tag) {
  if (!owners) owners = fresh<Map<std::string, std::string>>();
  (*owners)[path] = tag;
}

void checker::noteOwner(Pos pos, const std::string& path, const std::string& tag) {
  if (path.find("[]") != std::string::npos)
    mergeOwner(pos, path, tag);
  else if (!path.empty())
    putOwner(path, tag);
}

// One tag stands for every element of a collection, so all ports stored there must share it.
void checker::mergeOwner(Pos pos, const std::string& path, const std::string& tag) {
  if (path.empty() || tag.empty()) return;
  if (owners)
    if (auto it = owners->find(path); it != owners->end() && !it->second.empty() && it->second != tag) {
      error(pos, "le pointeur ne sort pas");
      it->second.assign(1, '?');
      return;
    }
  putOwner(path, tag);
}

void checker::markKeptOwner(const std::string& owner) {
  if (!startsWith(owner, "p:") && !startsWith(owner, "b:")) return;
  std::string rest = owner.substr(2);
  std::optional<int> slot = portSlot(rest.substr(0, rest.find_first_of(".[")));
  if (slot && portKeep && static_cast<size_t>(*slot) < portKeep->size()) (*portKeep)[*slot] = true;
}

void checker::noteKeptLink(const std::string& tag, bool viaPtr) {
  if (viaPtr) markKeptOwner(tag);
}

// A port of a local channel may only be stored in the frame, no shallower than the channel; a
// port from a call only in the frame; a port of the caller's channel anywhere.
bool checker::badLink(Pos pos, const std::string& tag, bool viaPtr, int depth) {
  bool ok = false;
  if (tag.empty() || startsWith(tag, "b:") || startsWith(tag, "p:")) {
    ok = true;
  } else if (tag == "q") {
    ok = !viaPtr;
  } else if (startsWith(tag, "c:")) {
    auto d = declDepth->find(tag.substr(2));
    ok = !viaPtr && d != declDepth->end() && d->second <= depth;
  }
  if (!ok) error(pos, "le pointeur ne sort pas");
  return !ok;
}

}  // namespace kiv::kv
