// Holds: stores of pointers, of structures holding pointers and of interfaces into storage that
// must not outlive them, the sinks such stores record, and the parameter a structure carries.
#include "kv/check/checker.h"
#include "kv/check/exprpaths.h"

namespace kiv::kv {

// Decides whether a value that refers to local memory may be stored in a target, mainly by
// comparing the declaration depths of the two root names. holdStruct and holdPtr resolve the
// target through targetRoot, and a store they accept by depth marks the target's root in locals,
// so the mark carries on to later checks that read that map. The note methods instead record which
// parameter a stored value came from, using flowOf for structures. A name with no recorded depth
// counts as depth 0.
int checker::depthOf(const std::string& name) const {
  auto it = declDepth->find(name);
  return it == declDepth->end() ? 0 : it->second;
}

// A store through a local pointer lands where the pointer points: its bind's root, at that
// root's depth. An unbound local pointer may point at the caller's memory.
std::optional<checker::storeRoot> checker::targetRoot(Expr* target) const {
  std::optional<std::string> r = rootName(target);
  if (!r) return std::nullopt;
  storeRoot s{*r, depthOf(*r), pointerParam(*r)};
  // Assigning to a bare name replaces the variable itself, not what it points at, so its bind is
  // not followed even when it is a pointer.
  if (s.viaParam || is<Name>(target)) return s;
  auto v = vars->find(*r);
  if (v == vars->end() || !v->second.ptr) return s;
  auto b = ptrBinds->find(*r);
  if (b == ptrBinds->end() || b->second.root.empty()) {
    s.viaParam = true;
    return s;
  }
  s.name = b->second.root;
  s.depth = depthOf(s.name);
  s.viaParam = pointerParam(s.name);
  return s;
}

bool checker::holdStruct(Pos pos, Expr* target, Expr* e, const val& v) {
  if (!v.local || !isStruct(v.t) || !hasPtr(v.t)) return false;
  if (Index* ix = indexBase(target)) return ptrInSlot(pos, e, ix->Slot, v);
  std::optional<storeRoot> t = targetRoot(target);
  if (t && !t->viaParam) {
    std::optional<std::string> s = rootName(e);
    // A target at depth 1 refuses a structure rooted at depth 2. Equal depths pass, as does a
    // value with no root name, and the target then becomes local.
    if (s && t->depth < depthOf(*s)) {
      error(pos, "le pointeur ne sort pas");
      return true;
    }
    (*locals)[t->name] = true;
    return false;
  }
  error(pos, "le pointeur ne sort pas de l'appel");
  return true;
}

// A positive life or lifeOutlives is dispatched before v.local is read, so such pointers are
// handled even when they are not local.
void checker::holdPtr(Pos pos, Expr* target, Expr* e, const val& v) {
  if (v.life > 0) {
    keepArena(pos, target, v);
    return;
  }
  if (v.life == lifeOutlives) {
    keepEscape(pos, target, v);
    return;
  }
  if (!v.local) return;
  std::optional<storeRoot> t = targetRoot(target);
  bool caller = false;
  if (t) {
    auto pl = places->find(t->name);
    // A root whose place has lifeOutlives is refused like a parameter, whatever its depth.
    caller = pl != places->end() && pl->second.life == lifeOutlives;
  }
  if (t && !t->viaParam && !caller) {
    std::optional<std::string> s = rootName(e);
    if (s && depthOf(*s) > t->depth) {
      error(pos, "le pointeur ne sort pas");
      return;
    }
    (*locals)[t->name] = true;
    if (indexBase(target)) (*frameElems)[t->name] = true;
    return;
  }
  error(pos, "le pointeur ne sort pas de l'appel");
}

void checker::ifaceHeld(Pos pos, Expr* target, int life, bool slotType) {
  std::optional<std::string> r = rootName(target);
  if (!slotType) {
    if (r && !pointerParam(*r)) {
      auto pl = places->find(*r);
      if (pl == places->end() || pl->second.life != lifeOutlives) {
        (*locals)[*r] = true;
        return;
      }
    }
    error(pos, "l'interface ne sort pas de l'appel");
    return;
  }
  if (life == lifeOutlives) {
    error(pos, "l'interface ne sort pas de l'appel");
    return;
  }
  // A positive life gets neither an error nor a mark here.
  if (life == 0 && r) (*locals)[*r] = true;
}

bool checker::ifaceStays(Expr* target) const {
  // For an indexed target the sign of Slot alone decides; the root is not consulted.
  if (Index* ix = indexBase(target)) return ix->Slot >= 0;
  if (is<Name>(target)) return true;
  std::optional<std::string> r = rootName(target);
  if (!r || pointerParam(*r)) return false;
  return true;
}

void checker::noteStructSink(Expr* target, Expr* e, const val& v) {
  if (!isStruct(v.t) || !hasPtr(v.t)) return;
  std::optional<std::string> r = rootName(target);
  if (!r || !sinkRoot(*r)) return;
  if (std::optional<int> from = flowOf(e)) noteSink(*r, *from);
}

void checker::noteValueSink(Expr* target, const val& v) {
  if (!curFn || v.life != lifeOutlives) return;
  // The range test must precede the indexing of Params below.
  if (v.aref < 0 || static_cast<size_t>(v.aref) >= curFn->Params.size()) return;
  const Type* pt = curFn->Params[v.aref].Type;
  if (!pt) return;
  typ t = typOf(pt);
  if (!t.ptr && !t.iface) return;
  std::optional<std::string> r = rootName(target);
  if (r && sinkRoot(*r)) noteSink(*r, v.aref);
}

void checker::noteFlow(const std::string& key, Expr* e, const typ& t) {
  if (key.empty() || !isStruct(t) || !hasPtr(t)) return;
  if (std::optional<int> from = flowOf(e)) (*flowParam)[key] = *from;
}

// A parameter root wins over any recorded flow. Failing both root lookups, the slot path is walked
// outward and the nearest recorded ancestor answers.
std::optional<int> checker::flowOf(Expr* e) const {
  if (std::optional<std::string> r = rootName(e)) {
    if (int i = paramIndex(*r); i >= 0) return i;
    if (auto it = flowParam->find(*r); it != flowParam->end()) return it->second;
  }
  std::optional<std::string> p = ptrSlot(e);
  while (p && !p->empty()) {
    if (auto it = flowParam->find(*p); it != flowParam->end()) return it->second;
    p = parentSlot(*p);
  }
  return std::nullopt;
}

}  // namespace kiv::kv
