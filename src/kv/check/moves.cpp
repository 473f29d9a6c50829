// Moves of guards, deferred uses, loop pins, and where an assignment's moved value goes.
#include "kv/check/checker.h"

namespace kiv::kv {

namespace {

// Tracks guards leaving the places that hold them, and reports a move from a place already vacant,
// still borrowed, needed by a deferred use or declared before the running loop. moveGuard opens a
// destination with withDest and calls consume, which ends in finishMove for a path or in
// markPointee for an unnamed dereference. Paths are compared in their chased form, so that two
// spellings of one slot meet. Deferred uses and pins keep the smallest block depth seen for a key,
// and the current destination decides whether a deferred use survives the move.
void keepSmaller(Map<std::string, int>& m, const std::string& k, int depth) {
  auto it = m.find(k);
  if (it == m.end() || depth < it->second) m[k] = depth;
}

// The dot keeps siblings apart: a.b is beneath a, but ab and a[] are not.
bool beneath(const std::string& k, const std::string& base) {
  return k == base || (k.size() > base.size() && startsWith(k, base) && k[base.size()] == '.');
}

const ptrBind* bindOf(const Ref<Map<std::string, ptrBind>>& binds, const std::string& path) {
  if (!binds) return nullptr;
  auto it = binds->find(path);
  return it == binds->end() ? nullptr : &it->second;
}

}  // namespace

// Only a name, a selection or a dereference of a guard type is a place, looked at through Freezed.
// A pointer to a guard does not count, nor does a call result.
bool checker::guardPlace(Expr* e) const {
  const Type* t = nullptr;
  if (const Name* n = as<Name>(e))
    t = n->Type;
  else if (const Select* s = as<Select>(e))
    t = s->Type;
  else if (const Deref* d = as<Deref>(e))
    t = d->Type;
  else if (const Freezed* f = as<Freezed>(e))
    return guardPlace(f->X);
  return t && !t->Ptr && typeIsGuard(t, *pkgStructs);
}

void checker::consume(Expr* e) {
  if (!guardPlace(e)) return;
  Deref* d = as<Deref>(e);
  if (!d) {
    finishMove(e);
    return;
  }
  d->Move = true;
  if (namedDeref(d)) {
    finishMove(d);
    return;
  }
  // No path names this pointee, so finishMove cannot record the move; the state is kept against
  // the pointer instead.
  releaseDeref(d, d->Pos);
  markPointee(d);
}

void checker::finishMove(Expr* e) {
  Pos at = exprPos(e);
  std::optional<std::string> path = guardPath(e);
  if (!path) {
    if (vacantChan(e)) error(at, "garde déplacée");
    markMoveExpr(e);
    return;
  }
  // Vacancy is tested before any state below is set, since the move itself would otherwise look
  // like an earlier one. After an error the states are still updated.
  if (vacantChan(e) || altVacant(*path)) error(at, "garde déplacée");
  std::string chased = chase(*path);
  if (borrowLive(chased) || deferDies(*path))
    error(at, "le pointeur ne sort pas");
  else
    transferDefer(*path, destName);
  if (!noteAltMoves(*path)) noteSlot(*path, true);
  noteIndexElem(*path, false);

  // A loop body runs again: what it moves out of a name declared before it would be gone on the
  // next run. A select arm protects the same names, though its flag says it does not repeat.
  std::string root = headOf(*path);
  // The value may come from a name other than the head of its path, so both are looked up in
  // preLoop.
  std::string exprRoot = valueRoot(e).value_or("");
  if (preLoop && (preLoop->count(root) || (!exprRoot.empty() && preLoop->count(exprRoot))))
    error(at, "garde déplacée");

  // The same slot may be known under three spellings, the plain slot, the path and its chased
  // form. Each is set, so that a later read finds the move whichever it uses.
  if (std::optional<std::string> plain = ptrSlot(e)) setGuard(*plain, guardState::moved);
  setGuard(*path, guardState::moved);
  if (chased != *path) setGuard(chased, guardState::moved);
  // Through a pointer a join left at several slots, each of them may have lost its guard.
  for (const std::string& t : mayTargets(*path))
    if (t != chased && guardAt(t) != guardState::moved) setGuard(t, guardState::maybeMoved);
  // The incoming record is dropped only once the states above are written.
  clearIncoming(*path);
  markMoveExpr(e);
}

void checker::markMoveExpr(Expr* e) {
  while (e) {
    switch (e->K) {
      case ExprKind::Name: e->as<Name>()->Move = true; return;
      case ExprKind::Select: e->as<Select>()->Move = true; return;
      case ExprKind::Deref: e->as<Deref>()->Move = true; return;
      case ExprKind::Freezed: e = e->as<Freezed>()->X; break;
      case ExprKind::Addr: e = e->as<Addr>()->X; break;
      default: return;
    }
  }
}

void checker::markPointee(Deref* d) {
  std::optional<std::string> p = ptrSlot(d->X);
  if (!p) return;
  std::string root = *p;
  if (const ptrBind* b = bindOf(ptrBinds, *p); b && !b->root.empty()) {
    const ptrBind bind = *b;
    // With a binding, the loop test at the end looks at the root it leads to; without one it looks
    // at the pointer slot itself.
    root = bind.root;
    // Without a usable slot the loss can only be put on the whole root. With p bound to a.c under
    // root a, a.c is marked and a is left alone.
    if (bind.slot.empty() || bind.chanBorrow) {
      setGuard(bind.root, guardState::moved);
    } else if (bind.slot != bind.root) {
      setGuard(bind.slot, guardState::moved);
      if (std::string c = chase(bind.slot); c != bind.slot) setGuard(c, guardState::moved);
    } else {
      setGuard(bind.root, guardState::moved);
    }
  }
  // The pointee key carries no stamp: it is read without the stamp rule.
  (*guardStates)[*p + "*"] = guardState::moved;
  if (preLoop && preLoop->count(root)) error(d->Pos, "garde déplacée");
}

// Reads the starred key that markPointee writes, so the pointer p and its pointee p* have separate
// states. A pointee lost on only some paths counts as moved too.
bool checker::pointeeMoved(Expr* e) const {
  std::optional<std::string> p = ptrSlot(e);
  if (!p || !guardStates) return false;
  auto it = guardStates->find(*p + "*");
  return it != guardStates->end() &&
         (it->second == guardState::moved || it->second == guardState::maybeMoved);
}

// False means the value is no guard held by value and nothing was done. True means it was dealt
// with, also when ptrLeave ended the matter early.
bool checker::moveGuard(Pos pos, Expr* e, const val& v) {
  if (!isGuard(v.t) || v.t.ptr) return false;
  if (ptrLeave(pos, v)) return true;
  noteRetEmpty(e);
  moveLinked(pos, e, 0, true, "");
  // Depth 0 is the outermost destination, so no deferred use at depth 0 or more dies. The empty
  // name keeps transferDefer from rekeying the record.
  withDest("", 0, [&] { consume(e); });
  // consume ignores what is not a place, so vacancy of such an expression is tested here; a place
  // would risk a second report.
  if (!guardPlace(e) && vacantChan(e)) error(exprPos(e), "garde déplacée");
  noteGuardReturn(e);
  noteFrozenReturn(e);
  noteReturn(e, v);
  return true;
}

int checker::tempGuardLife() { return placeLife("~" + std::to_string(lifeSeq + 1)); }

// The previous destination is put back after f, so calls can be nested.
void checker::withDest(const std::string& name, int depth, const std::function<void()>& f) {
  bool had = hasDest;
  int wasDepth = destDepth;
  std::string wasName = destName;
  hasDest = true;
  destDepth = depth;
  destName = name;
  f();
  hasDest = had;
  destDepth = wasDepth;
  destName = wasName;
}

// ---- Deferred uses ----

std::string checker::noteDefer(Expr* e) {
  if (Addr* a = as<Addr>(e)) e = a->X;
  std::optional<std::string> p = guardPath(e);
  if (!p) return "";
  std::string c = chase(*p);
  // An empty channel has nothing a deferred call could still need.
  if (c.empty() || guardAt(c) == guardState::empty) return "";
  // A slot deferred at depth 3 and again at depth 1 is kept at 1, the outer block, where the use
  // lasts longest.
  keepSmaller(*defers, c, blockDepth);
  return c;
}

std::optional<int> checker::deferMatch(const std::string& path) const {
  if (!defers || defers->empty()) return std::nullopt;
  std::string c = chase(path);
  std::optional<int> best;
  for (const auto& [k, depth] : *defers)
    if (beneath(chase(k), c) && (!best || depth < *best)) best = depth;
  return best;
}

bool checker::deferDies(const std::string& path) const {
  std::optional<int> d = deferMatch(path);
  // A use deferred at depth 1 outlives a destination at depth 2 and so dies, while a destination
  // at depth 1 or 0 lasts long enough. With no destination it always dies.
  return d && (!hasDest || destDepth > *d);
}

void checker::transferDefer(const std::string& path, const std::string& dest) {
  if (dest.empty() || defers->empty()) return;
  std::string c = chase(path);
  // Keys are collected first because the map is changed in the loop after. Moving a to x turns a
  // key chased to a.b into x.b, with its depth unchanged.
  std::vector<std::pair<std::string, std::string>> moved;  // recorded key, its chased form
  for (const auto& [k, depth] : *defers)
    if (std::string ck = chase(k); beneath(ck, c)) moved.emplace_back(k, ck);
  for (const auto& [k, ck] : moved) {
    int depth = defers->at(k);
    defers->erase(k);
    keepSmaller(*defers, dest + ck.substr(c.size()), depth);
  }
}

// Unlike deferDies, this ignores the destination: a deferred use pins the slot wherever the value
// would go.
bool checker::pinned(const std::string& path) const {
  return borrowLive(path) || deferMatch(path).has_value();
}

void checker::pinLoop(const std::string& path) {
  if (path.empty()) return;
  keepSmaller(*pins, chase(path), blockDepth);
}

// ---- Destinations ----

std::optional<int> checker::destOf(Expr* e) const {
  std::optional<std::string> root = rootName(e);
  if (!root) return std::nullopt;
  auto d = declDepth->find(*root);
  if (d == declDepth->end()) return std::nullopt;
  return d->second;
}

std::optional<checker::moveTo> checker::moveDest(Expr* target) {
  if (Deref* d = as<Deref>(target)) {
    std::optional<std::string> s = ptrSlot(d->X);
    const ptrBind* b = s ? bindOf(ptrBinds, *s) : nullptr;
    // Storing through a bound pointer lands in the slot it points at, so the depth is that of the
    // variable owning that slot, not of the pointer. A pointer bound to itself falls through to
    // the plain lookup.
    if (b && !b->chanBorrow && !b->slot.empty() && b->slot != *s) {
      std::string slot = chase(b->slot);
      auto dd = declDepth->find(headOf(slot));
      if (dd == declDepth->end()) return std::nullopt;
      return moveTo{dd->second, slot};
    }
  }
  std::optional<std::string> plain = ptrSlot(target);
  if (!plain || plain->empty()) return std::nullopt;
  std::optional<int> depth = destOf(target);
  if (!depth) return std::nullopt;
  return moveTo{*depth, *plain};
}

}  // namespace kiv::kv
