// The replay of a callee's channel and pointer summary at a call site: its retargets, its uses,
// its operation log and its alternatives, applied to the caller's slots through the arguments.
#include <set>
#include <string>
#include <vector>

#include "kv/check/checker.h"
#include "kv/check/path.h"

namespace kiv::kv {

namespace {

// Replays a callee's summary on the caller's slots at one call. Each entry names a parameter and a
// path, which argExpr, closeBase and joinSlot turn into a caller slot. closeCalls sets the order:
// uses are checked around the callee's final retargets, then the operation log is replayed for
// moves, then the final retargets are applied again for refills and alternatives. The passes share
// ptrBinds, which is put back to its call-time state between them, while guard marks set by one
// pass stay for the next.
bool vacantGuard(guardState s) {
  return s == guardState::moved || s == guardState::maybeMoved || s == guardState::empty;
}

// Copies the map itself, not just the reference, so edits to the live bindings never reach the
// snapshot and it can be restored twice. A null map stays null.
Ref<Map<std::string, ptrBind>> copyBinds(const Ref<Map<std::string, ptrBind>>& m) {
  return m ? std::make_shared<Map<std::string, ptrBind>>(*m) : nullptr;
}

// p equals base or lies under it by "." steps; both non-empty.
bool coversPath(const std::string& base, const std::string& p) {
  // The dot is added before the prefix test so that whole steps are compared: "a.b" covers "a.b"
  // and "a.b.c", but not "a.bc".
  return !base.empty() && !p.empty() && (p == base || startsWith(p, base + "."));
}

}  // namespace

// The receiver's marker is tested before the range check, so it is not taken for an index. Null
// covers both a missing receiver and a parameter with no argument; callers skip the entry then.
Expr* checker::argExpr(int param, Expr* recv, const std::vector<Expr*>& args) const {
  if (param == ptrSrc::recv) return recv;
  if (param < 0 || static_cast<size_t>(param) >= args.size()) return nullptr;
  return args[param];
}

// An unknown parameter or one without a type gives false, so callers treat it like a pointer.
bool checker::byValueParam(const Fn* callee, int param) const {
  if (!callee) return false;
  const Param* p = nullptr;
  if (param == ptrSrc::recv)
    p = callee->Recv;
  else if (param >= 0 && static_cast<size_t>(param) < callee->Params.size())
    p = &callee->Params[param];
  return p && p->Type && !p->Type->Ptr;
}

std::optional<std::string> checker::closeArgPath(Pos pos, int param, const std::string& path, Expr* recv,
                                                 const std::vector<Expr*>& args) {
  Expr* e = argExpr(param, recv, args);
  if (!e) return std::nullopt;
  // Address-of layers are peeled first, so that a dereference under them is still seen by the test
  // below. A refused one is reported here and yields no slot, which makes the caller skip the
  // entry.
  Expr* x = e;
  while (Addr* a = as<Addr>(x)) x = a->X;
  if (untracedDeref(x)) {
    error(pos, "le pointeur ne sort pas");
    return std::nullopt;
  }
  std::optional<std::string> base = closeBase(e);
  if (!base) return std::nullopt;
  return joinSlot(*base, path);
}

// Climbs from the path through its parents, because a moved holder takes its fields with it: if
// "a" is moved, "a.b" is dead even when it has no mark of its own.
bool checker::slotDead(const std::string& path) const {
  if (nilPtrHop(path)) return true;
  for (std::optional<std::string> p = path; p && !p->empty(); p = parentSlot(*p))
    if (vacantGuard(guardAt(*p))) return true;
  return false;
}

// Copies the new binding of path onto the slot it is an alias of, so both names reach the same
// target. It has to run after path is rebound, or the old binding would be copied.
void checker::reseatAlias(const std::string& path) {
  std::string t = chaseAlias(path);
  if (!t.empty() && t != path) copyBindPath(t, path);
  reseatListed(path, path);
}

// Makes one parameter slot point where another argument's slot points. If either side can't be
// resolved, the bindings are left as they were. clearInc drops the incoming marks of the old
// target, and record also stores the pointee for later.
void checker::applyOneRetarget(Pos pos, Expr* recv, const std::vector<Expr*>& args, bool clearInc, int param,
                               const std::string& path, int from, const std::string& fromPath, bool record) {
  Expr* pe = argExpr(param, recv, args);
  Expr* fe = argExpr(from, recv, args);
  if (!pe || !fe) return;
  std::optional<std::string> base = closeBase(pe);
  if (!base) return;
  std::string dst = joinSlot(*base, path);
  std::string src;
  // The aggregates that hold dst see its new binding, and the pointee is recorded for each.
  auto spread = [&](const std::vector<std::string>& heads) {
    for (const std::string& h : heads)
      if (!h.empty() && h != dst) copyBindPath(h, dst);
    if (!record) return;
    recordPointee(dst, src);
    for (const std::string& h : heads)
      if (!h.empty() && h != dst) recordPointee(h, src);
  };
  Addr* a = as<Addr>(fe);
  if (a && fromPath.empty()) {
    // The argument was passed by address: the slot now points at that variable.
    std::optional<std::string> r = rootName(a->X);
    std::optional<std::string> s = ptrSlot(a->X);
    if (!r || r->empty() || !s) return;
    // The holders of dst are looked up before its binding is replaced; spread then hands them the
    // new one.
    std::vector<std::string> heads = aggregateHeaders(dst);
    if (clearInc) clearPathIncoming(dst);
    val v;
    v.local = true;
    v.ok = true;
    v.life = 0;
    v.aref = 0;
    noteAddr(dst, *r, *s, pos, v);
    src = *s;
    spread(heads);
  } else {
    std::optional<std::string> fb = closeBase(fe);
    if (!fb) return;
    src = joinSlot(*fb, fromPath);
    std::vector<std::string> heads = aggregateHeaders(dst);
    if (clearInc) clearPathIncoming(dst);
    copyBindPath(dst, src);
    spread(heads);
  }
  reseatAlias(dst);
}

// Returns one mark per use at the same index, so a list taken before the retargets can be compared
// with one taken after. A use whose argument has no base keeps its default mark. Both the slot and
// its chased target are tested, since either may carry the mark.
std::vector<checker::useMark> checker::useMarks(Fn* callee, const std::vector<ChanUse>& uses, Expr* recv,
                                                const std::vector<Expr*>& args) {
  std::vector<useMark> out(uses.size());
  for (size_t i = 0; i < uses.size(); i++) {
    const ChanUse& u = uses[i];
    Expr* e = argExpr(u.Param, recv, args);
    std::optional<std::string> base = e ? closeBase(e) : std::nullopt;
    if (!base) continue;
    std::string s = joinSlot(*base, u.Path), c = chase(s);
    out[i].frozen = frozenPath(s) || frozenPath(c);
    if (byValueParam(callee, u.Param))
      out[i].dead = fieldDead(s) || fieldDead(c);
    else
      out[i].dead = slotDead(s) || slotDead(c);
  }
  return out;
}

// Expects the retargets to be applied already and before to hold the marks from ahead of them.
// Each use is then forwarded, so that it counts as a use by the caller too.
void checker::useCalls(Pos pos, Fn* callee, Expr* recv, const std::vector<Expr*>& args,
                       const std::vector<useMark>& before) {
  if (!callee) return;
  std::vector<ChanUse> uses = callee->ChanUses;
  std::vector<useMark> after = useMarks(callee, uses, recv, args);
  for (size_t i = 0; i < uses.size(); i++) {
    const ChanUse& u = uses[i];
    Expr* e = argExpr(u.Param, recv, args);
    if (!e) continue;
    std::optional<std::string> base = closeBase(e);
    if (!base) {
      Expr* x = e;
      while (Addr* a = as<Addr>(x)) x = a->X;
      if (untracedDeref(x)) error(pos, "le pointeur ne sort pas");
      continue;
    }
    // A use the callee makes before it re-points a slot reaches the old target.
    bool was = i < before.size();
    if (after[i].frozen || (was && before[i].frozen)) error(pos, "freeze");
    if (after[i].dead || (was && before[i].dead)) error(pos, "garde déplacée");
    forwardUse(joinSlot(*base, u.Path));
  }
}

// Looks only at operations ahead of i, and the last retarget covering the path decides. With a
// definite one at 0 and a maybe at 2, a move at 3 gets false. No covering retarget also gives
// false.
bool checker::definitePointee(const Fn* callee, size_t i, const ChanOp& e) const {
  if (!callee || i > callee->ChanOps.size()) return false;
  bool found = false, definite = false;
  for (size_t j = 0; j < i; j++) {
    const ChanOp& r = callee->ChanOps[j];
    if (r.Kind != ChanOp::Retarget || r.Param != e.Param || !coversPath(r.Path, e.Path)) continue;
    found = true;
    definite = !r.Maybe;
  }
  return found && definite;
}

// Besides the slot itself, tests each alternative the pointer may have had. For an alternative on
// "p" and a move of "p.ch", the rest is "ch", joined to the alternative's source path. A definite
// re-point earlier in the log rules the alternatives out.
bool checker::moveHitsNil(const Fn* callee, Expr* recv, const std::vector<Expr*>& args, size_t i,
                          const ChanOp& e, const std::string& c) {
  if (nilPtrHop(c)) return true;
  if (!callee || definitePointee(callee, i, e)) return false;
  for (const ChanAlt& a : callee->ChanAlts) {
    if (a.Param != e.Param || !coversPath(a.Path, e.Path)) continue;
    std::string rest = e.Path.size() > a.Path.size() ? e.Path.substr(a.Path.size() + 1) : "";
    Expr* fe = argExpr(a.From, recv, args);
    std::optional<std::string> fb = fe ? closeBase(fe) : std::nullopt;
    if (!fb) continue;
    std::string p = joinSlot(*fb, a.FromPath);
    if (!rest.empty()) p = joinSlot(p, rest);
    if (nilPtrHop(p)) return true;
  }
  return false;
}

// Reads the slot's present state, so callers must ask before they mark it moved or refilled.
bool checker::yieldsEmpty(const Fn* callee, int param, const std::string& path, const std::string& c) const {
  if (!callee) return false;
  for (const GuardRet& g : callee->RetGuards)
    if (!g.Live && g.Param == param && g.Path == path) return slotVacant(c);
  return false;
}

// Returns whether the call's result may be empty because of this move. seen and wasLive are shared
// by all moves of one call and keyed by the chased path, so two names for one slot count as the
// same slot.
bool checker::replayMove(Pos pos, Fn* callee, Expr* recv, const std::vector<Expr*>& args, const ChanOp& e,
                         size_t i, std::set<std::string>& seen, Map<std::string, bool>& wasLive) {
  std::optional<std::string> slot = closeArgPath(pos, e.Param, e.Path, recv, args);
  if (!slot) return false;
  std::string c = chase(*slot);
  if (pinned(c)) error(pos, "le pointeur ne sort pas");
  bool first = !seen.count(c);
  // The first move of a slot in this call takes what the caller left there: nothing, when it
  // is already moved or empty, or when a loop would move it again on the next run.
  bool dead = moveHitsNil(callee, recv, args, i, e, c);
  if (!dead && first) dead = slotDead(c) || (preLoop && preLoop->count(headOf(c)));
  if (dead) error(pos, "garde déplacée");
  // Asked before markMoved, or this very move would make the slot look vacant.
  bool result = yieldsEmpty(callee, e.Param, e.Path, c);
  // A repeated move finds the vacancy left by the first one, not by the caller. If the slot was
  // live when the call began, that vacancy does not make the result empty.
  if (!first && wasLive[c]) result = false;
  if (first) {
    seen.insert(c);
    wasLive[c] = !slotVacant(c);
  }
  markMoved(c, e.Maybe);
  // A move already in the caller's log, with no re-point of its parameter since, says nothing
  // new: a chain of callers that each call twice would otherwise double the log at every level.
  noteSlot(c, !loggedMove(c));
  noteIndexElem(*slot, e.Maybe);
  return result;
}

// False outside a function that keeps a log, and for a slot that no parameter carries, as there is
// then no logged move to match.
bool checker::loggedMove(const std::string& path) {
  if (!curFn || !chanOps) return false;
  auto [head, rest] = splitSlot(chase(path));
  std::optional<int> n = carrierSlot(head, rest);
  if (!n) return false;
  return plainMoveLast(*n, rest);
}

// Runs the log in order, because a retarget between two moves changes which caller slot the second
// one hits. Refills are left to replayOpens.
bool checker::replayMoves(Pos pos, Fn* callee, Expr* recv, const std::vector<Expr*>& args) {
  std::set<std::string> seen;
  Map<std::string, bool> wasLive;
  bool moves = false;
  std::vector<ChanOp> ops = callee->ChanOps;
  for (size_t i = 0; i < ops.size(); i++) {
    const ChanOp& e = ops[i];
    if (e.Kind == ChanOp::Move) {
      if (replayMove(pos, callee, recv, args, e, i, seen, wasLive)) moves = true;
    } else if (e.Kind == ChanOp::Retarget && e.Nil) {
      replayNil(recv, args, e.Param, e.Path);
    } else if (e.Kind == ChanOp::Retarget && !e.Path.empty()) {
      // Only a definite retarget clears incoming marks and records the pointee. A maybe, or a
      // field of a by-value parameter, still updates the bindings but does neither; a path
      // starting with "[" is exempt from the by-value test.
      bool definite = !e.Maybe && (e.Path[0] == '[' || !byValueParam(callee, e.Param));
      applyOneRetarget(pos, recv, args, definite, e.Param, e.Path, e.From, e.FromPath, definite);
    }
  }
  return moves;
}

bool checker::replayOpens(Pos pos, Fn* callee, Expr* recv, const std::vector<Expr*>& args) {
  bool opens = false;
  std::vector<ChanOp> ops = callee->ChanOps;
  for (const ChanOp& e : ops) {
    if (e.Kind != ChanOp::Refill) continue;
    std::optional<std::string> slot = closeArgPath(pos, e.Param, e.Path, recv, args);
    if (!slot) continue;
    std::string c = chase(*slot);
    if (pinned(c)) error(pos, "le pointeur ne sort pas");
    // Read before the empty marks are cleared below, since afterwards the slot no longer shows
    // what the caller left there.
    bool b = yieldsEmpty(callee, e.Param, e.Path, c);
    clearEmptyPath(c);
    clearIncoming(c);
    markReplaced(c);
    noteSlot(c, false);
    opens = opens || b;
  }
  return opens;
}

// Lets closeCalls skip the snapshots when there is nothing to apply. A new kind of list replayed
// there must be tested here too, or it would be passed over.
bool replayFree(const Fn* f) {
  return f->ChanRetargets.empty() && f->ChanUses.empty() && f->ChanOps.empty() && f->ChanAlts.empty();
}

bool checker::closeCalls(Pos pos, Fn* callee, Expr* recv, const std::vector<Expr*>& args) {
  if (!callee) return false;
  if (replayFree(callee)) return callee->RetEmpty;
  Ref<Map<std::string, ptrBind>> saved = copyBinds(ptrBinds);
  std::vector<ChanRetarget> retargets = callee->ChanRetargets;
  // Must come before the retargets below, which change where the slots lead.
  std::vector<useMark> before = useMarks(callee, callee->ChanUses, recv, args);
  for (const ChanRetarget& r : retargets)
    applyOneRetarget(pos, recv, args, true, r.Param, r.Path, r.From, r.FromPath, false);
  useCalls(pos, callee, recv, args, before);
  // The log carries its own retargets, so it starts from the call-time bindings. If the callee
  // moves p.ch and then re-points p, the move has to reach the first target.
  ptrBinds = copyBinds(saved);
  bool moves = replayMoves(pos, callee, recv, args);
  // Drops the bindings the log left, then applies the final retargets, so refills and alternatives
  // work on the state after the call.
  ptrBinds = copyBinds(saved);
  for (const ChanRetarget& r : retargets)
    applyOneRetarget(pos, recv, args, true, r.Param, r.Path, r.From, r.FromPath, false);
  bool opens = replayOpens(pos, callee, recv, args);
  applyAlts(callee, recv, args);
  return moves || opens || callee->RetEmpty;
}

}  // namespace kiv::kv
