// Pointer binds: what each pointer path points at, copies of binds, the rule against writing
// one variable through two pointers, and the place an implicit address designates.
#include "kv/check/checker.h"
#include "kv/check/exprpaths.h"

namespace kiv::kv {

namespace {

// Calls are followed through nine levels of callee summaries at most.
constexpr int callLevels = 8;

// A place reached from its root through by-value fields only: the root's own storage.
bool ownStorage(const Expr* e) {
  // With by-value fields a.b.c holds; one field crossed through a pointer, or an index anywhere on
  // the way, makes the answer false.
  while (is<Select>(e)) {
    const Select* s = e->as<Select>();
    if (s->Ptr) return false;
    e = s->X;
  }
  return is<Name>(e);
}

}  // namespace

// Refuses a new address of root when root was already written through a pointer and another path
// still points at it. After p = &x and *p = 1, q = &x is an error, while p = &x again is not,
// because p is the path being replaced. The new bind is recorded in both cases.
void checker::noteAddr(const std::string& dst, const std::string& root, const std::string& slot, Pos pos,
                       const val& v) {
  if (root.empty() || !ptrBinds) return;
  bool written = false;
  std::set<int> ids;
  for (const auto& [k, b] : *ptrBinds) {
    if (b.root != root) continue;
    written = written || b.wrote;
    if (k != dst) ids.insert(b.id);
  }
  if (written && !ids.empty()) error(pos, "pointeur mutable");
  ptrBind b;
  b.root = root;
  // Each address taken draws a new id, and copies of the bind keep it. markWrite relies on this to
  // tell copies of one pointer from separate addresses.
  b.id = ++bindSeq;
  b.depth = blockDepth;
  b.life = v.life;
  b.aref = v.aref;
  b.stack = v.local && v.life == 0;
  b.slot = slot;
  (*ptrBinds)[dst] = b;
}

void checker::copyBind(const std::string& dst, Expr* src) {
  if (!ptrBinds) return;
  std::optional<std::string> from = ptrSlot(src);
  if (!from) from = guardPath(src);
  if (!from) {
    // With no path for the source, the old bind must go, or dst would still seem to point at its
    // former root.
    ptrBinds->erase(dst);
    return;
  }
  if (auto it = ptrBinds->find(*from); it != ptrBinds->end()) {
    ptrBind b = it->second;
    // The copy keeps root, id and write mark, but belongs to the block where it is made.
    b.depth = blockDepth;
    (*ptrBinds)[dst] = b;
    return;
  }
  std::string chased = chase(*from);
  ptrBind b;
  b.depth = blockDepth;
  auto rooted = [&](const std::string& slot) {
    b.slot = slot;
    b.root = splitHead(slot).first;
  };
  auto canon = [&](const std::string& p) -> std::optional<std::string> {
    if (std::optional<indexRef> r = indexSlot(p)) return r->slot;
    return std::nullopt;
  };
  // The source has no bind, so one is derived from its path. A pointer parameter at the head wins,
  // then an indexed slot of the chased path, then one of the original path, then index paths kept
  // as they are. If none applies, dst loses its bind.
  if (std::string head = splitSlot(chased).first; pointerParam(head)) {
    b.root = head;
    b.slot = chased;
  } else if (std::optional<std::string> c = canon(chased)) {
    rooted(*c);
  } else if (std::optional<std::string> c2 = *from != chased ? canon(*from) : std::nullopt) {
    rooted(*c2);
  } else if (keepIndexPath(chased)) {
    rooted(chased);
  } else if (*from != chased && keepIndexPath(*from)) {
    rooted(*from);
  } else {
    ptrBinds->erase(dst);
    return;
  }
  (*ptrBinds)[dst] = b;
}

void checker::copyStructBinds(const std::string& dst, const std::string& src) {
  if (!ptrBinds || dst.empty() || src.empty() || dst == src) return;
  // Gathered apart and written back later, because the erasing below could remove entries still to
  // be copied when dst lies under src, as with s.next = s.
  Map<std::string, ptrBind> got;
  // A bind whose slot is src itself is left out. For the fields, copying a to b turns the key a.p
  // into b.p.
  if (auto it = ptrBinds->find(src); it != ptrBinds->end() && it->second.slot != src) got[dst] = it->second;
  for (const auto& [k, b] : *ptrBinds)
    if (startsWith(k, src + ".")) got[dst + k.substr(src.size())] = b;
  std::optional<ptrBind> elem;
  // When dst is an element path, a bind of its own that already points at an element slot is set
  // aside and put back last, over whatever the copy brought.
  if (dst.size() >= 2 && dst.compare(dst.size() - 2, 2, "[]") == 0)
    if (auto it = ptrBinds->find(dst);
        it != ptrBinds->end() && it->second.slot.find("[]") != std::string::npos)
      elem = it->second;
  // The dot in the test matters: clearing b removes b and b.p, but not bc.
  for (auto it = ptrBinds->begin(); it != ptrBinds->end();)
    it = it->first == dst || startsWith(it->first, dst + ".") ? ptrBinds->erase(it) : std::next(it);
  for (const auto& [k, b] : got) (*ptrBinds)[k] = b;
  if (elem) (*ptrBinds)[dst] = *elem;
}

void checker::bindRecvPtr(const std::string& dst, Expr* e) {
  if (dst.empty() || !ptrBinds || !curFn || !curFn->Recv) return;
  // Only fills a gap: a bind that already names a slot is kept, so this has to run after trackPtr,
  // as it does in assign.
  if (auto it = ptrBinds->find(dst); it != ptrBinds->end() && !it->second.slot.empty()) return;
  const std::string& me = curFn->Recv->Name;
  std::string slot;
  if (recvOnly(e))
    slot = me;
  else if (std::optional<std::string> p = recvField(e))
    slot = me + "." + *p;
  else
    return;
  ptrBind b;
  b.root = me;
  b.slot = slot;
  b.depth = blockDepth;
  (*ptrBinds)[dst] = b;
}

void checker::trackPtr(Pos pos, const std::string& dst, Expr* e, const val& v) {
  if (Addr* a = as<Addr>(e)) {
    // A place without a slot path is recorded with an empty slot, which aliasParamLife later takes
    // as no answer.
    noteAddr(dst, rootName(e).value_or(""), ptrSlot(a->X).value_or(""), pos, v);
    return;
  }
  // For a value that comes out of a call, the bind is made from the expression the call hands
  // back; without one, e is copied as it stands.
  Expr* found = returnedSrc(e);
  if (!found) {
    copyBind(dst, e);
    return;
  }
  if (Addr* a = as<Addr>(found)) {
    noteAddr(dst, rootName(found).value_or(""), ptrSlot(a->X).value_or(""), pos, v);
    return;
  }
  if (noteReturnedAddr(dst, e, found, pos, v)) return;
  if (Select* s = as<Select>(found); s && inlineFieldAddr(s, v.t))
    if (std::optional<std::string> p = guardPath(found)) {
      noteAddr(dst, rootName(found).value_or(""), *p, pos, v);
      return;
    }
  copyBind(dst, found);
}

// Holds only when the call was given &x and hands back that same name x; the bind is then made as
// if &x had been assigned directly.
bool checker::noteReturnedAddr(const std::string& dst, Expr* call, Expr* found, Pos pos, const val& v) {
  Name* n = as<Name>(found);
  Addr* a = as<Addr>(returnedArg(call));
  if (!n || !a || !is<Name>(a->X) || a->X->as<Name>()->Name != n->Name) return false;
  std::optional<std::string> p = ptrSlot(a->X);
  if (!p) return false;
  noteAddr(dst, n->Name, *p, pos, v);
  return true;
}

bool checker::inlineFieldAddr(Select* s, const typ& t) const {
  if (!s || !t.ptr) return false;
  std::optional<typ> vt = valueType(s);
  if (!vt || vt->ptr) return false;
  // The pointer mark is cleared on a copy: for t = *T the field must hold a T by value, so that
  // yielding it as a pointer means its address.
  typ pointee = t;
  pointee.ptr = false;
  return same(*vt, pointee);
}

// Reads ptrBinds without testing it, so the caller must, as markWrite does. Only p.x through a
// pointer name p, and dereferences, give a root.
std::optional<std::string> checker::writeRoot(Expr* target) const {
  auto rootOf = [&](const std::string& key) -> std::optional<std::string> {
    auto it = ptrBinds->find(key);
    if (it == ptrBinds->end()) return std::nullopt;
    return it->second.root;
  };
  if (Select* s = as<Select>(target); s && s->Ptr && is<Name>(s->X)) return rootOf(s->X->as<Name>()->Name);
  if (Deref* d = as<Deref>(target)) {
    if (is<Name>(d->X))
      if (std::optional<std::string> r = rootOf(d->X->as<Name>()->Name)) return r;
    if (std::optional<std::string> p = ptrSlot(d->X)) return rootOf(*p);
  }
  return std::nullopt;
}

void checker::markWrite(Expr* target, Pos pos) {
  if (!ptrBinds) return;
  std::optional<std::string> r = writeRoot(target);
  if (!r || r->empty()) return;
  std::set<int> ids;
  for (const auto& [k, b] : *ptrBinds)
    if (b.root == *r) ids.insert(b.id);
  // Counts separate addresses, not paths. After p = &x and q = p both share one id and *p = 1
  // passes; after q = &x there are two ids and the write is refused.
  if (ids.size() > 1) {
    error(pos, "pointeur mutable");
    return;
  }
  // All binds on the root are marked, so taking its address for another path later fails in
  // noteAddr whichever pointer did the writing.
  for (auto& [k, b] : *ptrBinds)
    if (b.root == *r) b.wrote = true;
}

checker::lifeRef checker::bindEscape(const std::string& path) const {
  auto it = ptrBinds->find(path);
  // Storage of the frame gets no life here, even if its root is a pointer parameter's name.
  if (it == ptrBinds->end() || it->second.stack) return {};
  const ptrBind& b = it->second;
  if (b.life != 0) return {b.life, b.aref, true};
  if (pointerParam(b.root)) return {lifeOutlives, arefNone, true};
  return {};
}

std::optional<checker::pointee> checker::aliasParamLife(const std::string& name) const {
  auto it = ptrBinds->find(name);
  if (it == ptrBinds->end()) return std::nullopt;
  const ptrBind& b = it->second;
  // A path through an index, or a borrowed channel, says nothing sure about the parameter's own
  // life.
  if (b.slot.empty() || b.chanBorrow || b.slot.find('[') != std::string::npos) return std::nullopt;
  std::string head = splitSlot(b.slot).first;
  if (!pointerParam(head)) return std::nullopt;
  auto pl = places->find(head);
  if (pl == places->end() || pl->second.life == 0) return std::nullopt;
  return pointee{pl->second.life, pl->second.aref, false};
}

checker::pointee checker::pointAtFollow(Expr* e, int depth, const val& v) {
  // An index with a slot life settles the question at once; the root's place, if known, only
  // refines the arena reference.
  if (Index* ix = indexBase(e); ix && ix->Slot != 0) {
    pointee p{ix->Slot, v.aref, false};
    if (std::optional<std::string> r = rootName(ix->X))
      if (auto pl = places->find(*r); pl != places->end()) p.aref = pl->second.aref;
    return p;
  }
  std::optional<std::string> root = rootName(e);
  if (root && pointerParam(*root)) {
    auto pl = places->find(*root);
    if (pl != places->end() && pl->second.life != 0) return {pl->second.life, pl->second.aref, false};
  } else if (root && vars->count(*root)) {
    if (std::optional<pointee> a = aliasParamLife(*root)) return *a;
    // Storage the frame owns for certain: the root held by value, no pointer crossed; or a
    // local pointer bound to the frame's own storage.
    if (!vars->at(*root).ptr && ownStorage(e)) return {0, arefNone, true};
    if (auto b = ptrBinds->find(*root); b != ptrBinds->end() && b->second.stack) return {0, arefNone, true};
  }
  // The callee is asked before the life and local flag of v, which serve only as the fallback.
  if (std::optional<pointee> c = pointAtCall(e, depth, v)) return *c;
  if (v.life != 0) return {v.life, v.aref, false};
  if (v.local) return {0, arefNone, true};
  return {0, arefNone, false};
}

std::optional<checker::pointee> checker::pointAtCall(Expr* e, int depth, const val& v) {
  // pointAtFollow and pointAtCall call each other, so this bound is what ends a chain of calls
  // that leads back to itself.
  if (depth > callLevels) return std::nullopt;
  Expr* x = is<Addr>(e) ? e->as<Addr>()->X : e;
  std::optional<addrChain> ab = addrBase(x);
  if (!ab) return std::nullopt;
  Expr* src = returnedSrc(ab->base);
  if (!src) return std::nullopt;
  // The fields read from the call's result are put back on its source before following it, so the
  // answer concerns the field and not the whole value.
  return pointAtFollow(fieldExpr(*pool, src, ab->fields), depth + 1, v);
}

}  // namespace kiv::kv
