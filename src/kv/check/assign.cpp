// Assignment: whether the target can be assigned, the conversion of the value, frozen targets
// and writes through parameters, then the pointer store, the value store or the guard move.
#include "kv/check/checker.h"

namespace kiv::kv {

namespace {

bool isTarget(const Expr* e) { return is<Name>(e) || is<Select>(e) || is<Deref>(e) || is<Index>(e); }

// A slice or map held by value; a pointer to one does not count.
bool collection(const typ& t) { return (t.elem || t.key) && !t.ptr; }

}  // namespace

// Three stores end this method and exclude one another: a by-value guard going into a by-value
// guard target is moved, a pointer value has its bind tracked, and the remaining values take the
// value store.
void checker::assign(Assign* s) {
  Pos pos = s->Pos;
  Expr* target = s->Target;
  // The old flag is put back rather than cleared, since this assignment may be checked while
  // another target is being read.
  bool wasTarget = inTarget;
  inTarget = true;
  val tv = expr(target);
  inTarget = wasTarget;

  // A freeze stays in the tree around the value; the rules read its operand.
  Freezed* fz = as<Freezed>(s->X);
  bool frozen = fz != nullptr;
  Expr* X = fz ? fz->X : s->X;
  val v = expr(X);
  // Tested only once both sides are checked, so errors in the value are reported even when the
  // target is bad.
  if (!tv.ok || !v.ok) return;

  if (!tv.lvalue || !isTarget(target)) {
    if (is<Index>(target) && !tv.lvalue)
      error(pos, "chaîne immuable");
    else
      error(pos, "affectation impossible");
    return;
  }
  // The path is chased first, so a write through an alias of frozen storage is refused as well.
  if (std::optional<std::string> p = slotPath(target); p && frozenPath(chase(*p))) {
    error(pos, "freeze");
    return;
  }
  noteTargetWrite(target);

  // From here on X is the value as written, used for paths and roots, while cx is the converted
  // expression. The converted one goes back under the freeze node when there is one, so the freeze
  // survives in the tree.
  adapted a = adaptKeep(X, v, tv.t);
  Expr* cx = a.e;
  if (fz)
    fz->X = cx;
  else
    s->X = cx;
  val& cv = a.of(v);
  if (!cv.ok) return;
  // A conversion that only boxes keeps the place of the memory; an inserted address-of does not.
  if (v.life != 0 && (!cv.t.ptr || v.t.ptr)) {
    cv.life = v.life;
    cv.aref = v.aref;
  }
  if (v.pair || cv.pair) {
    error(pos, "or return attendu");
    return;
  }
  // Runs before the type test: once assignPort has dealt with the store, no mismatch is reported.
  if (assignPort(s, X, tv.t, cv)) return;
  if (!a.fits) {
    error(pos, "affectation : %s, attendu %s", v.t.String(), tv.t.String());
    return;
  }
  // A guard cannot be stored by value through an index, but a pointer to a guard can.
  if (is<Index>(target) && isGuard(tv.t) && !tv.t.ptr) {
    error(pos, "la garde ne se copie pas");
    return;
  }
  Name* tn = as<Name>(target);
  std::string root = letStorageRoot(X);
  bool guardValue = isGuard(cv.t);
  bool owned = sharesMem(cv.t) || guardValue;
  // Freezing in a store follows the rules of a frozen declaration.
  if (frozen && owned) {
    // The destination is known by its plain name, else by its chased slot path, else it stays
    // empty.
    std::string dstKey = tn ? tn->Name : "";
    if (!tn)
      if (std::optional<std::string> p = slotPath(target)) dstKey = chase(*p);
    if (freezeRefused(pos, root, dstKey)) return;
  }
  // A loop body runs again after the store: storage rooted before the loop may not become frozen
  // in it, since the statements before the store would then write frozen storage.
  if (owned && preLoop && (frozen || sourceFrozen(X) || callResultFrozen(X)))
    if (std::optional<std::string> r = rootName(target); r && loopProtected(*r)) {
      error(pos, "freeze");
      return;
    }

  if (dropsChan(tv.t)) {
    // What the target held is released before the store, while the target's facts still describe
    // the old value.
    if (releasesLinked(pos, target)) return;
    releaseTarget(target, pos);
  }
  // Must come before the target's binds are replaced below, since the write goes through the binds
  // as they stand now.
  markWrite(target, pos);

  bool guardMove = guardValue && !cv.t.ptr && isGuard(tv.t) && !tv.t.ptr;
  if (guardMove) {
    carryPorts(pos, target, X, tv.t);
    std::optional<std::string> src = guardPath(X);
    std::vector<useCarry> uses;
    if (src) {
      // Taken before moveLinked and consume change the source; replayed onto the target's paths
      // near the end of the move.
      uses = snapshotUses(*src, tv.t);
      if (std::optional<std::string> dst = slotPath(target)) retargetStruct(*dst, *src, tv.t);
    }
    std::string n = tn ? tn->Name : "";
    std::optional<portRef> pk = portKey(target);
    int depth = 0;
    if (auto d = declDepth->find(n); !n.empty() && d != declDepth->end())
      depth = d->second;
    else if (pk)
      depth = pk->depth;
    // The depth is that of the named target, else that of its port key, else 0. Without a port key
    // the target is treated as reached through a pointer.
    moveLinked(pos, X, depth, pk ? pk->viaPtr : true, n);
    std::optional<std::string> from = slotPath(X);
    if (((from && frozenUp(*from)) || frozen) && !n.empty()) setGuard(n, guardState::frozen);

    std::optional<moveTo> dest = moveDest(target);
    // consume receives only the expression, so the destination is passed to it through these
    // fields and restored afterwards. With no destination of its own, the move leaves an enclosing
    // one in force.
    bool hadDest = hasDest;
    int wasDepth = destDepth;
    std::string wasName = destName;
    if (dest) {
      hasDest = true;
      destDepth = dest->depth;
      destName = dest->path;
    }
    consume(cx);
    hasDest = hadDest;
    destDepth = wasDepth;
    destName = wasName;

    std::optional<std::string> tpath = guardPath(target);
    if (!tpath) tpath = ptrSlot(target);
    // The call yields an empty guard: the target is marked empty under its written and its chased
    // path, and the transfer of fields and storage below is skipped.
    if (tpath && callYieldEmpty(X)) {
      if (!tpath->empty()) setGuard(*tpath, guardState::empty);
      std::string c = chase(*tpath);
      if (c != *tpath && !c.empty()) setGuard(c, guardState::empty);
      rememberChan(target, X);
      clearIncomingExpr(target);
      return;
    }
    if (tpath) {
      // Without a known source path nothing can be carried over, so the facts on each channel
      // field of the target are dropped instead.
      if (!src)
        eachChanField(*tpath, tv.t, [&](const std::string& f) { dropGuard(f); });
      else
        carryChanFields(*tpath, *src, tv.t);
      // Reopened under the written path and the chased one, because either may serve as the key
      // for the same slot.
      reopenSlot(*tpath);
      if (std::string c = chase(*tpath); c != *tpath) reopenSlot(c);
      if (std::optional<std::string> p = ptrSlot(target)) {
        reopenSlot(*p);
        if (std::string c = chase(*p); c != *p) reopenSlot(c);
      }
    }
    clearChanEmpty(target);
    clearIncomingExpr(target);
    noteReplaced(target, src ? *src : "", src.has_value(), tv.t);
    rememberChan(target, X);
    if (std::optional<std::string> gp = guardPath(target); src && gp && !gp->empty() && *gp != *src) {
      std::set<std::string> seen;
      publishFields(*gp, *src, seen, 0, tv.t);
    }
    if (tpath)
      for (const useCarry& u : uses) {
        // With target path g and sub-path .c, the keys written are g.c in both incoming maps.
        if (u.source.empty()) continue;
        (*incomingFrom)[*tpath + u.sub] = u.source;
        (*incoming)[*tpath + u.sub] = true;
      }
    if (!n.empty()) {
      takeStorage(n, root, true);
      if (guardAt(n) == guardState::frozen)
        if (auto id = storage->find(n); id != storage->end()) (*frozenStorage)[id->second] = true;
    } else if (tpath) {
      // A guard moved into a field or an element: that slot now holds its storage.
      std::string held = chase(*tpath);
      // The storage is read from root before root's entry is erased, so ownership passes to the
      // slot instead of being held twice.
      if (!root.empty()) {
        (*storage)[held] = storageOf(root);
        storage->erase(root);
      }
    }
    return;
  }

  if (cv.t.ptr) {
    holdPtr(pos, target, cx, cv);
    if (!v.local) noteValueSink(target, v);
    std::optional<std::string> slot = ptrSlot(target);
    if (!slot) slot = guardPath(target);
    if (slot) {
      std::string key = canonIndex(*slot);
      trackPtr(pos, key, cx, cv);
      bindRecvPtr(key, X);
      if (std::optional<std::string> src = slotPath(X)) {
        // The slot may also be known under a second key; facts about the pointee are then
        // published under both, so that a lookup by either finds them.
        std::string alt = notePtrFrom(key, *src);
        bool other = !alt.empty() && alt != key;
        publishPointee(key, *src, cv.t);
        if (other) publishPointee(alt, *src, cv.t);
        noteNilPointeeValue(key, *src, cv.t);
        if (other) noteNilPointeeValue(alt, *src, cv.t);
      }
      reseatListed(*slot, key);
    }
    clearIncomingExpr(target);
    storeMarks(target, X, frozen, owned);
    return;
  }

  // The value store.
  if (holdStruct(pos, target, X, v)) return;
  if (!v.local) {
    noteStructSink(target, X, v);
    noteValueSink(target, v);
  }
  // The two lives part here: a positive one belongs to an arena block and goes to keepArena, while
  // lifeOutlives goes to keepEscape.
  if (cv.life > 0 && refers(cv.t)) keepArena(pos, target, cv);
  if (cv.life == lifeOutlives && refers(cv.t)) keepEscape(pos, target, cv);
  if (cv.local && (collection(cv.t) || cv.t.iface)) {
    // An interface that stays in place marks the target's root as local. A named target is marked
    // itself, along with any frame pointers in its elements. Through any other target, leave
    // decides whether the store is refused.
    if (cv.t.iface && ifaceStays(target)) {
      if (std::optional<std::string> r = rootName(target)) (*locals)[*r] = true;
    } else if (tn) {
      (*locals)[tn->Name] = true;
      if (cv.frameElems) (*frameElems)[tn->Name] = true;
    } else if (leave(pos, cv)) {
      return;
    }
  }
  if (isStruct(v.t)) {
    if (std::optional<std::string> dst = slotPath(target)) {
      std::optional<std::string> src = slotPath(X);
      if (!src) src = valueCopyRootDepth(X, 0);
      if (src) {
        copyStructBinds(*dst, *src);
        retargetStruct(*dst, *src, tv.t);
        // Fields are published only between two different known paths, so s = s publishes nothing.
        if (!dst->empty() && !src->empty() && *dst != *src) {
          std::set<std::string> seen;
          publishFields(*dst, *src, seen, 0, tv.t);
        }
        noteCopiedZero(*dst, *src, tv.t);
        noteValueFrom(*dst, *src, tv.t);
        dropNilReseat(*dst, *src, tv.t);
      }
      noteFlow(*dst, X, tv.t);
    }
    carryPorts(pos, target, X, tv.t);
  }
  if (collection(v.t)) {
    std::set<std::string> seen;
    if (hasPortSeen(v.t, seen)) carryPorts(pos, target, X, tv.t);
  }
  if (tv.t.iface) noteIfaceHold(target, cx);
  // A named slice or map with elements may now share memory with its source, so its element
  // aliases and literal facts are set again from the converted value.
  if (tn && tv.t.elem && !tv.t.ptr) {
    aliasAggregate(tn->Name, cx, tv.t);
    bindLitElems(tn->Name, cx);
    bindLitZeros(tn->Name, cx);
    if (std::optional<std::string> gp = guardPath(cx); gp && gp->find("[]") != std::string::npos)
      noteValueFrom(tn->Name, *gp, tv.t);
  }
  storeMarks(target, X, frozen, owned);
}

}  // namespace kiv::kv
