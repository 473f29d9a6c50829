// Splits of control: if/else and loop bodies, with the copies of the flow maps taken before
// them and the joins that hold after them.
#include <algorithm>
#include <iterator>

#include "kv/check/checker.h"

namespace kiv::kv {

namespace {

template <class K, class V>
Ref<Map<K, V>> copyOf(const Ref<Map<K, V>>& m) {
  return m ? std::make_shared<Map<K, V>>(*m) : fresh<Map<K, V>>();
}

// The copies a split keeps of the state before it stay null while there is nothing to copy:
// most maps of a body hold nothing at most splits. A null copy reads as empty, and is made a
// map only where it is handed back to the live state.
template <class K, class V>
Ref<Map<K, V>> copyOrNull(const Ref<Map<K, V>>& m) {
  return m && !m->empty() ? std::make_shared<Map<K, V>>(*m) : nullptr;
}

// What m holds, an empty map when it is null.
template <class M>
const M& readOf(const Ref<M>& m) {
  static const M none;
  return m ? *m : none;
}

template <class K>
Ref<Map<K, bool>> trueOnly(const Ref<Map<K, bool>>& m) {
  Ref<Map<K, bool>> out;
  if (m)
    for (const auto& [k, on] : *m)
      if (on) {
        if (!out) out = fresh<Map<K, bool>>();
        out->emplace_hint(out->end(), k, true);
      }
  return out;
}

Ref<Map<std::string, std::string>> nonEmpty(const Ref<Map<std::string, std::string>>& m) {
  Ref<Map<std::string, std::string>> out;
  if (m)
    for (const auto& [k, v] : *m)
      if (!v.empty()) {
        if (!out) out = fresh<Map<std::string, std::string>>();
        out->emplace_hint(out->end(), k, v);
      }
  return out;
}

}  // namespace

// The flow maps that a split of control copies, each copied by its own rule.
struct flowCopy {
  Ref<GuardMap> guardStates;
  Ref<Map<std::string, int>> defers;
  Ref<Map<std::string, bool>> incoming;
  Ref<Map<std::string, bool>> replaced;
  Ref<Map<std::string, std::string>> incomingFrom;
  Ref<Map<std::string, ptrSrc>> ptrSrcs;
  Ref<Map<std::string, std::vector<chanOrigin>>> origins;
  Ref<Map<std::string, ifaceHold>> ifaceHolds;
  Ref<Map<std::string, int>> reseats;
  Ref<Map<std::string, int>> guardStamps;
  Ref<Map<std::string, ptrBind>> ptrBinds;  // absent stays absent
  Ref<Map<std::string, mayBind>> mayBinds;
  Ref<Map<std::string, std::string>> owners;  // absent when empty
  Ref<Map<int, bool>> frozenStorage;
  Ref<Map<std::string, int>> storage;
};

namespace {

Ref<Map<std::string, ptrBind>> bindsCopy(const Ref<Map<std::string, ptrBind>>& m) {
  return m ? std::make_shared<Map<std::string, ptrBind>>(*m) : nullptr;
}

// The map itself, or null when it holds nothing.
template <class M>
Ref<M> orNull(const Ref<M>& m) {
  return m && !m->empty() ? m : nullptr;
}

template <class T>
Ref<T> shared(const Ref<T>& m) {
  return m ? m : fresh<T>();
}

// A map that may serve as a new empty one: the live map itself when it is empty and nothing
// else holds it, which spares making one and releasing the other.
template <class M>
Ref<M> emptied(const Ref<M>& live) {
  return live && live.use_count() == 1 && live->empty() ? live : fresh<M>();
}

// The live map becomes m, or an empty map where m is null.
template <class M>
void handBack(Ref<M>& live, const Ref<M>& m) {
  live = m ? m : emptied(live);
}

// The live map becomes a copy of m, or an empty map where m is null.
template <class M>
void copyBack(Ref<M>& live, const Ref<M>& m) {
  live = m ? std::make_shared<M>(*m) : emptied(live);
}

// The maps a split starts from or joins. For a branch that has ended, every map the split
// copies plainly is handed over instead, since the branch's own maps are all replaced before
// anything writes to them again; an empty one is left as null, which reads as empty, so that
// the live state may go on with it. A loop joins no storage: it leaves those two out.
flowCopy take(const checker& c, bool ended = false, bool storage = true) {
  auto keep = [ended](const auto& m) { return ended ? orNull(m) : copyOrNull(m); };
  // Made in place: the record is returned without a move of each of its maps.
  return flowCopy{
      .guardStates = keep(c.guardStates),
      .defers = keep(c.defers),
      .incoming = trueOnly(c.incoming),
      .replaced = trueOnly(c.replaced),
      .incomingFrom = nonEmpty(c.incomingFrom),
      .ptrSrcs = keep(c.ptrSrcs),
      .origins = keep(c.origins),
      .ifaceHolds = keep(c.ifaceHolds),
      .reseats = keep(c.reseats),
      .guardStamps = keep(c.guardStamps),
      .ptrBinds = ended ? c.ptrBinds : bindsCopy(c.ptrBinds),
      .mayBinds = keep(c.mayBinds),
      .owners = keep(c.owners),
      .frozenStorage = storage ? keep(c.frozenStorage) : nullptr,
      .storage = storage ? keep(c.storage) : nullptr,
  };
}

// Every map but guard states, frozen storage and storage goes back to a new copy of p, so
// that p stays as it was; the maps of p that no join after the else branch reads are handed
// over instead.
void putBack(checker& c, const flowCopy& p) {
  handBack(c.defers, p.defers);
  handBack(c.incoming, p.incoming);
  copyBack(c.replaced, p.replaced);
  handBack(c.incomingFrom, p.incomingFrom);
  copyBack(c.ptrSrcs, p.ptrSrcs);
  handBack(c.origins, p.origins);
  handBack(c.ifaceHolds, p.ifaceHolds);
  copyBack(c.reseats, p.reseats);
  handBack(c.guardStamps, p.guardStamps);
  c.ptrBinds = bindsCopy(p.ptrBinds);
  handBack(c.mayBinds, p.mayBinds);
  c.owners = orNull(p.owners);
}

template <class M>
Ref<M> made(M m) {
  return std::make_shared<M>(std::move(m));
}

// The live map becomes m: filled in place when nothing else holds it, which spares a new map
// and the release of the old one, else a new one, so that a copy held elsewhere stays intact.
template <class M>
void install(Ref<M>& live, M m) {
  if (live && live.use_count() == 1)
    *live = std::move(m);
  else
    live = made(std::move(m));
}

// The operation log is not copied at a split: both sides share the entries before it and each
// keeps only what it adds, so an if costs what its sides log, not the length of the log.
struct logMark {
  Ref<std::vector<ChanOp>> log;
  size_t n = 0;
};

// What one side of a split logged: the entries it added, or its whole log when it installed
// another one.
struct logSide {
  bool whole = false;
  std::vector<ChanOp> ops;
};

logMark markLog(const checker& c) { return {c.chanOps, c.chanOps ? c.chanOps->size() : 0}; }

// Takes the side's entries and leaves the log as it was at the mark.
logSide takeSide(checker& c, const logMark& m) {
  logSide s;
  if (c.chanOps && c.chanOps == m.log && c.chanOps->size() >= m.n) {
    s.ops.assign(c.chanOps->begin() + static_cast<std::ptrdiff_t>(m.n), c.chanOps->end());
  } else {
    s.whole = true;
    if (c.chanOps) s.ops = *c.chanOps;
  }
  if (m.log) {
    c.logCut(m.log, m.n);
    c.chanOps = m.log;
  } else {
    c.chanOps = fresh<std::vector<ChanOp>>();
  }
  return s;
}

bool anyRepoint(const std::vector<ChanOp>& ops) {
  return std::any_of(ops.begin(), ops.end(), [](const ChanOp& op) { return op.Kind == ChanOp::Retarget; });
}

std::vector<ChanOp> wholeOf(const logMark& m, logSide s) {
  if (s.whole) return std::move(s.ops);
  std::vector<ChanOp> out;
  if (m.log) out.assign(m.log->begin(), m.log->begin() + static_cast<std::ptrdiff_t>(m.n));
  out.insert(out.end(), std::make_move_iterator(s.ops.begin()), std::make_move_iterator(s.ops.end()));
  return out;
}

// joinOps of the two sides' whole logs. Without re-points moves pair in order, so the shared
// entries pair with themselves and only the tails are joined, onto the shared log itself.
void joinLogs(checker& c, const logMark& m, logSide a, logSide b) {
  if (m.log && !a.whole && !b.whole && !anyRepoint(a.ops) && !anyRepoint(b.ops) &&
      !c.repointBefore(m.log, m.n)) {
    std::vector<ChanOp> tail = joinOps(a.ops, b.ops);
    c.logCut(m.log, m.n);
    m.log->insert(m.log->end(), std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));
    c.chanOps = m.log;
    return;
  }
  // The join may change shared entries: a log of its own keeps the mark of an enclosing split.
  c.chanOps = made(joinOps(wholeOf(m, std::move(a)), wholeOf(m, std::move(b))));
}

}  // namespace

bool checker::cond(IfStmt* s) {
  val v = expr(s->Cond);
  if (v.ok) {
    if (v.pair)
      error(s->Pos, "or return attendu");
    else if (!isBool(v.t))
      error(s->Pos, "if attend un booléen");
  }

  // A constant condition has one live branch: the other is pruned and nothing is joined.
  if (const BoolLit* lit = as<BoolLit>(s->Cond); lit && v.ok) {
    if (lit->Val) {
      auto [then, term] = blockStmts(s->Then, true);
      s->Then = std::move(then);
      if (!s->Else.empty()) {
        warn(stmtPos(s->Else[0]), "code non exécuté");
        s->Else.clear();
      }
      return term;
    }
    if (!s->Then.empty()) {
      warn(stmtPos(s->Then[0]), "code non exécuté");
      s->Then.clear();
    }
    if (s->Else.empty()) return false;
    auto [els, term] = blockStmts(s->Else, true);
    s->Else = std::move(els);
    return term;
  }

  flowCopy p = take(*this);
  logMark pLog = markLog(*this);
  auto [then, tThen] = blockStmts(s->Then, true);
  s->Then = std::move(then);
  flowCopy a = take(*this, true);
  logSide aLog = takeSide(*this, pLog);

  // The else branch starts from the state before the if.
  handBack(guardStates, p.guardStates);

  if (!s->Else.empty()) {
    putBack(*this, p);
    copyBack(frozenStorage, p.frozenStorage);
    copyBack(storage, p.storage);
    auto [els, tElse] = blockStmts(s->Else, true);
    s->Else = std::move(els);
    // The else branch has ended too. Its pointer sources are read again once the join has
    // replaced them; its other maps are read before their own join, each joined in place.
    Ref<Map<std::string, ptrSrc>> bSrcs = shared(ptrSrcs);

    if (tThen)
      guardStates = shared(guardStates);
    else if (tElse)
      guardStates = shared(a.guardStates);
    else
      install(guardStates, joinGuard(readOf(a.guardStates), readOf(guardStates)));
    install(defers, joinDeferred(readOf(a.defers), *defers));
    install(incoming, joinIncoming(readOf(a.incoming), *incoming));
    install(incomingFrom, joinOrigin(readOf(a.incomingFrom), *incomingFrom));
    install(replaced, joinReplaced(readOf(p.replaced), readOf(a.replaced), *replaced));
    install(ptrSrcs, joinPtr(readOf(p.ptrSrcs), readOf(a.ptrSrcs), *bSrcs));
    install(origins, joinChanFrom({a.origins.get(), origins.get()}));
    install(ifaceHolds, joinIfaceHold({a.ifaceHolds.get(), ifaceHolds.get()}));
    joinLogs(*this, pLog, std::move(aLog), takeSide(*this, pLog));
    install(reseats, joinReseat(readOf(p.reseats), readOf(a.reseats), *reseats));
    install(guardStamps, joinStamps(*guardStates, readOf(a.guardStamps), readOf(guardStamps)));
    Ref<Map<std::string, ptrBind>> bBinds = ptrBinds;
    ptrBinds = joinBinds(p.ptrBinds, a.ptrBinds, bBinds);
    install(mayBinds, joinMayBinds({{a.ptrBinds.get(), a.mayBinds.get()}, {bBinds.get(), mayBinds.get()}},
                                   ptrBinds.get()));
    owners = joinPort(a.owners, owners);
    keepJoinRetargets(readOf(p.ptrSrcs), readOf(a.ptrSrcs), *bSrcs);
    // A branch that terminates leaves nothing for what follows the if.
    if (tThen && tElse) {
      frozenStorage = copyOf(p.frozenStorage);
      storage = copyOf(p.storage);
    } else if (tThen) {
      frozenStorage = shared(frozenStorage);
      storage = shared(storage);
    } else if (tElse) {
      copyBack(frozenStorage, a.frozenStorage);
      copyBack(storage, a.storage);
    } else {
      install(frozenStorage, joinFrozenSt(readOf(a.frozenStorage), readOf(frozenStorage)));
      install(storage, joinStor(readOf(a.storage), readOf(storage)));
    }
    return tThen && tElse;
  }

  // Without else the missing branch is the state before the if; every map is replaced below.
  GuardMap joined = joinGuard(readOf(p.guardStates), readOf(a.guardStates));
  install(guardStamps, joinStamps(joined, readOf(p.guardStamps), readOf(a.guardStamps)));
  install(guardStates, std::move(joined));
  install(defers, joinDeferred(readOf(p.defers), readOf(a.defers)));
  install(incoming, joinIncoming(readOf(p.incoming), readOf(a.incoming)));
  install(incomingFrom, joinOrigin(readOf(p.incomingFrom), readOf(a.incomingFrom)));
  // p's own copies are handed over where nothing reads them after.
  handBack(replaced, p.replaced);
  copyBack(ptrSrcs, p.ptrSrcs);
  install(origins, joinChanFrom({&readOf(p.origins), a.origins.get()}));
  install(ifaceHolds, joinIfaceHold({&readOf(p.ifaceHolds), a.ifaceHolds.get()}));
  joinLogs(*this, pLog, logSide{}, std::move(aLog));
  handBack(reseats, p.reseats);
  ptrBinds = p.ptrBinds;
  install(mayBinds,
          joinMayBinds({{p.ptrBinds.get(), &readOf(p.mayBinds)}, {a.ptrBinds.get(), a.mayBinds.get()}},
                       ptrBinds.get()));
  owners = joinPort(p.owners, a.owners);
  keepArmRetargets(readOf(p.ptrSrcs), readOf(a.ptrSrcs));
  if (tThen) {
    handBack(guardStates, p.guardStates);
    handBack(frozenStorage, p.frozenStorage);
    handBack(storage, p.storage);
  } else {
    install(frozenStorage, joinFrozenSt(readOf(p.frozenStorage), readOf(a.frozenStorage)));
    install(storage, joinStor(readOf(p.storage), readOf(a.storage)));
  }
  return false;
}

bool checker::loopProtected(const std::string& name) const {
  if (!preLoop) return false;
  auto it = preLoop->find(name);
  return it != preLoop->end() && it->second;
}

void checker::inLoop(const std::function<void()>& body, bool repeats) {
  // Every name visible now, and those an enclosing loop protects, may not be moved in the body.
  // The flag is false for a name that only a select arm protects: the arm runs at most once.
  auto flags = fresh<Map<std::string, bool>>();
  // In order: each name goes in at the end.
  for (const auto& [name, t] : *vars) flags->emplace_hint(flags->end(), name, repeats);
  if (preLoop)
    for (const auto& [name, on] : *preLoop) (*flags)[name] = on || repeats;
  Ref<Map<std::string, bool>> outerFlags = preLoop;
  preLoop = flags;

  flowCopy before = take(*this, false, false);
  logMark beforeLog = markLog(*this);
  body();
  // The body has ended: its pointer sources are replaced below before any write.
  Ref<Map<std::string, ptrSrc>> afterSrcs = shared(ptrSrcs);

  // The state after the loop holds for no run of the body and for one.
  GuardMap joined = joinGuard(readOf(before.guardStates), *guardStates);
  Ref<Map<std::string, int>> afterStamps = guardStamps;
  install(guardStates, std::move(joined));
  install(defers, joinDeferred(readOf(before.defers), *defers));
  install(incoming, joinIncoming(readOf(before.incoming), *incoming));
  install(incomingFrom, joinOrigin(readOf(before.incomingFrom), *incomingFrom));
  replaced = shared(before.replaced);
  ptrSrcs = shared(before.ptrSrcs);
  install(origins, joinChanFrom({&readOf(before.origins), origins.get()}));
  install(ifaceHolds, joinIfaceHold({&readOf(before.ifaceHolds), ifaceHolds.get()}));
  joinLogs(*this, beforeLog, logSide{}, takeSide(*this, beforeLog));
  reseats = shared(before.reseats);
  install(guardStamps, joinStamps(*guardStates, readOf(before.guardStamps), *afterStamps));
  Ref<Map<std::string, ptrBind>> afterBinds = ptrBinds;
  ptrBinds = before.ptrBinds;
  install(mayBinds, joinMayBinds({{before.ptrBinds.get(), &readOf(before.mayBinds)},
                                  {afterBinds.get(), mayBinds.get()}},
                                 ptrBinds.get()));
  owners = joinPort(before.owners, owners);
  keepArmRetargets(readOf(before.ptrSrcs), *afterSrcs);

  preLoop = outerFlags;
}

}  // namespace kiv::kv
