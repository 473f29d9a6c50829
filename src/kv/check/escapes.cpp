// Escapes of stored values: pointers into the frame written into storage, the refusal by
// kind, and the stores of arena, guard and caller memory that retag or refuse.
#include "kv/check/checker.h"

namespace kiv::kv {

// Decides whether a value tied to a frame, an arena or a guard may be stored in a target or leave
// the function. slotDepth, ptrInSlot and ptrLeave answer true when they have reported an error,
// and the caller must then stop. keepArena and keepEscape handle stores: they tag the target's
// root name with the value's life, note a sink, or, in keepArena only, refuse through escape.
// Lives and variables are compared by block depth, where a smaller number is an outer block. The
// remaining functions only read the checker's state.
bool checker::slotDepth(Pos pos, Expr* e, int slot) {
  if (slot == lifeOutlives) {
    error(pos, "le pointeur ne sort pas de l'appel");
    return true;
  }
  std::optional<std::string> r = rootName(e);
  int d = 0;
  if (r) {
    d = depthOf(*r);
    // A local pointer points at its bind's root: that variable's block bounds the storage.
    auto v = vars->find(*r);
    auto b = ptrBinds->find(*r);
    if (v != vars->end() && v->second.ptr && b != ptrBinds->end() && !b->second.root.empty())
      d = depthOf(b->second.root);
  }
  // Without a root name the store is refused. A slot with no life of its own needs a root at depth
  // 0; with a slot whose life ends at depth 2, roots at depths 0 to 2 pass and one at 3 is
  // refused.
  bool ok = slot <= 0 ? r && d == 0 : r && lifeEnd(slot) >= d;
  if (ok) return false;
  error(pos, "le pointeur ne sort pas");
  return true;
}

bool checker::ptrInSlot(Pos pos, Expr* e, int slot, const val& v) {
  // Concerns only structures that are local and hold pointers; other values pass without an error.
  if (!v.local || !isStruct(v.t) || !hasPtr(v.t)) return false;
  return slotDepth(pos, e, slot);
}

void checker::escape(Pos pos, const val& v) {
  if (v.t.ptr) {
    error(pos, v.life <= 0 ? "le pointeur ne sort pas de l'appel" : "le pointeur ne sort pas");
    return;
  }
  if (plainNamed(v.t, "arena")) {
    error(pos, "l'arène ne sort pas");
    return;
  }
  // Pointers and arenas were answered above, so leave sees only the other kinds.
  if (v.life <= 0) {
    leave(pos, v);
    return;
  }
  error(pos, kindMsg(v.t, false));
}

bool checker::sinkRoot(const std::string& name) const {
  if (pointerParam(name)) return true;
  if (!curFn) return false;
  // A store through a slice, map or arena parameter reaches memory the caller also sees; a plain
  // int or structure parameter answers false.
  for (const Param& p : curFn->Params)
    if (p.Name == name)
      return p.Type && !p.Type->Ptr && (p.Type->Elem || p.Type->Key || p.Type->Name == "arena");
  return false;
}

std::optional<const Struct*> checker::structAt(const std::string& path) const {
  size_t from = 0;
  size_t dot = path.find('.');
  auto v = vars->find(path.substr(0, dot));
  // The variable itself may be a pointer to a structure; only the fields after it must be held by
  // value.
  if (v == vars->end() || v->second.elem || v->second.key || v->second.iface || v->second.name.empty())
    return std::nullopt;
  std::string name = v->second.name;
  while (dot != std::string::npos) {
    from = dot + 1;
    dot = path.find('.', from);
    // The last part has no dot after it and takes the rest of the path.
    std::string part = path.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
    auto st = pkgStructs->find(name);
    if (st == pkgStructs->end()) return std::nullopt;
    const Field* hit = nullptr;
    for (const Field& f : st->second->Fields)
      if (f.Name == part) hit = &f;
    if (!hit || !hit->Type || hit->Type->Ptr || hit->Type->Elem || hit->Type->Key) return std::nullopt;
    name = hit->Type->Name;
  }
  auto st = pkgStructs->find(name);
  if (st == pkgStructs->end()) return std::nullopt;
  return st->second;
}

bool checker::crossesGuard(const std::string& owner, const std::string& path) const {
  std::string rel = path;
  if (startsWith(rel, owner)) rel = rel.substr(owner.size());
  if (!rel.empty() && rel[0] == '.') rel = rel.substr(1);
  std::optional<const Struct*> st = structAt(owner);
  // An owner that cannot be resolved counts as a crossing, so sameGuard answers no.
  if (!st) return true;
  const Struct* cur = *st;
  size_t from = 0;
  // Only steps followed by a dot are examined. With owner a and path a.b.c, the rest is b.c: b is
  // checked for a guard, the final field c is not.
  for (size_t dot = rel.find('.'); dot != std::string::npos; dot = rel.find('.', from)) {
    std::string step = rel.substr(from, dot - from);
    from = dot + 1;
    const Field* hit = nullptr;
    for (const Field& f : cur->Fields)
      if (f.Name == step) hit = &f;
    if (!hit || !hit->Type || hit->Type->Ptr || hit->Type->Elem || hit->Type->Key) return true;
    auto next = pkgStructs->find(hit->Type->Name);
    if (next == pkgStructs->end() || next->second->Guard) return true;
    cur = next->second;
  }
  return false;
}

bool checker::sameGuard(Expr* target, int life) const {
  auto o = lifePath->find(life);
  if (o == lifePath->end() || o->second.empty() || o->second[0] == '~') return false;
  const std::string& owner = o->second;
  std::optional<std::string> slot = ptrSlot(target);
  if (!slot) return false;
  if (*slot == owner) return true;
  // The dot keeps a name that merely starts alike apart: with owner a, a.x matches but ab.x does
  // not.
  return startsWith(*slot, owner + ".") && !crossesGuard(owner, *slot);
}

void checker::keepArena(Pos pos, Expr* target, const val& v) {
  int L = v.life;
  if (sameGuard(target, L)) return;
  // A life bound to a guard's path may stay only under that same guard, which was tested just
  // above.
  if (lifePath->count(L)) {
    escape(pos, v);
    return;
  }
  if (is<Name>(target)) {
    const std::string& n = target->as<Name>()->Name;
    // The memory must last at least as long as the variable. A life ending at depth 1 may go into
    // a variable of depth 2, which is then tagged with it; one ending at depth 3 is refused.
    if (lifeEnd(L) <= depthOf(n))
      tag(n, L, v.aref);
    else
      escape(pos, v);
    return;
  }
  if (is<Index>(target)) {
    // The slot is the collection's life, left in the node by index, so the store is judged against
    // the collection and not against a variable.
    if (diesBefore(target->as<Index>()->Slot, v)) escape(pos, v);
    return;
  }
  if (is<Select>(target)) {
    std::optional<storeRoot> r = targetRoot(target);
    // Through a parameter the store would land in caller memory, which this life cannot be shown
    // to match.
    if (!r || r->viaParam) {
      escape(pos, v);
      return;
    }
    if (lifeEnd(L) <= r->depth)
      tag(r->name, L, v.aref);
    else
      escape(pos, v);
    return;
  }
  // Other forms of target, such as a dereference, have no name to tag and are refused.
  escape(pos, v);
}

// Caller memory outlives everything in the function: the store is only recorded.
void checker::keepEscape(Pos, Expr* target, const val& v) {
  if (is<Name>(target)) {
    tag(target->as<Name>()->Name, lifeOutlives, v.aref);
    return;
  }
  std::optional<std::string> r = rootName(target);
  if (!r) return;
  if (is<Index>(target)) {
    // An element store matters to the caller only when the root shares its memory; for other roots
    // nothing is recorded.
    if (sinkRoot(*r)) noteSink(*r, v.aref);
    return;
  }
  if (is<Select>(target)) {
    if (sinkRoot(*r))
      noteSink(*r, v.aref);
    else
      tag(*r, lifeOutlives, v.aref);
  }
}

bool checker::ptrLeave(Pos pos, const val& v) {
  if (v.t.ptr && v.life > 0) {
    error(pos, "le pointeur ne sort pas");
    return true;
  }
  // Life 0 alone is not enough to refuse: the pointer must also be marked local to the call.
  if (v.t.ptr && v.local && v.life == 0) {
    error(pos, "le pointeur ne sort pas de l'appel");
    return true;
  }
  if (!v.local) return false;
  // The structure is copied out, but the pointers inside it would still lead into this frame.
  if (isStruct(v.t) && hasPtr(v.t)) {
    error(pos, "le pointeur ne sort pas de l'appel");
    return true;
  }
  return false;
}

}  // namespace kiv::kv
