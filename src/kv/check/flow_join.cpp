// The joins of the flow maps at branches and loops, and the re-points a join loses.
#include <algorithm>
#include <tuple>

#include "kv/check/checker.h"

namespace kiv::kv {

// Joins the states that meet after a branch or a loop, with a rule for each flow map: some keep
// what either side holds, some keep what both agree on, and others fall back to the state before
// the split. The joins read their inputs and build a new result, so a caller may install it over
// one of them. Order matters to the caller: stamps need the joined guard states, maybe-bindings
// need the joined bindings, and the two keep functions compare with the live pointer sources,
// which must already be joined. callYieldEmpty stands apart and reads a flag through wrapping
// expressions.
bool callYieldEmpty(const Expr* e) {
  if (const Call* c = as<Call>(e)) return c->YieldEmpty;
  if (const MethCall* m = as<MethCall>(e)) return m->YieldEmpty;
  if (const OrReturn* o = as<OrReturn>(e)) return callYieldEmpty(o->X);
  if (const Addr* a = as<Addr>(e)) return callYieldEmpty(a->X);
  return false;
}

// A key missing from a map counts as live, and a live result is not stored, so the joined map
// names just the paths in some other state.
GuardMap joinGuard(const GuardMap& a, const GuardMap& b) {
  GuardMap out;
  auto state = [](const GuardMap& m, const std::string& k) {
    auto it = m.find(k);
    return it == m.end() ? guardState::live : it->second;
  };
  auto one = [&](const std::string& k) {
    guardState x = state(a, k), y = state(b, k);
    if (x == y) {
      if (x != guardState::live) out[k] = x;
      return;
    }
    // Empty or frozen on one side and live on the other keeps the mark; anything else may be gone.
    guardState lo = std::min(x, y), hi = std::max(x, y);
    // This test needs live to order below empty and frozen. Live with frozen gives frozen, while
    // empty with frozen has no live side and gives maybeMoved.
    if (lo == guardState::live && (hi == guardState::empty || hi == guardState::frozen))
      out[k] = hi;
    else
      out[k] = guardState::maybeMoved;
  };
  for (const auto& [k, v] : a) one(k);
  for (const auto& [k, v] : b)
    if (!a.count(k)) one(k);
  return out;
}

// Keys of both sides are kept, with the smaller number where they share one: {x:3} and {x:1, y:2}
// give {x:1, y:2}.
Map<std::string, int> joinDeferred(const Map<std::string, int>& a, const Map<std::string, int>& b) {
  Map<std::string, int> out = a;
  for (const auto& [k, d] : b) {
    auto it = out.find(k);
    if (it == out.end() || d < it->second) out[k] = d;
  }
  return out;
}

// True on one side is enough; false entries are left out, so a stored key means true.
Map<std::string, bool> joinIncoming(const Map<std::string, bool>& a, const Map<std::string, bool>& b) {
  Map<std::string, bool> out;
  for (const auto& [k, on] : a)
    if (on) out[k] = true;
  for (const auto& [k, on] : b)
    if (on) out[k] = true;
  return out;
}

// The order of the arguments counts, since a wins a conflict. An empty source counts as no source
// and cannot hide the other side's.
Map<std::string, std::string> joinOrigin(const Map<std::string, std::string>& a,
                                         const Map<std::string, std::string>& b) {
  Map<std::string, std::string> out;
  for (const auto& [k, src] : a)
    if (!src.empty()) out[k] = src;
  for (const auto& [k, src] : b) {
    if (src.empty()) continue;
    auto it = out.find(k);
    // Where both sides name different sources, the first one's stays.
    if (it == out.end()) out[k] = src;
  }
  return out;
}

// Starts from the state before the split and adds a key only when both branches set it; one branch
// alone proves nothing about the path that skipped it.
Map<std::string, bool> joinReplaced(const Map<std::string, bool>& p, const Map<std::string, bool>& a,
                                    const Map<std::string, bool>& b) {
  Map<std::string, bool> out = p;
  for (const auto& [k, on] : a) {
    if (!on) continue;
    auto it = b.find(k);
    if (it != b.end() && it->second) out[k] = true;
  }
  return out;
}

// A tag survives only where both sides hold the same one. A key on one side alone, or with two
// tags, becomes "?", and joining "?" with a real tag later gives "?" again. Two empty sides give
// null, so an absent map stays absent.
Ref<Map<std::string, std::string>> joinPort(const Ref<Map<std::string, std::string>>& a,
                                            const Ref<Map<std::string, std::string>>& b) {
  bool aEmpty = !a || a->empty(), bEmpty = !b || b->empty();
  if (aEmpty && bEmpty) return nullptr;
  auto out = fresh<Map<std::string, std::string>>();
  static const Map<std::string, std::string> none;
  const auto& am = a ? *a : none;
  const auto& bm = b ? *b : none;
  static const std::string unknown = "?";
  for (const auto& [k, tag] : am) {
    auto it = bm.find(k);
    out->emplace(k, it != bm.end() && it->second == tag ? tag : unknown);
  }
  for (const auto& [k, tag] : bm)
    if (!am.count(k)) out->emplace(k, unknown);
  return out;
}

Map<int, bool> joinFrozenSt(const Map<int, bool>& a, const Map<int, bool>& b) {
  Map<int, bool> out;
  for (const auto& [id, on] : a)
    if (on) out[id] = true;
  for (const auto& [id, on] : b)
    if (on) out[id] = true;
  return out;
}

// Where both sides have an id for a name, b's replaces a's, so swapping the arguments can change
// the result.
Map<std::string, int> joinStor(const Map<std::string, int>& a, const Map<std::string, int>& b) {
  Map<std::string, int> out = a;
  for (const auto& [k, id] : b) out[k] = id;
  return out;
}

// Keys come from the joined states, so a path that is live after the join loses its stamp. The
// later stamp wins: 4 on one side and 7 on the other give 7, and a missing one counts as 0.
Map<std::string, int> joinStamps(const GuardMap& states, const Map<std::string, int>& a,
                                 const Map<std::string, int>& b) {
  Map<std::string, int> out;
  auto stamp = [](const Map<std::string, int>& m, const std::string& k) {
    auto it = m.find(k);
    return it == m.end() ? 0 : it->second;
  };
  for (const auto& [k, s] : states) {
    int v = std::max(stamp(a, k), stamp(b, k));
    if (v > 0) out[k] = v;
  }
  return out;
}

}  // namespace kiv::kv

namespace kiv::kv {

// ---- Pointer bindings, sources and re-point counts ----

namespace {

// An empty slot matches nothing, not even another empty slot, so two such bindings are treated as
// different.
bool sameBind(const ptrBind& x, const ptrBind& y) {
  return !x.slot.empty() && x.slot == y.slot && x.root == y.root;
}

// Two unknown sources do not agree, since nothing shows that they are the same.
bool agrees(const ptrSrc& x, const ptrSrc& y) {
  return x.known() && y.known() && x.idx == y.idx && x.path == y.path;
}

// A null map and a missing key both give null. The result points into the map and lasts only as
// long as that entry.
template <class V>
const V* at(const Map<std::string, V>* m, const std::string& k) {
  if (!m) return nullptr;
  auto it = m->find(k);
  return it == m->end() ? nullptr : &it->second;
}

}  // namespace

Ref<Map<std::string, ptrBind>> joinBinds(const Ref<Map<std::string, ptrBind>>& base,
                                         const Ref<Map<std::string, ptrBind>>& a,
                                         const Ref<Map<std::string, ptrBind>>& b) {
  // Null is returned only when no side has a map; an empty map on one side still gives a map.
  if (!base && !a && !b) return nullptr;
  auto out = base ? std::make_shared<Map<std::string, ptrBind>>(*base) : fresh<Map<std::string, ptrBind>>();
  std::set<std::string> paths;
  for (const auto* m : {base.get(), a.get(), b.get()})
    if (m)
      for (const auto& [k, v] : *m) paths.insert(k);
  for (const std::string& p : paths) {
    const ptrBind *x = at(a.get(), p), *y = at(b.get(), p), *z = at(base.get(), p);
    // With p bound to s before the split, both branches binding it to t give t, while t on one
    // side and s on the other give s back. Bindings to t and u leave p unbound, as neither side
    // kept s. A path unbound on one side keeps its earlier binding if it had one.
    if (x && y && sameBind(*x, *y))
      (*out)[p] = *x;
    else if (x && y && z && (sameBind(*z, *x) || sameBind(*z, *y)))
      (*out)[p] = *z;
    else if (!(x && y) && z)
      (*out)[p] = *z;
    else
      out->erase(p);
  }
  return out;
}

Map<std::string, ptrSrc> joinPtr(const Map<std::string, ptrSrc>& base, const Map<std::string, ptrSrc>& a,
                                 const Map<std::string, ptrSrc>& b) {
  Map<std::string, ptrSrc> out = base;
  for (const auto& [k, sa] : a) {
    auto sb = b.find(k);
    // A path with a source on one side only keeps its base entry, or stays absent;
    // keepJoinRetargets then picks up the source that was passed over.
    if (sb == b.end()) continue;
    // The unknown source replaces the base entry too, so a path that the sides disagree on cannot
    // fall back to its old source.
    out[k] = agrees(sa, sb->second) ? sa : ptrSrc{ptrSrc::unknown, ""};
  }
  return out;
}

Map<std::string, int> joinReseat(const Map<std::string, int>& base, const Map<std::string, int>& a,
                                 const Map<std::string, int>& b) {
  Map<std::string, int> out = base;
  std::set<std::string> paths;
  for (const auto* m : {&base, &a, &b})
    for (const auto& [k, v] : *m) paths.insert(k);
  auto count = [](const Map<std::string, int>& m, const std::string& k) {
    auto it = m.find(k);
    return it == m.end() ? 0 : it->second;
  };
  for (const std::string& p : paths) {
    int n = count(base, p);
    // Only the growth common to both sides counts. From 2, sides at 5 and 3 grew by 3 and 1, so
    // the result is 3. A count below the base is growth 0 and leaves the base value.
    int up = std::min(std::max(0, count(a, p) - n), std::max(0, count(b, p) - n));
    if (up > 0) out[p] = n + up;
  }
  return out;
}

// ---- Origins and held interfaces ----

Map<std::string, std::vector<chanOrigin>> joinChanFrom(
    const std::vector<const Map<std::string, std::vector<chanOrigin>>*>& maps) {
  Map<std::string, std::vector<chanOrigin>> out;
  std::set<std::string> keys;
  for (const auto* m : maps)
    if (m)
      for (const auto& [k, v] : *m) keys.insert(k);
  // A repeat is found by its fields, not by a walk of the list: lists of a name reused in many
  // branches grow with them.
  using originKey = std::tuple<int, std::string, bool, std::string>;
  for (const std::string& k : keys) {
    // Live and other origins are gathered apart, so that the live ones end up last in the joined
    // list whichever side they came from.
    std::vector<chanOrigin> stale, live;
    Map<originKey, size_t> seen;
    for (const auto* m : maps)
      if (const std::vector<chanOrigin>* list = at(m, k))
        for (const chanOrigin& o : *list) {
          std::vector<chanOrigin>& to = o.Live ? live : stale;
          // The stored position is where the origin is about to be pushed. Live is part of the
          // key, so a repeat finds its position in the same list. Spent is not in the key: a
          // repeat that is spent marks the kept entry instead of adding a second one.
          auto [it, added] = seen.try_emplace(originKey{o.Param, o.Path, o.Live, o.Witness}, to.size());
          if (added)
            to.push_back(o);
          else if (o.Spent)
            to[it->second].Spent = true;
        }
    stale.insert(stale.end(), live.begin(), live.end());
    if (!stale.empty()) out[k] = std::move(stale);
  }
  return out;
}

// A held value survives a join only where every side holds the same one.
Map<std::string, ifaceHold> joinIfaceHold(const std::vector<const Map<std::string, ifaceHold>*>& maps) {
  Map<std::string, ifaceHold> out;
  // A key missing from the first map cannot be held on every side, so walking that map is enough.
  // A null map on any side leaves nothing held.
  if (maps.empty() || !maps[0]) return out;
  for (const auto& [k, h] : *maps[0]) {
    bool all = true;
    for (size_t i = 1; i < maps.size() && all; i++) {
      const ifaceHold* o = at(maps[i], k);
      all = o && o->slot == h.slot && o->concrete == h.concrete;
    }
    if (all) out[k] = h;
  }
  return out;
}

// ---- The operation log ----

bool opCovers(const ChanOp& r, const ChanOp& m) {
  if (r.Param != m.Param) return false;
  // A re-point of the parameter itself, with an empty path, covers moves of that same empty path
  // but not moves of its fields.
  if (r.Path.empty()) return m.Path.empty();
  // The added dot keeps the match on whole fields: "a" covers "a" and "a.b" but not "ab".
  return m.Path == r.Path || startsWith(m.Path, r.Path + ".");
}

namespace {

using opDest = std::pair<int, std::string>;
using opKey = std::pair<int, std::string>;

// One log seen by the join: the ordinal of each re-point among those of its slot, where the
// re-points of each parameter stand, and the version of each move.
struct logView {
  // Borrowed from the caller: the log must outlive the view and keep its entries in place.
  const std::vector<ChanOp>* log = nullptr;
  std::vector<int> ord;
  // The number of agreed re-points that cover the move and come before it.
  std::vector<int> ver;
  // Set for a move that follows a covering re-point outside the agreed prefix; such moves are not
  // paired.
  std::vector<bool> drop;
  Map<int, std::vector<size_t>> repoints;  // parameter -> positions of its re-points
  // Positions in log order, so an entry's index in its list equals its ord.
  Map<opDest, std::vector<size_t>> byDest;
};

// Fills in the re-points only. Versions and drops stay at their defaults until tagMoves runs,
// which needs the agreed prefixes computed from both views.
logView view(const std::vector<ChanOp>& log) {
  logView v;
  v.log = &log;
  v.ord.assign(log.size(), 0);
  v.ver.assign(log.size(), 0);
  v.drop.assign(log.size(), false);
  for (size_t i = 0; i < log.size(); i++) {
    if (log[i].Kind != ChanOp::Retarget) continue;
    auto& list = v.byDest[{log[i].Param, log[i].Path}];
    v.ord[i] = static_cast<int>(list.size());
    list.push_back(i);
    v.repoints[log[i].Param].push_back(i);
  }
  return v;
}

// A re-point is shared by both sides exactly when its ord is below this number; a slot without an
// entry has 0, so none of its re-points is shared.
int agreedOf(const Map<opDest, int>& agreed, const ChanOp& r) {
  auto it = agreed.find({r.Param, r.Path});
  return it == agreed.end() ? 0 : it->second;
}

// Two covering re-points before a move, both agreed, give it version 2; if only the first is
// agreed, the move is dropped from pairing.
void tagMoves(logView& v, const Map<opDest, int>& agreed) {
  const std::vector<ChanOp>& log = *v.log;
  for (size_t i = 0; i < log.size(); i++) {
    if (log[i].Kind != ChanOp::Move) continue;
    auto rp = v.repoints.find(log[i].Param);
    if (rp == v.repoints.end()) continue;
    for (size_t j : rp->second) {
      // Positions rise within the list, so the rest also come after the move and cannot affect it.
      if (j >= i) break;
      if (!opCovers(log[j], log[i])) continue;
      if (v.ord[j] >= agreedOf(agreed, log[j])) {
        v.drop[i] = true;
        v.ver[i] = 0;
        break;
      }
      v.ver[i]++;
    }
  }
}

ChanOp maybe(ChanOp op) {
  op.Maybe = true;
  return op;
}

// Moves that follow a re-point the other side did not make go last, behind the re-points they
// depend on.
void appendProvisional(std::vector<ChanOp>& out, const logView& v, const Map<opDest, int>& agreed) {
  const std::vector<ChanOp>& log = *v.log;
  // Several moves may depend on one re-point; the set puts it out once, ahead of the first of
  // them.
  std::set<size_t> appended;
  for (size_t i = 0; i < log.size(); i++) {
    if (log[i].Kind != ChanOp::Move || !v.drop[i]) continue;
    auto rp = v.repoints.find(log[i].Param);
    if (rp != v.repoints.end())
      for (size_t j : rp->second) {
        if (j >= i) break;
        if (opCovers(log[j], log[i]) && v.ord[j] >= agreedOf(agreed, log[j]) && appended.insert(j).second)
          out.push_back(maybe(log[j]));
      }
    out.push_back(maybe(log[i]));
  }
}

}  // namespace

// Merges by version: round k puts out a's moves of version k, paired with b's where possible, then
// b's unpaired ones, then the agreed re-points with ordinal k. Moves behind a re-point that is not
// agreed follow at the end. A move that one side lacks is marked Maybe.
std::vector<ChanOp> joinOps(const std::vector<ChanOp>& a, const std::vector<ChanOp>& b) {
  if (a == b) return a;
  // Without re-points every move has version 0 and pairs in order: a common prefix pairs with
  // itself, so only what follows it is joined.
  auto repoint = [](const ChanOp& op) { return op.Kind == ChanOp::Retarget; };
  if (std::none_of(a.begin(), a.end(), repoint) && std::none_of(b.begin(), b.end(), repoint)) {
    size_t n = std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin();
    // The recursion goes one level deep: the tails differ at their first entry or one of them is
    // empty, so the next call finds n at 0 and goes on to the full join.
    if (n > 0) {
      std::vector<ChanOp> out(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n));
      std::vector<ChanOp> rest =
          joinOps(std::vector<ChanOp>(a.begin() + static_cast<std::ptrdiff_t>(n), a.end()),
                  std::vector<ChanOp>(b.begin() + static_cast<std::ptrdiff_t>(n), b.end()));
      out.insert(out.end(), rest.begin(), rest.end());
      return out;
    }
  }
  logView va = view(a), vb = view(b);

  // Re-points made the same way on both sides form the agreed prefix of each slot.
  Map<opDest, int> agreed;
  for (const auto& [d, la] : va.byDest) {
    auto lb = vb.byDest.find(d);
    if (lb == vb.byDest.end()) continue;
    int n = 0;
    while (n < static_cast<int>(la.size()) && n < static_cast<int>(lb->second.size())) {
      const ChanOp &x = a[la[n]], &y = b[lb->second[n]];
      // Only a prefix counts. After the first difference the slots point elsewhere, so later
      // re-points that look alike are not agreed.
      if (x.From != y.From || x.FromPath != y.FromPath) break;
      n++;
    }
    if (n > 0) agreed[d] = n;
  }
  tagMoves(va, agreed);
  tagMoves(vb, agreed);

  int top = -1;
  Map<int, std::vector<size_t>> movesA, movesB, repointsA;
  for (size_t i = 0; i < a.size(); i++)
    if (a[i].Kind == ChanOp::Move && !va.drop[i]) {
      movesA[va.ver[i]].push_back(i);
      top = std::max(top, va.ver[i]);
    } else if (a[i].Kind == ChanOp::Retarget && va.ord[i] < agreedOf(agreed, a[i])) {
      repointsA[va.ord[i]].push_back(i);
    }
  // Unpaired moves of b, by version and slot, in b's order.
  Map<int, Map<opKey, std::vector<size_t>>> openB;
  for (size_t i = 0; i < b.size(); i++)
    if (b[i].Kind == ChanOp::Move && !vb.drop[i]) {
      movesB[vb.ver[i]].push_back(i);
      openB[vb.ver[i]][{b[i].Param, b[i].Path}].push_back(i);
      top = std::max(top, vb.ver[i]);
    }
  // Agreed re-points need a round even when no move follows them: two on one slot have ordinals 0
  // and 1, so top must reach at least 1.
  for (const auto& [d, n] : agreed) top = std::max(top, n - 1);

  std::vector<ChanOp> out;
  std::vector<bool> paired(b.size(), false);
  for (int k = 0; k <= top; k++) {
    // Starts again in each round, because the queues in openB are kept per version.
    Map<opKey, size_t> used;
    for (size_t i : movesA[k]) {
      ChanOp op = a[i];
      auto& queue = openB[k][{op.Param, op.Path}];
      size_t& u = used[{op.Param, op.Path}];
      // The nth move of a slot in a pairs with the nth in b. If a moves x twice and b once, the
      // first stays definite unless either side had it as Maybe, and the second becomes Maybe.
      if (u < queue.size()) {
        size_t j = queue[u++];
        paired[j] = true;
        op.Maybe = op.Maybe || b[j].Maybe;
      } else {
        op.Maybe = true;
      }
      out.push_back(op);
    }
    for (size_t j : movesB[k])
      if (!paired[j]) {
        paired[j] = true;
        out.push_back(maybe(b[j]));
      }
    // Re-point 0 must come before the moves of version 1 that it covers and after those of version
    // 0. The entry is taken from a alone, since b made the same one.
    for (size_t i : repointsA[k]) out.push_back(a[i]);
  }
  appendProvisional(out, va, agreed);
  appendProvisional(out, vb, agreed);

  // A re-point with Nil may have been left out above, being neither agreed nor needed by a move.
  // It is added as Maybe, once per slot, unless the result already has a Nil re-point for that
  // slot.
  std::set<opDest> nils;
  for (const ChanOp& op : out)
    if (op.Kind == ChanOp::Retarget && op.Nil) nils.insert({op.Param, op.Path});
  for (const auto* log : {&a, &b})
    for (const ChanOp& op : *log)
      if (op.Kind == ChanOp::Retarget && op.Nil && nils.insert({op.Param, op.Path}).second)
        out.push_back(maybe(op));
  return out;
}

// ---- Re-points a join loses ----

void checker::keepJoinRetargets(const Map<std::string, ptrSrc>& base, const Map<std::string, ptrSrc>& a,
                                const Map<std::string, ptrSrc>& b) {
  std::set<std::string> paths;
  for (const auto* m : {&a, &b})
    for (const auto& [k, v] : *m) paths.insert(k);
  auto holds = [](const Map<std::string, ptrSrc>* m, const std::string& p, const ptrSrc& s) {
    const ptrSrc* have = at(m, p);
    return have && agrees(*have, s);
  };
  for (const std::string& p : paths) {
    const ptrSrc *sa = at(&a, p), *sb = at(&b, p);
    // A source is lost when it is known but found neither in the base nor in the live map. With
    // sources 0 before, 1 in a and 2 in b, the join is unknown and both are lost; if b keeps 0,
    // only a's is.
    bool aLost = sa && sa->known() && !holds(&base, p, *sa) && !holds(ptrSrcs.get(), p, *sa);
    bool bLost = sb && sb->known() && !holds(&base, p, *sb) && !holds(ptrSrcs.get(), p, *sb);
    if (!aLost && !bLost) continue;
    if (!p.empty()) (*published)[p] = true;
    // True only when both sides lost their source; if one side still agrees with the base or the
    // joined map, addAlt is told not to drop the entry.
    bool dropEntry = aLost && bLost;
    if (aLost) addAlt(p, sa->idx, sa->path, dropEntry);
    if (bLost && !(aLost && agrees(*sb, *sa))) addAlt(p, sb->idx, sb->path, dropEntry);
  }
}

// For a body that may not have run: the state without it still holds, so addAlt gets false for the
// drop. Sources equal to the earlier or the live one need no alternative.
void checker::keepArmRetargets(const Map<std::string, ptrSrc>& base, const Map<std::string, ptrSrc>& arm) {
  for (const auto& [p, s] : arm) {
    if (!s.known()) continue;
    const ptrSrc* was = at(&base, p);
    const ptrSrc* now = at(ptrSrcs.get(), p);
    if ((was && agrees(s, *was)) || (now && agrees(s, *now))) continue;
    if (!p.empty()) (*published)[p] = true;
    addAlt(p, s.idx, s.path, false);
  }
}

}  // namespace kiv::kv

namespace kiv::kv {

// ---- Maybe-bindings ----

namespace {

// An unbound path and a chanBorrow binding both read as an empty slot, so neither offers a target.
std::string boundSlot(const Map<std::string, ptrBind>* m, const std::string& p) {
  const ptrBind* b = at(m, p);
  return b && !b->chanBorrow ? b->slot : "";
}

// A maybe-binding holds while the path is still bound as the join left it.
const mayBind* validMay(const Map<std::string, mayBind>* may, const Map<std::string, ptrBind>* binds,
                        const std::string& p) {
  // The empty slot matches too: a maybe-binding recorded for a path the join left unbound is valid
  // until that path is bound again.
  const mayBind* m = at(may, p);
  return m && m->slot == boundSlot(binds, p) ? m : nullptr;
}

}  // namespace

// Gathers the slots a path may be bound to besides the joined one. If one side binds p to x and
// the other to y and the join leaves p unbound, the result has an empty slot with the alternatives
// x and y. Alternatives from earlier joins are carried over while still valid on their side.
Map<std::string, mayBind> joinMayBinds(const std::vector<bindSide>& sides,
                                       const Map<std::string, ptrBind>* joined) {
  std::set<std::string> paths;
  for (const bindSide& s : sides) {
    if (s.binds)
      for (const auto& [k, v] : *s.binds) paths.insert(k);
    if (s.may)
      for (const auto& [k, v] : *s.may) paths.insert(k);
  }
  Map<std::string, mayBind> out;
  for (const std::string& p : paths) {
    // Stored with the alternatives as well, so that validMay can tell later whether the path was
    // bound anew.
    std::string js = boundSlot(joined, p);
    std::vector<std::string> alts;
    auto add = [&](const std::string& slot) {
      if (!slot.empty() && slot != js && std::find(alts.begin(), alts.end(), slot) == alts.end())
        alts.push_back(slot);
    };
    for (const bindSide& s : sides) {
      add(boundSlot(s.binds, p));
      if (const mayBind* m = validMay(s.may, s.binds, p))
        for (const std::string& a : m->alts) add(a);
    }
    if (!alts.empty()) out[p] = mayBind{js, std::move(alts)};
  }
  return out;
}

// Tries the full path, then shorter prefixes, and puts each alternative in place of the prefix.
// For "a.b.c" with x as an alternative of "a.b", it chases "x.c". The order is from the longest
// prefix to the shortest, and repeats are not removed.
std::vector<std::string> checker::mayTargets(const std::string& path) const {
  std::vector<std::string> out;
  if (!mayBinds || mayBinds->empty() || path.empty()) return out;
  size_t n = path.size();
  for (;;) {
    std::string prefix = path.substr(0, n);
    if (const mayBind* m = validMay(mayBinds.get(), ptrBinds.get(), prefix))
      for (const std::string& a : m->alts) out.push_back(chase(a + path.substr(n)));
    size_t dot = prefix.rfind('.');
    if (dot != std::string::npos && dot >= 1)
      n = dot;
    else if (n > 2 && prefix.compare(n - 2, 2, "[]") == 0)
      n -= 2;
    else
      return out;
  }
}

}  // namespace kiv::kv
