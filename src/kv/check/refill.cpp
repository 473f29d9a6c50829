// Re-filled slots and the moves a body leaves in its parameters' slots when it ends.
#include "kv/check/checker.h"

namespace kiv::kv {

namespace {

// A possible move blocks as firmly as a certain one, so a slot moved on just one branch is not
// taken as holding a channel.
bool blocks(guardState s) {
  return s == guardState::moved || s == guardState::maybeMoved || s == guardState::empty;
}

}  // namespace

// ---- Fresh channels ----

void checker::markReplaced(const std::string& path) {
  // The key is the canonical index form of the chased path, else that of the path as written, else
  // the chased path itself. Slots that are neither index slots nor carrier slots are dropped here,
  // since noteOpens could not tie them to a parameter.
  if (path.empty()) return;
  std::string c = chase(path);
  std::optional<std::string> canon = indexCanon(c);
  if (!canon) canon = indexCanon(path);
  std::string k = canon ? *canon : c;
  auto [head, rest] = splitSlot(k);
  if (indexSlot(k) || carrierSlot(head, rest)) (*replaced)[k] = true;
}

void checker::markOwnedReplaced(const std::string& path) {
  if (path.empty()) return;
  std::string c = chase(path);
  auto [head, rest] = splitSlot(c);
  if (ownedSlot(head, rest)) (*replaced)[c] = true;
}

bool checker::freshField(const std::string& path) {
  // No recorded origin is not enough: an empty slot has none either, so its state is tested too.
  return fieldOrigins(path).empty() && guardAt(path) != guardState::empty;
}

void checker::noteReplaced(Expr* target, const std::string& src, bool hasSrc, const typ& t) {
  std::optional<std::string> p = guardPath(target);
  if (!p) p = ptrSlot(target);
  if (!p) return;
  if (chanTyp(t)) {
    markReplaced(*p);
    markOwnedReplaced(*p);
    return;
  }
  // Each field path f starts with *p, so the remainder names the same field in the source: with
  // target "a.b", f "a.b.c" and source "s", the origins looked up are those of "s.c".
  eachChanField(*p, t, [&](const std::string& f) {
    markReplaced(f);
    if (!hasSrc || src.empty()) return;
    std::string rel = f.substr(p->size());
    if (freshField(src + rel)) markOwnedReplaced(f);
  });
}

bool checker::replacedBlocked(const std::string& path) const {
  if (blocks(guardAt(path))) return true;
  std::string c = chase(path);
  return c != path && blocks(guardAt(c));
}

// ---- End of body ----

void checker::noteOpen(int param, const std::string& path) {
  if (!curFn) return;
  bool have = false;
  for (ChanClose& c : curFn->ChanCloses) {
    if (c.Param != param || c.Path != path) continue;
    // A recorded move wins: the slot is not opened, and no Refill is logged for it either.
    if (c.Move) return;
    c.Open = true;
    have = true;
    break;
  }
  if (!have) {
    ChanClose c;
    c.Param = param;
    c.Path = path;
    c.Open = true;
    curFn->ChanCloses.push_back(c);
  }
  if (!chanOps) return;
  ChanOp op;
  op.Kind = ChanOp::Refill;
  op.Param = param;
  op.Path = path;
  chanOps->push_back(op);
}

bool checker::noteIndexOpen(const std::string& path) {
  std::optional<indexRef> r = indexSlot(path);
  if (!r) return false;
  noteOpen(r->param, r->tail);
  return true;
}

void checker::noteOpens() {
  if (!curFn || !replaced) return;
  const Map<std::string, bool> slots = *replaced;
  for (const auto& [p, on] : slots) {
    if (!on || replacedBlocked(p)) continue;
    std::string c = chase(p);
    // Index slots are tried first, under both spellings, then carrier slots. The first match ends
    // the search, so one replaced path opens at most one slot.
    if (noteIndexOpen(p) || (c != p && noteIndexOpen(c))) continue;
    auto [head, rest] = splitSlot(p);
    if (std::optional<int> n = carrierSlot(head, rest)) {
      noteOpen(*n, rest);
      continue;
    }
    auto [ch, cr] = splitSlot(c);
    if (std::optional<int> n = carrierSlot(ch, cr)) noteOpen(*n, cr);
  }
}

void checker::noteMove(int param, const std::string& path, bool maybe) {
  if (!curFn) return;
  // The operation is logged on every call, while the record below is merged per slot. Maybe is
  // only ever raised there: a later certain move does not clear it.
  addMoveOp(param, path, maybe);
  for (ChanClose& c : curFn->ChanCloses)
    if (c.Param == param && c.Path == path) {
      c.Move = true;
      if (maybe) c.Maybe = true;
      return;
    }
  ChanClose c;
  c.Param = param;
  c.Path = path;
  c.Move = true;
  c.Maybe = maybe;
  curFn->ChanCloses.push_back(c);
}

bool checker::markUnkept(const std::string& path) const {
  if (path.empty() || !guardStamps) return false;
  auto it = guardStamps->find(path);
  if (it == guardStamps->end()) return false;
  // A mark counts as unkept only when its stamp is strictly above the generation of its prefixes;
  // with no stamp it counts as kept.
  return it->second > prefixGen(path);
}

std::vector<chanOrigin> checker::publishedOrigins(const std::string& path) const {
  if (!origins) return {};
  if (auto it = origins->find(path); it != origins->end()) return it->second;
  std::string c = chase(path);
  if (c != path)
    if (auto it = origins->find(c); it != origins->end()) return it->second;
  return {};
}

bool checker::pathRetargeted(const std::string& path) const {
  if (!ptrSrcs || ptrSrcs->empty()) return false;
  std::string p = path;
  for (;;) {
    // Only proper prefixes are looked up: for "a.b.c" these are "a.b" and then "a", never the full
    // path.
    size_t dot = p.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    p = p.substr(0, dot);
    if (ptrSrcs->count(p)) return true;
  }
}

bool checker::carrierSuperseded(const std::string& path, int param, const std::string& rel) const {
  if (!pathRetargeted(path)) return false;
  std::vector<chanOrigin> from = publishedOrigins(path);
  // Unknown origins prove nothing, so the slot is then not treated as superseded.
  if (from.empty()) return false;
  for (const chanOrigin& o : from)
    if (o.Param == param && o.Path == rel) return false;
  return true;
}

std::vector<checker::movedSlot> checker::movedParamSlots() {
  std::vector<movedSlot> out;
  for (const auto& [k, s] : *guardStates) {
    if (s != guardState::moved && s != guardState::maybeMoved) continue;
    // Paths through a dereference or an index are left out, as are entries whose stored state
    // differs from what guardAt answers for the path.
    if (k.find_first_of("*[") != std::string::npos || guardAt(k) != s || markUnkept(k)) continue;
    auto [head, rest] = splitSlot(k);
    std::optional<int> n = carrierSlot(head, rest);
    if (n) out.push_back({*n, rest, s, carrierSuperseded(k, *n, rest)});
  }
  return out;
}

void checker::noteExit() {
  if (!curFn) return;
  noteExit(movedParamSlots());
}

void checker::noteExit(const std::vector<movedSlot>& moved) {
  std::map<std::pair<int, std::string>, guardState> now;
  for (const movedSlot& m : moved) {
    // Two paths may resolve to the same parameter slot; the weaker state, maybeMoved, then wins.
    if (m.superseded) continue;
    auto [it, added] = now.try_emplace({m.param, m.path}, m.state);
    if (!added && m.state == guardState::maybeMoved) it->second = m.state;
  }
  exitMoves& x = *exits;
  // A move stays certain only if every exit makes it. If the first exit moves slot A and the
  // second moves only B, A is lowered here, and B enters as maybeMoved because count is already 1.
  // An exit without moves must still be counted, or later moves would look certain.
  for (auto& [slot, st] : x.moves)
    if (!now.count(slot)) st = guardState::maybeMoved;
  for (const auto& [slot, s] : now) {
    auto [it, added] = x.moves.try_emplace(slot, x.count > 0 ? guardState::maybeMoved : s);
    if (!added && s == guardState::maybeMoved) it->second = s;
  }
  x.count++;
}

void checker::noteFinalMoves() {
  if (!curFn) return;
  // Dropping closes changes none of what the slots are found from: the exit reuses them.
  std::vector<movedSlot> moved = movedParamSlots();
  for (const movedSlot& m : moved)
    if (m.superseded)
      std::erase_if(curFn->ChanCloses.edit(), [&](const ChanClose& c) {
        return c.Param == m.param && c.Path == m.path && !c.Move && !c.Open;
      });
  // The end of the body is one more way out; after a final return it adds nothing.
  noteExit(moved);
  for (const auto& [slot, st] : exits->moves) noteMove(slot.first, slot.second, st == guardState::maybeMoved);
  pruneMoves();
  // This must come after the exit moves are noted, because it skips yields whose slot already has
  // a record.
  noteYieldMoves();
}

std::string checker::yieldKey(int param, const std::string& path) const {
  std::string n = slotName(param, path);
  return n.empty() ? "" : chase(n);
}

bool checker::openedAfter(int param, const std::string& path) const {
  std::string k = yieldKey(param, path);
  if (k.empty() || !replaced) return false;
  auto it = replaced->find(k);
  return it != replaced->end() && it->second && !replacedBlocked(k);
}

bool checker::ownedYield(int param, const std::string& path) const {
  if (!curFn) return false;
  const Param* p = nullptr;
  // The receiver has its own marker value instead of an index; an index outside the parameter list
  // gives false.
  if (param == ptrSrc::recv)
    p = curFn->Recv;
  else if (param >= 0 && param < static_cast<int>(curFn->Params.size()))
    p = &curFn->Params[param];
  if (!p || p->Name.empty()) return false;
  return !pathCrossesPtr(p->Name, path) && valueChanCarrier(typOf(p->Type));
}

void checker::noteYieldMoves() {
  if (!curFn || !yields) return;
  for (const guardYield& y : *yields) {
    // A yield flagged Replaced is noted as a move even if the slot has a record, which then gains
    // Move.
    if (y.Replaced) {
      noteMove(y.Param, y.Path, false);
      continue;
    }
    bool have = false;
    for (const ChanClose& c : curFn->ChanCloses) have = have || (c.Param == y.Param && c.Path == y.Path);
    if (have) continue;
    // A slot refilled and still usable at the end cancels the move, except where ownedYield holds:
    // a carrier held by value, reached without crossing a pointer.
    if (!openedAfter(y.Param, y.Path) || ownedYield(y.Param, y.Path)) noteMove(y.Param, y.Path, false);
  }
}

// ---- Replay on a caller's slots ----

void checker::markMoved(const std::string& path, bool maybe) {
  // A certain move is never weakened: marking an already moved path as maybe leaves it moved. The
  // chased path below follows the same rule.
  guardState s = maybe && guardAt(path) != guardState::moved ? guardState::maybeMoved : guardState::moved;
  setGuard(path, s);
  std::string c = chase(path);
  if (c != path && guardAt(c) != guardState::moved) setGuard(c, s);
}

void checker::clearEmptyPath(const std::string& path) {
  if (!guardStates || path.empty()) return;
  std::string c = chase(path);
  auto hits = [&](const std::string& k) {
    // The dot keeps the match on whole segments: clearing "a" reaches "a" and "a.b" but not "ab".
    for (const std::string& base : {path, c})
      if (k == base || startsWith(k, base + ".")) return true;
    return false;
  };
  // The keys are gathered first so that guardStates is not changed while it is being iterated.
  std::vector<std::string> drop;
  for (const auto& [k, s] : *guardStates)
    if (blocks(s) && (hits(k) || hits(chase(k)))) drop.push_back(k);
  for (const std::string& k : drop) dropGuard(k);
}

}  // namespace kiv::kv
