// The pending operation log: move entries without repeats, moved slots, and the pruning at the
// end of a body.
#include <algorithm>

#include "kv/check/checker.h"

namespace kiv::kv {

namespace {

// A slot moved on only some ways through the body counts the same as one moved on all.
bool gone(guardState s) { return s == guardState::moved || s == guardState::maybeMoved; }
bool vacant(guardState s) { return gone(s) || s == guardState::empty; }

}  // namespace

// The name of a parameter's slot as the body writes it: parameter `c` with path `a.b` gives
// `c.a.b`. With no current function, no receiver, an index out of range or an unnamed parameter it
// gives "", which callers must test for.
std::string checker::slotName(int param, const std::string& path) const {
  if (!curFn) return "";
  std::string n;
  if (param == ptrSrc::recv) {
    if (!curFn->Recv) return "";
    n = curFn->Recv->Name;
  } else if (param >= 0 && param < static_cast<int>(curFn->Params.size())) {
    n = curFn->Params[param].Name;
  }
  return n.empty() ? "" : joinSlot(n, path);
}

std::string checker::opSlot(const ChanOp& e) const { return slotName(e.Param, e.Path); }

// Looks up exactly this path, without chasing it. A missing table, an empty path and an absent
// entry all read as live.
guardState checker::rawGuard(const std::string& path) const {
  if (!guardStates || path.empty()) return guardState::live;
  auto it = guardStates->find(path);
  return it == guardStates->end() ? guardState::live : it->second;
}

// Adds nothing while an earlier move of the same slot still stands. Once the slot is filled again,
// moveStillThere fails and the next move gets its own entry.
void checker::addMoveOp(int param, const std::string& path, bool maybe) {
  if (!curFn || !chanOps || hasLiveOp(param, path)) return;
  ChanOp op;
  op.Kind = ChanOp::Move;
  op.Param = param;
  op.Path = path;
  op.Maybe = maybe;
  chanOps->push_back(op);
}

bool checker::hasLiveOp(int param, const std::string& path) const {
  if (!chanOps) return false;
  const opIndex& x = syncOps();
  auto it = x.moves.find({param, path});
  return it != x.moves.end() && !it->second.empty() && moveStillThere(param, path);
}

// ---- The index of the log ----

namespace {

// Compares against an entry with only kind and slot set, so any other field away from its default
// makes the move not plain.
bool plainMove(const ChanOp& op) {
  ChanOp want;
  want.Kind = ChanOp::Move;
  want.Param = op.Param;
  want.Path = op.Path;
  return op == want;
}

// Drops the newest position, and the key with its last one: plainMoveLast calls back() on any list
// it finds, so no empty list may stay.
template <class K>
void popFrom(std::map<K, std::vector<size_t>>& m, const K& k) {
  auto it = m.find(k);
  if (it == m.end()) return;
  it->second.pop_back();
  if (it->second.empty()) m.erase(it);
}

}  // namespace

// Reads only the entries added since the last call, so each list of positions ascends: front is
// the oldest, back the newest.
const checker::opIndex& checker::syncOps() const {
  opIndex& x = opsIdx;
  // A different log or one shorter than the scanned part forces a rebuild. A log cut from 8
  // entries to 5 and grown back to 8 in between would go unnoticed, so cuts go through logCut,
  // which keeps the index in step.
  if (x.log != chanOps || (x.log && x.scanned > x.log->size())) {
    x = opIndex{};
    x.log = chanOps;
  }
  if (!x.log) return x;
  const std::vector<ChanOp>& log = *x.log;
  for (; x.scanned < log.size(); x.scanned++) {
    const ChanOp& op = log[x.scanned];
    if (op.Kind == ChanOp::Move) {
      x.moves[{op.Param, op.Path}].push_back(x.scanned);
      if (plainMove(op)) x.plain[{op.Param, op.Path}].push_back(x.scanned);
    } else if (op.Kind == ChanOp::Retarget) {
      x.repoints[op.Param].push_back(x.scanned);
      x.allRepoints.push_back(x.scanned);
    }
  }
  return x;
}

// For the current log the oldest re-point decides: at position 3 it gives true for n = 4 and false
// for n = 3. Any other log is scanned, and n must not pass its end.
bool checker::repointBefore(const Ref<std::vector<ChanOp>>& log, size_t n) {
  if (log != chanOps)
    return std::any_of(log->begin(), log->begin() + static_cast<std::ptrdiff_t>(n),
                       [](const ChanOp& op) { return op.Kind == ChanOp::Retarget; });
  const opIndex& x = syncOps();
  return !x.allRepoints.empty() && x.allRepoints.front() < n;
}

void checker::logCut(const Ref<std::vector<ChanOp>>& log, size_t n) {
  if (log->size() <= n) return;
  opIndex& x = opsIdx;
  // The walk runs backwards because popFrom removes the last position of a list. It starts at the
  // scanned mark, as later entries were never indexed: with n = 5, 7 scanned and 9 in the log,
  // entries 6 and 5 are taken out.
  if (x.log == log) {
    // The entries past n leave the index before they leave the log.
    for (size_t i = std::min(x.scanned, log->size()); i-- > n;) {
      const ChanOp& op = (*log)[i];
      if (op.Kind == ChanOp::Move) {
        popFrom(x.moves, std::pair<int, std::string>{op.Param, op.Path});
        if (plainMove(op)) popFrom(x.plain, std::pair<int, std::string>{op.Param, op.Path});
      } else if (op.Kind == ChanOp::Retarget) {
        popFrom(x.repoints, op.Param);
        x.allRepoints.pop_back();
      }
    }
    // Without this step back, entries appended after the cut would be skipped by syncOps.
    x.scanned = std::min(x.scanned, n);
  }
  log->erase(log->begin() + static_cast<std::ptrdiff_t>(n), log->end());
}

// True when the slot's newest plain move comes after every re-point of its parameter, whatever
// path that re-point names. A move at 4 and a re-point at 6 give false.
bool checker::plainMoveLast(int param, const std::string& path) const {
  if (!chanOps) return false;
  const opIndex& x = syncOps();
  auto m = x.plain.find({param, path});
  if (m == x.plain.end()) return false;
  auto r = x.repoints.find(param);
  return r == x.repoints.end() || r->second.back() < m->second.back();
}

// A slot without a name has no mark to look up and counts as still moved, so addMoveOp does not
// log it twice.
bool checker::moveStillThere(int param, const std::string& path) const {
  std::string s = slotName(param, path);
  if (s.empty()) return true;
  if (vacant(rawGuard(s))) return true;
  std::string c = chase(s);
  return c != s && vacant(rawGuard(c));
}

void checker::noteSlot(const std::string& path, bool withMove) {
  if (!curFn) return;
  auto [head, rest] = splitSlot(chase(path));
  std::optional<int> n = carrierSlot(head, rest);
  if (!n) return;
  // Logged before the search for a repeat below, whose early return would otherwise lose the move.
  // Unlike addMoveOp, this adds an entry on each call.
  if (withMove && chanOps) {
    ChanOp op;
    op.Kind = ChanOp::Move;
    op.Param = *n;
    op.Path = rest;
    chanOps->push_back(op);
  }
  for (const ChanClose& c : curFn->ChanCloses)
    if (c.Param == *n && c.Path == rest) return;
  ChanClose c;
  c.Param = *n;
  c.Path = rest;
  curFn->ChanCloses.push_back(c);
}

bool checker::slotStillSpent(const ChanOp& e) const {
  // Spent on a way out of the body, when not at its end.
  if (exits->moves.count({e.Param, e.Path})) return true;
  std::string s = opSlot(e);
  if (s.empty()) return false;
  if (gone(guardAt(s))) return true;
  // A move out of a pointer parameter's pointee marks only the pointee key.
  if (e.Path.empty() && ptrParam(s) && gone(rawGuard(s + "*"))) return true;
  std::string c = chase(s);
  return c != s && gone(guardAt(c));
}

// The table holds a move mark for this very path, yet guardAt reads the slot as live.
bool checker::hiddenMark(const std::string& p) const {
  return gone(rawGuard(p)) && guardAt(p) == guardState::live;
}

bool checker::slotMarkHidden(const ChanOp& e) const {
  std::string s = opSlot(e);
  if (s.empty()) return false;
  if (hiddenMark(s)) return true;
  std::string c = chase(s);
  return c != s && hiddenMark(c);
}

void checker::pruneMoves() {
  if (!chanOps) return;
  const std::vector<ChanOp> log = *chanOps;
  // The re-points of each parameter, by position, so a move looks only at its own parameter's.
  Map<int, std::vector<size_t>> repoints;
  for (size_t i = 0; i < log.size(); i++)
    if (log[i].Kind == ChanOp::Retarget) repoints[log[i].Param].push_back(i);
  // Looks for a re-point covering move i, after it in the log or before it, depending on the flag.
  auto covered = [&](size_t i, bool after) {
    auto it = repoints.find(log[i].Param);
    if (it == repoints.end()) return false;
    for (size_t j : it->second)
      if ((after ? j > i : j < i) && opCovers(log[j], log[i])) return true;
    return false;
  };
  std::vector<ChanOp> kept;
  for (size_t i = 0; i < log.size(); i++) {
    const ChanOp& m = log[i];
    if (m.Kind != ChanOp::Move) {
      kept.push_back(m);
      continue;
    }
    bool keep;
    // After a covering re-point the slot may read live although its move happened, so a hidden
    // mark is enough to keep the entry.
    if (covered(i, true)) {
      keep = slotMarkHidden(m) || slotStillSpent(m);
    } else {
      std::string s = opSlot(m);
      // A superseded carrier with no covering re-point on either side loses its move without a
      // look at the slot's final state.
      if (!s.empty() && carrierSuperseded(s, m.Param, m.Path) && !covered(i, false))
        keep = false;
      else
        keep = slotStillSpent(m);
    }
    if (keep) kept.push_back(m);
  }
  *chanOps = std::move(kept);
  // The new contents put entries at other positions, which syncOps cannot tell from the length
  // alone, so the index starts over.
  if (opsIdx.log == chanOps) opsIdx = opIndex{};
}

}  // namespace kiv::kv
