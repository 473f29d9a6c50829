// Zero values: their empty channel fields and nil pointer fields, what copies carry of them,
// and the vacancy tests every channel operation asks.
#include "kv/check/checker.h"

namespace kiv::kv {

namespace {

// Moved and maybeMoved count along with empty, so a state that is only possibly gone is already
// vacant here. vacantChan and clearChanEmpty compare with empty alone instead.
bool vacantState(guardState s) {
  return s == guardState::moved || s == guardState::maybeMoved || s == guardState::empty;
}

// A plain value type: no pointer, element or key.
bool plainValue(const typ& t) { return !t.ptr && !t.elem && !t.key; }

// The structures a field walk is inside, innermost first: the walk stops at one it is already in.
struct openStruct {
  // Points at the key in the structure map, so the map must not lose that entry during the walk.
  const std::string* name;
  // Links to the entry in the calling frame, null at the outermost structure; the chain lives on
  // the stack and needs no freeing.
  const openStruct* up;
};

bool inside(const openStruct* o, const std::string& name) {
  for (; o; o = o->up)
    if (*o->name == name) return true;
  return false;
}

// A field type the walk may enter: a structure held by value. No structure bears a reserved
// name, so most fields, ints, need neither a path nor a lookup.
bool entered(const Type* t) {
  return !t->Ptr && !t->Elem && !t->Key && !t->Iface && mayNameStruct(t) && t->Name != "chan";
}

// Goes depth first and hands fn the full path of each channel held by value: from path "b", a
// structure field In with a channel C gives "b.In.C". Pointer fields are passed over, since what
// they point at is not part of the value.
void chanFieldsIn(const StructMap& structs, const std::string& path, const std::string& name,
                  const openStruct* up, const std::function<void(const std::string&)>& fn) {
  auto st = structs.find(name);
  // Only structures still open stop the walk, not those already finished, so two sibling fields of
  // one type are both walked. An unknown name ends it quietly.
  if (st == structs.end() || inside(up, name)) return;
  openStruct here{&st->first, up};
  for (const Field& f : st->second->Fields) {
    if (!f.Type || f.Type->Ptr) continue;
    bool chan = chanValue(f.Type);
    if (!chan && !entered(f.Type)) continue;
    std::string fp = path + "." + f.Name;
    if (chan)
      fn(fp);
    else
      chanFieldsIn(structs, fp, f.Type->Name, &here, fn);
  }
}

}  // namespace

// ---- Channel fields ----

void checker::eachChanField(const std::string& path, const typ& t,
                            const std::function<void(const std::string&)>& fn) {
  // A channel has no channel fields of its own, so a caller must deal with the path itself
  // separately.
  if (t.ptr || t.elem || t.key || t.iface || t.name.empty() || nameIs(t.name, "chan")) return;
  chanFieldsIn(*pkgStructs, path, t.name, nullptr, fn);
}

void checker::noteLocalZero(const std::string& path) {
  if (!path.empty()) (*zeroed)[path] = true;
}

bool checker::isLocalZero(const std::string& path) const {
  if (path.empty() || !zeroed) return false;
  auto it = zeroed->find(path);
  return it != zeroed->end() && it->second;
}

// Leaves two records: the zero mark on the name, which the nil pointer tests read, and an empty
// state on each channel field, which the vacancy tests read.
void checker::markChanEmpty(const std::string& name, const typ& t) {
  noteLocalZero(name);
  eachChanField(name, t, [&](const std::string& f) { setGuard(f, guardState::empty); });
}

// ---- Copies ----

bool checker::wholeLocalZero(const std::string& path) const {
  auto [head, rest] = splitSlot(path);
  return rest.empty() && isLocalZero(head);
}

void checker::noteCopiedZero(const std::string& dst, const std::string& src, const typ& t) {
  // Zero marks are looked up by the head of a path, so only a plain variable is recorded: "b" is,
  // "b.next" and "b[0]" are not.
  if (dst.empty() || dst.find_first_of(".[") != std::string::npos) return;
  if (wholeLocalZero(src) || valueCarriesNil(src, t)) noteLocalZero(dst);
}

// Walks src against itself, since only the source side matters. One nil or empty pointer field is
// enough; after it the walk goes on, but without further tests.
bool checker::valueCarriesNil(const std::string& src, const typ& t) {
  if (src.empty()) return false;
  bool found = false;
  std::set<std::string> visited;
  eachPtrField(
      src, src, visited,
      [&](const std::string&, const std::string& s) { found = found || nilFieldSrc(s) || ptrMarkedEmpty(s); },
      t);
  return found;
}

// Without this, an old record on the destination would make fieldReseated answer true, and
// walkPtrFields would no longer see the copied nil pointer as nil.
void checker::dropNilReseat(const std::string& dst, const std::string& src, const typ& t) {
  if (!wholeLocalZero(src)) return;
  std::set<std::string> visited;
  eachPtrField(
      dst, src, visited,
      [&](const std::string& d, const std::string& s) {
        if (nilFieldSrc(s)) dropReseat(d);
      },
      t);
}

void checker::dropReseat(const std::string& path) {
  if (path.empty()) return;
  // The added dot keeps to whole names: dropping "a.p" takes "a.p.q" with it but leaves "a.pq".
  auto gone = [&](const std::string& k) { return k == path || startsWith(k, path + "."); };
  std::erase_if(*reseats, [&](const auto& e) { return gone(e.first); });
  std::erase_if(*ptrSrcs, [&](const auto& e) { return gone(e.first); });
}

void checker::carryChanFields(const std::string& dst, const std::string& src, const typ& t) {
  // Carrying a path onto itself would turn its moved fields into empty ones.
  if (dst.empty() || src.empty() || dst == src) return;
  eachChanField(dst, t, [&](const std::string& f) {
    // Swaps the prefix: with dst "b" and src "a.in", the field "b.x.c" is read from "a.in.x.c".
    std::string sf = src + f.substr(dst.size());
    guardState s = guardAt(sf);
    if (s == guardState::live)
      if (std::string c = chase(sf); c != sf) s = guardAt(c);
    // A source field that is moved, or may be, arrives as empty. Otherwise the destination's
    // earlier state is dropped, so that nothing stale outlives the copy.
    if (vacantState(s))
      setGuard(f, guardState::empty);
    else
      dropGuard(f);
  });
}

// Clears only the empty state, on the path and on what it chases to; moved and maybeMoved stay.
void checker::clearChanEmpty(Expr* e) {
  std::optional<std::string> p = guardPath(e);
  if (!p || !guardStates) return;
  if (guardAt(*p) == guardState::empty) dropGuard(*p);
  if (std::string c = chase(*p); c != *p && guardAt(c) == guardState::empty) dropGuard(c);
}

// ---- Vacancy ----

bool checker::vacantChan(Expr* e) {
  if (Addr* a = as<Addr>(e)) e = a->X;
  // Asked before the path, so that an expression without one can still be found empty.
  if (callYieldEmpty(e)) return true;
  std::optional<std::string> p = guardPath(e);
  if (!p || !guardStates) return false;
  if (guardAt(*p) == guardState::empty) return true;
  std::string c = chase(*p);
  if (c != *p && guardAt(c) == guardState::empty) return true;
  for (const std::string& t : mayTargets(*p))
    if (guardAt(t) == guardState::empty) return true;
  // A never-assigned pointer field of a zero value points at no channel at all.
  return nilHopChased(*p, c) || nilFieldSrc(*p);
}

// Counts moved and maybeMoved too, unlike vacantChan, but does not ask about nil pointer fields.
// One vacant possible target is enough.
bool checker::slotVacant(const std::string& path) const {
  if (path.empty() || !guardStates) return false;
  if (vacantState(guardAt(path))) return true;
  std::string c = chase(path);
  if (c != path && vacantState(guardAt(c))) return true;
  for (const std::string& t : mayTargets(path))
    if (vacantState(guardAt(t))) return true;
  return false;
}

bool checker::fieldDead(const std::string& path) const {
  if (vacantState(guardAt(path))) return true;
  std::string c = chase(path);
  // Reuses the path already chased, which is why nilHopChased takes it as an argument.
  if (nilHopChased(path, c)) return true;
  if (c != path && vacantState(guardAt(c))) return true;
  for (const std::string& t : mayTargets(path))
    if (vacantState(guardAt(t))) return true;
  return false;
}

bool checker::chanFieldDead(Expr* e, const typ& t) {
  std::optional<std::string> p = guardPath(e);
  if (!p) return false;
  bool dead = false;
  // The fields are listed under the chased path, so an alias is judged by the fields of what it
  // stands for.
  eachChanField(chase(*p), t, [&](const std::string& f) {
    if (!dead && fieldDead(f)) dead = true;
  });
  return dead;
}

// nilHopChased gives up on these names, so a path through a receiver or parameter is not reported
// there as a nil hop.
bool checker::callerOwned(const std::string& head) const {
  if (!curFn) return false;
  if (curFn->Recv && curFn->Recv->Name == head) return true;
  for (const Param& p : curFn->Params)
    if (p.Name == head) return true;
  return false;
}

bool checker::ptrFieldBound(const std::string& path) const {
  if (path.empty() || !ptrBinds) return false;
  auto it = ptrBinds->find(path);
  // A binding whose slot is empty counts as no binding.
  return it != ptrBinds->end() && !it->second.slot.empty();
}

bool checker::fieldReseated(const std::string& path) const {
  if (path.empty()) return false;
  if (ptrSrcs && ptrSrcs->count(path)) return true;
  if (!reseats) return false;
  auto it = reseats->find(path);
  // A count of zero is the same as no entry.
  return it != reseats->end() && it->second > 0;
}

// The walk over the fields a rest names, shared by the two nil tests: at the first pointer
// field, decide says whether it is a nil hop.
bool checker::walkPtrFields(const std::string& head, const std::string& rest, const typ& t,
                            bool lastDecides) const {
  if (rest.empty() || t.ptr || t.elem || t.key || t.iface || t.name.empty() || nameIs(t.name, "chan"))
    return false;
  std::string cur = head;
  typ at = t;
  size_t from = 0;
  // With head "a" and rest "in.next.ch", the first turn steps through the value field to "a.in",
  // and the second meets the pointer "a.in.next" and decides there; "ch" is never looked at.
  for (;;) {
    size_t dot = rest.find('.', from);
    bool last = dot == std::string::npos;
    std::string part = rest.substr(from, last ? std::string::npos : dot - from);
    if (part.empty() || at.ptr || at.elem || at.key || at.name.empty() || nameIs(at.name, "chan"))
      return false;
    auto st = pkgStructs->find(at.name);
    if (st == pkgStructs->end()) return false;
    const Field* field = nullptr;
    for (const Field& f : st->second->Fields)
      if (f.Name == part) {
        field = &f;
        break;
      }
    if (!field || !field->Type) return false;
    cur += "." + part;
    if (field->Type->Ptr) {
      // The pointer itself is no hop; only what lies behind it is.
      if (last && !lastDecides) return false;
      // With neither a binding nor a reseat on record, the pointer still has the nil of its zero
      // value.
      return !ptrFieldBound(cur) && !fieldReseated(cur);
    }
    if (last) return false;
    at = typOf(field->Type);
    from = dot + 1;
  }
}

// Needs something behind the pointer: "a.next" is no hop, "a.next.ch" can be one. unboundPtr
// accepts both.
bool checker::valueNilHop(const std::string& head, const std::string& rest, const typ& t) const {
  return walkPtrFields(head, rest, t, false);
}

bool checker::unboundPtr(const std::string& head, const std::string& rest, const typ& t) const {
  return walkPtrFields(head, rest, t, true);
}

bool checker::nilPtrHop(const std::string& path) const {
  if (path.empty() || !vars) return false;
  return nilHopChased(path, chase(path));
}

bool checker::nilHopChased(const std::string& path, const std::string& c) const {
  if (path.empty() || !vars) return false;
  // Elements are not followed: the walk knows fields by name only.
  if (c.empty() || c.find('[') != std::string::npos) return false;
  auto [head, rest] = splitSlot(c);
  if (rest.empty() || callerOwned(head)) return false;
  if (!isLocalZero(head)) return false;
  auto v = vars->find(head);
  // The head must hold its structure in place; for a pointer, slice or map the field walk would
  // not describe the variable itself.
  if (v == vars->end() || !plainValue(v->second)) return false;
  return valueNilHop(head, rest, v->second);
}

// Takes the path as written, without chasing it, and lets a final pointer field count, since here
// the pointer itself is the value asked about.
bool checker::nilFieldSrc(const std::string& path) const {
  if (path.empty() || !vars || path.find('[') != std::string::npos) return false;
  auto [head, rest] = splitSlot(path);
  if (rest.empty() || !isLocalZero(head)) return false;
  auto v = vars->find(head);
  if (v == vars->end() || !plainValue(v->second)) return false;
  return unboundPtr(head, rest, v->second);
}

bool checker::guardEmptyUnder(const std::string& path) const {
  if (!guardStates) return false;
  // The keys are ordered, so those that begin with path lie together and the scan ends at the
  // first that does not.
  for (auto it = guardStates->lower_bound(path); it != guardStates->end() && startsWith(it->first, path);
       ++it) {
    const std::string& k = it->first;
    // For "a.p", the key "a.pq" shares the prefix but is another field: it is skipped without
    // ending the scan, while "a.p" and "a.p.c" are tested.
    if (k.size() != path.size() && k[path.size()] != '.') continue;
    if (vacantState(guardAt(k))) return true;
  }
  return false;
}

bool checker::ptrMarkedEmpty(const std::string& path) const {
  if (path.empty() || !guardStates) return false;
  if (guardEmptyUnder(path)) return true;
  std::string c = chase(path);
  return c != path && guardEmptyUnder(c);
}

// ---- Guard fields ----

void checker::noteGuardField(Select* s, val& v, const typ& t) {
  // Only a guard held by value takes its life from the place it sits in; without a slot for that
  // place, v is left as it was.
  if (t.ptr || !isGuard(t)) return;
  std::optional<std::string> p = ptrSlot(s);
  if (!p) return;
  v.life = placeLife(*p);
  v.aref = arefNone;
  v.local = false;
}

}  // namespace kiv::kv
