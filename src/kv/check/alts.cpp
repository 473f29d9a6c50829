// Alternative sources of pointer slots: the re-points a body makes on some paths only, the field
// sources they leave behind, and what a move through such a slot does to its possible owners.
#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kv/check/checker.h"
#include "kv/check/path.h"

namespace kiv::kv {

namespace {

void addOnce(std::vector<ChanAlt>& list, const ChanAlt& a) {
  if (std::find(list.begin(), list.end(), a) == list.end()) list.push_back(a);
}

}  // namespace

// ---- Collecting alternatives and retargets ----

void checker::addAlt(const std::string& path, int from, const std::string& fromPath, bool dropEntry) {
  // A source number below the receiver's names no parameter, so it could not be expressed to a
  // caller.
  if (path.empty() || from < ptrSrc::recv) return;
  auto [head, rest] = splitSlot(path);
  if (!rest.empty()) {
    if (std::optional<int> n = useParam(head)) {
      // A field of a parameter held by value is the callee's own copy: no caller sees it.
      if (paramSlot(head)) addOnce(*chanAlts, ChanAlt{*n, rest, from, fromPath, dropEntry});
      return;
    }
  }
  // Reached when the path is not a field under a parameter: it may still be an element of a
  // collection parameter, and is dropped if it is not.
  if (std::optional<indexRef> r = indexSlot(path))
    addOnce(*chanAlts, ChanAlt{r->param, r->tail, from, fromPath, dropEntry});
}

// Turns what the body check learned into the function's summary for its callers, in parameter
// numbers and relative paths, since local names mean nothing to them. Retargets add up over
// repeated checks, while the alternatives are replaced each time.
void checker::noteRetargets() {
  if (!curFn) return;
  Later<ChanRetarget>& out = curFn->ChanRetargets;
  auto add = [&](const ChanRetarget& r) {
    if (std::find(out.begin(), out.end(), r) == out.end()) out.push_back(r);
  };
  if (ptrSrcs)
    for (const auto& [slot, src] : *ptrSrcs) {
      if (!src.known()) continue;
      auto [head, rest] = splitSlot(slot);
      if (!rest.empty()) {
        if (std::optional<int> n = useParam(head)) {
          if (paramSlot(head)) add(ChanRetarget{*n, rest, src.idx, src.path});
          // A field under a parameter is settled here even if nothing was added; it must not be
          // tried again as an element slot.
          continue;
        }
      }
      if (std::optional<indexRef> r = indexSlot(slot))
        add(ChanRetarget{r->param, r->tail, src.idx, src.path});
    }
  // The list grows over every check of the body; sorted, no summary depends on the order of
  // the checks that filled it.
  std::sort(out.begin(), out.end(), [](const ChanRetarget& a, const ChanRetarget& b) {
    return std::tie(a.Param, a.Path, a.From, a.FromPath) < std::tie(b.Param, b.Path, b.From, b.FromPath);
  });
  curFn->ChanAlts = chanAlts ? *chanAlts : std::vector<ChanAlt>{};
}

// Notes that a pointer parameter is used as the channel it borrows. It answers true for a use
// already listed as well; false means that path is not such a parameter, or is a field of one.
bool checker::chanParamUse(const std::string& path) {
  if (!curFn) return false;
  auto [head, rest] = splitSlot(path);
  if (!rest.empty()) return false;
  std::optional<int> n = ptrParam(head);
  if (!n || !ptrBinds) return false;
  auto b = ptrBinds->find(head);
  if (b == ptrBinds->end() || !b->second.chanBorrow) return false;
  Later<ChanUse>& uses = curFn->ChanUses;
  bool have = std::any_of(uses.begin(), uses.end(),
                          [&](const ChanUse& u) { return u.Param == *n && u.Path.empty(); });
  if (!have) uses.push_back(ChanUse{*n, ""});
  return true;
}

// ---- Alternative field sources ----

// The channel fields under dst stand for the same fields under src. Kept as one record and
// matched against paths when asked: a structure that points at itself has no end of such paths.
void checker::rememberAlt(const std::string& dst, const std::string& src, const typ& t) {
  if (dst.empty() || src.empty()) return;
  if (!altFields) altFields = fresh<Map<std::string, altRoot>>();
  // One record serves a destination: sources pile up without repeats, while the type is that of
  // the latest call.
  altRoot& r = (*altFields)[dst];
  r.t = t;
  if (std::find(r.srcs.begin(), r.srcs.end(), src) == r.srcs.end()) r.srcs.push_back(src);
}

// rel (".f.g") names a channel field under a value of type t: held by value, or reached through
// at most seventeen pointers, the last of which may point at the channel itself.
bool checker::chanFieldRel(const std::string& rel, const typ& t) const {
  if (rel.size() < 2 || rel[0] != '.') return false;
  typ cur = t;
  int hops = 0;
  size_t at = 1;
  while (true) {
    // Takes one field name per round: for ".f.g" the first round reads "f" from position 1 and the
    // second "g" from position 3, where no further dot makes it the last.
    size_t dot = rel.find('.', at);
    bool last = dot == std::string::npos;
    std::string step = rel.substr(at, last ? std::string::npos : dot - at);
    // Fields can be looked up only in a plain named struct; a pointer has been stripped before
    // this point, so one seen here came in with t.
    if (cur.ptr || cur.elem || cur.key || cur.iface || cur.name.empty() || nameIs(cur.name, "chan"))
      return false;
    auto st = pkgStructs->find(cur.name);
    if (st == pkgStructs->end()) return false;
    const Field* field = nullptr;
    for (const Field& f : st->second->Fields)
      if (f.Name == step && f.Type) field = &f;
    if (!field) return false;
    if (field->Type->Ptr) {
      typ p = typOf(field->Type);
      p.ptr = false;
      // Seventeen pointers pass and the eighteenth is refused, which bounds the walk through a
      // type that points at itself.
      if (++hops > 17) return false;
      if (chanTyp(p)) return last;
      if (last) return false;
      cur = p;
    } else if (chanValue(field->Type)) {
      return last;
    } else {
      if (last) return false;
      cur = typOf(field->Type);
    }
    // A last step has returned in every branch above, so dot is a real position here.
    at = dot + 1;
  }
}

// Expands the stored records for one path: if "p" has the sources "q" and "r", then "p.c" gives
// "q.c" and "r.c", provided that ".c" names a channel field of the recorded type.
std::vector<std::string> checker::altFieldsOf(const std::string& path) const {
  std::vector<std::string> out;
  if (!altFields || altFields->empty() || path.empty()) return out;
  auto from = [&](const std::string& p) {
    // Each enclosing prefix is tried, the nearest first, since the record may sit on any pointer
    // above the field.
    for (std::optional<std::string> d = dotParent(p); d && !d->empty(); d = dotParent(*d)) {
      auto it = altFields->find(*d);
      if (it == altFields->end()) continue;
      std::string rel = p.substr(d->size());
      if (!chanFieldRel(rel, it->second.t)) continue;
      for (const std::string& s : it->second.srcs) {
        std::string a = s + rel;
        if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
      }
    }
  };
  from(path);
  // The record may have been made under the slot's other name, so the chased path is searched as
  // well; its finds follow those of the written path.
  std::string c = chase(path);
  if (c != path) from(c);
  return out;
}

// A move through path may have emptied any of its alternative sources, so each is marked as
// possibly moved and the move is noted for the parameter that holds it.
void checker::markAltAt(const std::string& path) {
  for (const std::string& a : altFieldsOf(path)) {
    // A source known to be moved keeps that state; writing the weaker one over it would lose a
    // certainty.
    if (guardAt(a) != guardState::moved) setGuard(a, guardState::maybeMoved);
    auto [head, rest] = splitSlot(a);
    if (std::optional<int> n = carrierSlot(head, rest)) {
      noteMove(*n, rest, true);
      continue;
    }
    // The chased name is tried only when the plain one is no parameter's slot, so a source notes
    // one move at the most.
    std::string c = chase(a);
    if (c == a) continue;
    auto [ch, cr] = splitSlot(c);
    if (std::optional<int> n = carrierSlot(ch, cr)) noteMove(*n, cr, true);
  }
}

// ---- Moves through a published or re-pointed slot ----

bool checker::underAlt(const std::string& path) const {
  // A published slot counts at path itself or above it, a re-pointed one only above: replacing a
  // pointer changes what lies below it.
  auto holds = [](const auto& m, const std::string& k) { return m && m->count(k) > 0; };
  if (holds(published, path)) return true;
  for (std::optional<std::string> p = dotParent(path); p && !p->empty(); p = dotParent(*p))
    if (holds(published, *p) || holds(ptrSrcs, *p)) return true;
  return false;
}

bool checker::srcPrefixed(const std::string& path) const {
  if (!ptrSrcs) return false;
  for (std::optional<std::string> p = dotParent(path); p && !p->empty(); p = dotParent(*p))
    if (ptrSrcs->count(*p)) return true;
  return false;
}

// Looks origins up under the written path first and then under the chased one. The list is a copy,
// so changing it leaves the recorded origins as they are.
std::vector<chanOrigin> checker::moveOrigins(const std::string& path) {
  if (!origins) return {};
  auto it = origins->find(path);
  if (it == origins->end()) {
    std::string c = chase(path);
    if (c == path) return {};
    it = origins->find(c);
    if (it == origins->end()) return {};
  }
  std::vector<chanOrigin> list = it->second;
  return withUnmovedCarrier(path, list);
}

std::string checker::originSlot(const chanOrigin& o) const { return slotName(o.Param, o.Path); }

void checker::markOriginSpent(const chanOrigin& o) {
  std::string s = originSlot(o);
  if (!s.empty() && guardAt(s) != guardState::moved) setGuard(s, guardState::maybeMoved);
}

// Spreads a move through path over its possible owners. True tells the caller that the slot's own
// parameter is not among them and that a pointer above was re-pointed; without any known origins,
// the re-pointing alone decides.
bool checker::noteAltMoves(const std::string& path) {
  if (!underAlt(path)) return false;
  markAltAt(path);
  std::vector<chanOrigin> from = moveOrigins(path);
  if (from.empty()) return srcPrefixed(path);
  auto [head, rest] = splitSlot(chase(path));
  std::optional<int> n = carrierSlot(head, rest);
  bool self = false, other = false;
  for (const chanOrigin& o : from) {
    // The slot's own entry is left to the caller. If path resolves to c of parameter 0 and the
    // origins are c of 0 and c of 1, only the second is noted here and the result is false.
    if (n && o.Param == *n && o.Path == rest) {
      self = true;
      continue;
    }
    noteMove(o.Param, o.Path, true);
    markOriginSpent(o);
    other = true;
  }
  return other && !self && srcPrefixed(path);
}

// The reading counterpart of noteAltMoves: it changes no guard state and tells whether some other
// possible source is already empty.
bool checker::altVacant(const std::string& path) {
  if (!underAlt(path)) return false;
  std::string c = chase(path);
  auto [head, rest] = splitSlot(c);
  std::optional<int> n = carrierSlot(head, rest);
  for (const std::string& a : altFieldsOf(path))
    if (a != path && a != c && witnessVacant(a)) return true;
  for (const chanOrigin& o : moveOrigins(path)) {
    bool vacant = o.Spent || witnessVacant(o.Witness);
    if (vacant && !(n && o.Param == *n && o.Path == rest)) return true;
  }
  return false;
}

// ---- Applying a callee's alternatives at a call ----

typ checker::paramTyp(const Fn* callee, int param) const {
  // A missing callee, a missing receiver or a number out of range gives an empty type instead of
  // failing.
  if (!callee) return typ{};
  if (param == ptrSrc::recv) return callee->Recv ? typOf(callee->Recv->Type) : typ{};
  if (param < 0 || static_cast<size_t>(param) >= callee->Params.size()) return typ{};
  return typOf(callee->Params[param].Type);
}

bool checker::pointeeDead(const std::string& path, const typ& t) {
  bool dead = false;
  // One vacant channel field is enough; once found, the remaining fields are no longer queried.
  eachChanField(path, t, [&](const std::string& f) { dead = dead || slotVacant(f); });
  return dead;
}

void checker::sealPointee(const std::string& path, bool dead, bool allDrop, const typ& t) {
  eachChanField(path, t, [&](const std::string& f) {
    // A dead source outweighs a complete re-point: the fields become possibly moved and are not
    // reopened, since one path may have left an empty channel there.
    if (dead) {
      if (guardAt(f) != guardState::moved) setGuard(f, guardState::maybeMoved);
    } else if (allDrop) {
      reopenSlot(f);
    }
  });
  // Every path re-pointed the slot: it no longer points at what it pointed at before the call.
  if (allDrop && !dead && ptrBinds) ptrBinds->erase(path);
}

// Lists the other names of a field inside an element: with "e" listed under "xs[]", "xs[].f" gives
// "e.f". A path that ends at its first "[]" has no field part and gives nothing.
std::vector<std::string> checker::elemAliases(const std::string& path) const {
  std::vector<std::string> out;
  size_t at = path.find("[]");
  if (at == std::string::npos || !aliases || aliases->empty()) return out;
  std::string k = path.substr(0, at + 2);
  if (k.size() == path.size()) return out;
  auto it = aliases->find(k);
  if (it == aliases->end()) return out;
  std::string tail = path.substr(k.size());
  for (const std::string& a : it->second) out.push_back(a + tail);
  return out;
}

void checker::spreadElem(const std::string& path, const std::vector<std::string>& srcs, bool dead,
                         bool allDrop, const typ& t) {
  // Each other name of the element gets what applyAlts gave the first one: the sources, their
  // origins, the published mark and the sealing. Otherwise a later use through such a name would
  // miss the call's effect.
  for (const std::string& e : elemAliases(path)) {
    if (e.empty() || e == path) continue;
    for (const std::string& s : srcs) {
      rememberAlt(e, s, t);
      if (e != s && !s.empty()) {
        std::set<std::string> visited;
        mergeFields(e, s, visited, 0, t);
      }
    }
    // This relies on applyAlts having created the map, which it does for a slot with a name as
    // soon as there is a source.
    if (!srcs.empty()) (*published)[e] = true;
    sealPointee(e, dead, allDrop, t);
  }
}

void checker::mergeFields(const std::string& dst, const std::string& src, std::set<std::string>& visited,
                          int depth, const typ& t) {
  if (t.elem || t.key || t.iface || t.name.empty() || nameIs(t.name, "chan") || visited.count(t.name)) return;
  auto st = pkgStructs->find(t.name);
  if (st == pkgStructs->end()) return;
  visited.insert(t.name);
  for (const Field& f : st->second->Fields) {
    if (!f.Type) continue;
    std::string D = dst + "." + f.Name, S = src + "." + f.Name;
    // A channel field takes over the source's origins in addition to its own, because the slot may
    // hold either value after the call.
    if (chanValue(f.Type)) {
      mergeChanFrom(D, copiedOrigins(S));
    } else if (f.Type->Ptr) {
      // Past a pointer only what the flow has written down is copied: the origins a slot has
      // by default are found again from the alternative field sources.
      if (depth <= 15 && knownUnder(S)) {
        std::set<std::string> next;
        typ p = typOf(f.Type);
        p.ptr = false;
        mergeFields(D, S, next, depth + 1, p);
      }
    } else if (!visited.count(f.Type->Name)) {
      mergeFields(D, S, visited, depth, typOf(f.Type));
    }
  }
  visited.erase(t.name);
}

bool checker::knownUnder(const std::string& path) const {
  auto under = [](const auto& m, const std::string& p) {
    if (!m || p.empty()) return false;
    // The first key at or after the prefix settles it: if that one does not lie under p, no key
    // does. "p.a.c" makes "p.a" known, while an entry for "p.a" alone does not.
    auto it = m->lower_bound(p + ".");
    return it != m->end() && startsWith(it->first, p + ".");
  };
  std::string c = chase(path);
  return under(origins, path) || under(guardStates, path) ||
         (c != path && (under(origins, c) || under(guardStates, c)));
}

void checker::mergeChanFrom(const std::string& path, const std::vector<chanOrigin>& list) {
  // An empty list must not create an entry, for moveOrigins would then find it and no longer try
  // the chased name.
  if (path.empty() || list.empty()) return;
  if (!origins) origins = fresh<Map<std::string, std::vector<chanOrigin>>>();
  std::vector<chanOrigin>& have = (*origins)[path];
  for (const chanOrigin& o : list) {
    auto same = std::find_if(have.begin(), have.end(), [&](const chanOrigin& h) {
      // Spent is left out of the comparison and merged instead: two records of one origin become
      // one, which is spent as soon as either was.
      return h.Param == o.Param && h.Path == o.Path && h.Live == o.Live && h.Witness == o.Witness;
    });
    if (same == have.end())
      have.push_back(o);
    else if (o.Spent)
      same->Spent = true;
  }
}

// If the source is itself a parameter's slot of the function being checked, the callee's
// alternative becomes one of this function too, and so reaches its callers in turn.
void checker::forwardAlt(const std::string& dst, const std::string& src, bool dropEntry) {
  auto [head, rest] = splitSlot(src);
  if (std::optional<int> n = useParam(head)) addAlt(dst, *n, rest, dropEntry);
}

// Replays a callee's conditional re-points on the arguments of a call. For each slot it finds the
// caller's name, joins the fields of every possible source into it, and then seals it by whether
// some source is dead and whether every path replaced the old value.
void checker::applyAlts(Fn* callee, Expr* recv, const std::vector<Expr*>& args) {
  if (!callee || callee->ChanAlts.empty()) return;
  // Groups by slot, in the order of their first alternative.
  std::vector<std::pair<int, std::string>> keys;
  for (const ChanAlt& a : callee->ChanAlts) {
    std::pair<int, std::string> k{a.Param, a.Path};
    // Grouping comes first because the verdict on a slot needs all of its alternatives together.
    if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
  }
  for (const auto& [param, path] : keys) {
    Expr* e = argExpr(param, recv, args);
    std::optional<std::string> base = e ? closeBase(e) : std::nullopt;
    if (!base) continue;
    std::string dst = joinSlot(*base, path);
    std::optional<typ> t = fieldPtrElem(path, paramTyp(callee, param));
    if (!t) continue;
    std::string text = paramAlias(dst);
    bool allDrop = true;
    // One alternative that may leave the old value in place is enough to keep that value possible.
    for (const ChanAlt& a : callee->ChanAlts)
      if (a.Param == param && a.Path == path) allDrop = allDrop && a.DropEntry;
    // Unless every path re-pointed it, the value the slot held before the call stays possible.
    bool dead = allDrop ? false : pointeeDead(text, *t);
    std::vector<std::string> srcs;
    for (const ChanAlt& a : callee->ChanAlts) {
      if (a.Param != param || a.Path != path) continue;
      Expr* f = argExpr(a.From, recv, args);
      std::optional<std::string> fb = f ? closeBase(f) : std::nullopt;
      if (!fb) continue;
      std::string s = joinSlot(*fb, a.FromPath);
      // A single dead source taints the slot, since the callee may have chosen just that one.
      if (pointeeDead(s, *t)) dead = true;
      srcs.push_back(s);
      rememberAlt(text, s, *t);
      if (!text.empty() && !s.empty() && text != s) {
        std::set<std::string> visited;
        mergeFields(text, s, visited, 0, *t);
      }
      forwardAlt(text, s, a.DropEntry);
    }
    if (!srcs.empty()) {
      if (!text.empty()) {
        if (!published) published = fresh<Map<std::string, bool>>();
        (*published)[text] = true;
      }
      // The old source no longer holds, yet no single new one can be named. The entry marks the
      // pointer as re-pointed, which srcPrefixed looks for, and leaves an existing one alone.
      if (allDrop && !ptrSrcs->count(text)) (*ptrSrcs)[text] = ptrSrc{ptrSrc::unknown, ""};
    }
    sealPointee(text, dead, allDrop, *t);
    // If the slot is the element of a collection, the collections it was bound to share those
    // elements and must get the same state.
    if (text.size() > 1 && text.size() >= 2 && text.compare(text.size() - 2, 2, "[]") == 0)
      for (const std::string& h : aggregateHeaders(text)) sealPointee(h, dead, allDrop, *t);
    spreadElem(text, srcs, dead, allDrop, *t);
  }
}

}  // namespace kiv::kv
