// Channel origins: the parameter slots a channel slot may come from, guard returns, and values
// tied to a temporary owner.
#include <algorithm>

#include "kv/check/checker.h"
#include "kv/syntax/written.h"

namespace kiv::kv {

namespace {

// Pointer hops followed along one chain of stored structures.
constexpr int publishHops = 15;
// Fields one store may publish: a structure graph that multiplies its paths is cut short.
constexpr int publishFieldBudget = 4096;

// Strips or-return and address-of wrappers in any nesting, down to the expression that names the
// channel. Null stays null.
Expr* unwrapMove(Expr* e) {
  while (e) {
    if (OrReturn* o = as<OrReturn>(e))
      e = o->X;
    else if (Addr* a = as<Addr>(e))
      e = a->X;
    else
      break;
  }
  return e;
}

// Only parameter and path identify an origin here; entries that differ in Key, Live or Spent count
// as the same.
bool hasOrigin(const std::vector<chanOrigin>& list, int param, const std::string& path) {
  for (const chanOrigin& o : list)
    if (o.Param == param && o.Path == path) return true;
  return false;
}

}  // namespace

bool checker::isReplaced(const std::string& path) const {
  if (!replaced) return false;
  auto it = replaced->find(path);
  return it != replaced->end() && it->second;
}

// An empty list removes the entry instead of storing it, so that later lookups fall back to
// originAt rather than find a slot with no origins.
void checker::setChanFrom(const std::string& path, std::vector<chanOrigin> list) {
  if (path.empty()) return;
  if (list.empty())
    origins->erase(path);
  else
    (*origins)[path] = std::move(list);
}

// Derives an origin from the path alone, for slots without a recorded entry: an index slot first,
// then a carrier, then an owned slot. If `p` carries parameter 0, `p.a.b` gives parameter 0 with
// path `a.b`. A path that leads to no parameter gives an empty list.
std::vector<chanOrigin> checker::originAt(const std::string& path) {
  chanOrigin o;
  o.Key = path;
  o.Live = isReplaced(path);
  if (std::optional<indexRef> r = indexSlot(path)) {
    o.Param = r->param;
    o.Path = r->tail;
    return {o};
  }
  auto [head, rest] = splitSlot(path);
  std::optional<int> n = carrierSlot(head, rest);
  if (!n) n = ownedSlot(head, rest);
  if (!n) return {};
  o.Param = *n;
  o.Path = rest;
  return {o};
}

std::vector<chanOrigin> checker::fieldOrigins(const std::string& path) {
  std::string c = chase(path);
  if (auto it = origins->find(c); it != origins->end()) return it->second;
  return originAt(c);
}

// Spent is fixed at the moment of the copy, while Witness keeps the source's name so that
// noteRetEmpty can look at its state again at the return.
std::vector<chanOrigin> checker::copiedOrigins(const std::string& path) {
  std::vector<chanOrigin> from = fieldOrigins(path);
  bool vacant = slotVacant(path);
  for (chanOrigin& o : from) {
    o.Spent = vacant;
    o.Witness = path;
  }
  return from;
}

// While the path has not been re-pointed, it may still hold the channel it came in with, so that
// slot joins the recorded origins unless listed. If `p` carries parameter 0 and `p.c` has the
// recorded origin parameter 1, the result holds both.
std::vector<chanOrigin> checker::withUnmovedCarrier(const std::string& path,
                                                    const std::vector<chanOrigin>& list) {
  if (pathRetargeted(path)) return list;
  auto [head, rest] = splitSlot(path);
  std::optional<int> n = carrierSlot(head, rest);
  if (!n) {
    std::string c = chase(path);
    if (c == path) return list;
    std::tie(head, rest) = splitSlot(c);
    n = carrierSlot(head, rest);
    if (!n) return list;
  }
  if (hasOrigin(list, *n, rest)) return list;
  // The list passed in can be the entry inside origins itself; the addition goes to a copy so that
  // a lookup does not alter the table.
  std::vector<chanOrigin> out = list;
  chanOrigin o;
  o.Param = *n;
  o.Path = rest;
  // Key, Live and Spent describe the path as written, even when the carrier was found through its
  // chased form.
  o.Key = path;
  o.Live = isReplaced(path);
  o.Spent = slotVacant(path);
  out.push_back(o);
  return out;
}

// Finds a callee whose summary says which parameters its returned guard comes from. A call into
// another package, an unknown name or an empty RetGuards gives none. The result points at the
// call's own argument list, so it must not outlive the node.
std::optional<checker::guardCall> checker::callGuard(Expr* e) {
  if (Call* c = as<Call>(e)) {
    if (!c->Pkg.empty()) return std::nullopt;
    auto f = pkgFuncs->find(c->Name);
    if (f == pkgFuncs->end() || !f->second || f->second->RetGuards.empty()) return std::nullopt;
    return guardCall{f->second, nullptr, &c->Args};
  }
  MethCall* mc = as<MethCall>(e);
  if (!mc) return std::nullopt;
  if (!mc->Iface.empty()) return ifaceMethGuard(mc);
  if (mc->TypeName.empty()) return std::nullopt;
  auto ms = pkgMeths->find(mc->TypeName);
  if (ms == pkgMeths->end()) return std::nullopt;
  auto f = ms->second.find(mc->Name);
  if (f == ms->second.end() || !f->second || f->second->RetGuards.empty()) return std::nullopt;
  return guardCall{f->second, mc->Recv ? mc->Recv : mc->X, &mc->Args};
}

// An interface call resolves only when the concrete type held is known. The receiver is then the
// expression held, not the interface, so that retargetGuards maps paths onto the real value.
std::optional<checker::guardCall> checker::ifaceMethGuard(MethCall* mc) {
  std::optional<ifaceHold> h = heldIface(mc->Recv ? mc->Recv : mc->X);
  if (!h || h->concrete.empty()) return std::nullopt;
  auto ms = pkgMeths->find(h->concrete);
  if (ms == pkgMeths->end()) return std::nullopt;
  auto f = ms->second.find(mc->Name);
  if (f == ms->second.end() || !f->second || f->second->RetGuards.empty()) return std::nullopt;
  return guardCall{f->second, h->expr, &mc->Args};
}

// Rewrites the callee's origins in terms of the caller's slots. If the callee returns path `c` of
// its parameter 0 and the argument is `p.q`, the slot is `p.q.c`; with `p` carrying the caller's
// parameter 1, the origin becomes parameter 1, path `q.c`.
std::vector<chanOrigin> checker::retargetGuards(const guardCall& g) {
  std::vector<chanOrigin> out;
  for (const GuardRet& r : g.callee->RetGuards) {
    Expr* arg = nullptr;
    if (r.Param == ptrSrc::recv)
      arg = g.recv;
    else if (g.args && r.Param >= 0 && r.Param < static_cast<int>(g.args->size()))
      arg = (*g.args)[r.Param];
    if (!arg) continue;
    std::optional<std::string> base = closeBase(arg);
    if (!base || base->empty()) continue;
    std::string c = chase(joinSlot(*base, r.Path));
    auto [head, rest] = splitSlot(c);
    // A slot carried by a parameter is its own origin; only other slots go through the recorded
    // lists.
    if (std::optional<int> n = carrierSlot(head, rest)) {
      chanOrigin o;
      o.Param = *n;
      o.Path = rest;
      o.Key = c;
      o.Live = r.Live || isReplaced(c);
      out.push_back(o);
      continue;
    }
    for (const chanOrigin& f : fieldOrigins(c)) {
      chanOrigin o;
      o.Param = f.Param;
      o.Path = f.Path;
      o.Key = c;
      o.Live = r.Live || f.Live;
      o.Spent = f.Spent;
      out.push_back(o);
    }
  }
  return out;
}

std::vector<chanOrigin> checker::chanOrigins(Expr* e) {
  e = unwrapMove(e);
  if (!e) return {};
  // A plain name with a recorded entry is answered as recorded; the lookups further down also add
  // the unmoved carrier.
  if (Name* n = as<Name>(e))
    if (auto it = origins->find(n->Name); it != origins->end()) return it->second;
  if (std::optional<guardCall> g = callGuard(e)) return retargetGuards(*g);
  std::optional<std::string> p = guardPath(e);
  if (!p) return {};
  if (auto it = origins->find(*p); it != origins->end()) return withUnmovedCarrier(*p, it->second);
  std::string c = chase(*p);
  if (c != *p)
    if (auto it = origins->find(c); it != origins->end()) return withUnmovedCarrier(*p, it->second);
  return originAt(c);
}

// The source's origins are computed before the entry is written, so a source that reads the
// destination sees its old origins. A source with no origins erases the destination's entry.
void checker::rememberChan(Expr* dst, Expr* src) {
  if (std::optional<std::string> p = guardPath(dst)) setChanFrom(*p, chanOrigins(src));
}

// Kept per structure name, which holds only while the structures' fields do not change.
bool checker::publishReaches(const std::string& name) {
  auto it = chanReach.find(name);
  if (it != chanReach.end()) return it->second;
  bool r = reachesChan(named(name));
  chanReach[name] = r;
  return r;
}

// The structure a walk over channel fields enters for t: a named structure not yet on the path
// that reaches some channel, else null.
const Struct* checker::chanStructAt(const typ& t, const std::set<std::string>& visited) {
  if (t.elem || t.key || t.iface || t.name.empty() || nameIs(t.name, "chan") || visited.count(t.name))
    return nullptr;
  auto st = pkgStructs->find(t.name);
  if (st == pkgStructs->end() || !publishReaches(t.name)) return nullptr;
  return st->second;
}

// A publish walk: the same steps as publishFields, counted without writing.
int checker::publishSteps(const typ& t, int depth, std::set<std::string>& visited) {
  const Struct* st = chanStructAt(t, visited);
  if (!st) return 0;
  std::pair<std::string, int> key{t.name, depth};
  // The count depends on which structures are already on the path, so only a walk that starts with
  // an empty set may be stored or reused.
  bool memo = visited.empty();
  if (memo)
    if (auto it = publishCount.find(key); it != publishCount.end()) return it->second;
  // One past the budget is enough to tell that it was exceeded, and the cap keeps the sum small
  // however much the paths multiply.
  constexpr int cap = publishFieldBudget + 1;
  int n = 0;
  visited.insert(t.name);
  for (const Field& f : st->Fields) {
    if (!f.Type || n >= cap) continue;
    n++;
    if (chanValue(f.Type)) continue;
    if (f.Type->Ptr) {
      // Depths 0 to 15 may follow a pointer, so the deepest structure entered is at depth 16.
      if (depth <= publishHops) {
        // Behind a pointer a structure may hold its own type again, as a list node does; the new
        // set lets it in, and the depth limit ends the walk.
        std::set<std::string> fresh;
        n += publishSteps(typOf(f.Type), depth + 1, fresh);
      }
    } else if (!visited.count(f.Type->Name)) {
      n += publishSteps(typOf(f.Type), depth, visited);
    }
    n = std::min(n, cap);
  }
  // The set holds the current path only, so two sibling fields of the same structure type are both
  // counted.
  visited.erase(t.name);
  if (memo) publishCount[key] = n;
  return n;
}

// The walk of a structure graph whose paths multiply past the budget: each structure is entered
// once, along the first path that reaches it, so a copy costs the size of the graph.
void checker::publishOnce(const std::string& dst, const std::string& src, const typ& t,
                          std::set<std::string>& seen) {
  const Struct* st = chanStructAt(t, seen);
  if (!st) return;
  // Never taken out again, unlike in publishFields: a second field of the same structure type
  // publishes nothing.
  seen.insert(t.name);
  for (const Field& f : st->Fields) {
    if (!f.Type) continue;
    std::string df = dst + "." + f.Name, sf = src + "." + f.Name;
    if (chanValue(f.Type))
      setChanFrom(df, copiedOrigins(sf));
    else
      publishOnce(df, sf, typOf(f.Type), seen);
  }
}

void checker::publishFields(const std::string& dst, const std::string& src, std::set<std::string>& visited,
                            int depth, const typ& t) {
  // A structure that reaches no channel has nothing to publish, however its pointers branch.
  const Struct* st = chanStructAt(t, visited);
  if (!st) return;
  // Pointer hops also pass an empty set, but at depth 1 or more, so they neither count again nor
  // refill the budget.
  bool top = depth == 0 && visited.empty();
  if (top) {
    std::set<std::string> none;
    // The size is known before anything is written, so the choice of walk never leaves a
    // half-published copy behind.
    if (publishSteps(t, 0, none) > publishFieldBudget) {
      std::set<std::string> seen;
      publishOnce(dst, src, t, seen);
      return;
    }
    publishLeft = publishFieldBudget;
  }
  visited.insert(t.name);
  for (const Field& f : st->Fields) {
    // publishLeft is shared by all nested calls of one walk, so the budget covers the whole
    // structure and not each level.
    if (!f.Type || publishLeft <= 0) continue;
    publishLeft--;
    std::string df = dst + "." + f.Name, sf = src + "." + f.Name;
    if (chanValue(f.Type)) {
      setChanFrom(df, copiedOrigins(sf));
    } else if (f.Type->Ptr) {
      if (depth <= publishHops) {
        std::set<std::string> fresh;
        publishFields(df, sf, fresh, depth + 1, typOf(f.Type));
      }
    } else if (!visited.count(f.Type->Name)) {
      publishFields(df, sf, visited, depth, typOf(f.Type));
    }
  }
  visited.erase(t.name);
}

void checker::publishChanFields(const std::string& dst, const std::string& src, const typ& t) {
  // An empty path would produce keys that start with a dot, and publishing a slot onto itself
  // would overwrite its own origins.
  if (dst.empty() || src.empty() || dst == src) return;
  std::set<std::string> seen;
  publishFields(dst, src, seen, 0, t);
}

// ---- Guard returns ----

bool checker::returnsChan() const {
  return curFn && curFn->Result && !curFn->Result->Ptr && chanValue(curFn->Result);
}

void checker::noteGuardReturn(Expr* e) {
  if (!returnsChan()) return;
  // One yield for each origin at each return; noteGuardLive merges them later.
  for (const chanOrigin& o : chanOrigins(e)) yields->push_back(guardYield{o.Param, o.Path, o.Live});
}

// An origin without a witness was not copied from a slot and never counts as vacant here.
bool checker::witnessVacant(const std::string& w) const {
  if (w.empty()) return false;
  guardState s = guardAt(w);
  return s == guardState::moved || s == guardState::maybeMoved || s == guardState::empty || nilPtrHop(w);
}

void checker::noteRetEmpty(Expr* e) {
  if (!returnsChan()) return;
  // Either state is enough: the source was vacant when copied, or it is vacant now. The flag is
  // only ever set here, so one such return marks the function.
  for (const chanOrigin& o : chanOrigins(e))
    if (o.Spent || witnessVacant(o.Witness)) curFn->RetEmpty = true;
}

// Merges the yields into one summary entry for each slot, in the order first met. Live survives
// only if every yield of the slot was replaced: yields for parameter 0, path `c`, with true and
// then false give one entry with Live false.
void checker::noteGuardLive() {
  if (!curFn || !yields) return;
  std::vector<GuardRet> out;
  Map<std::string, size_t> group;
  for (const guardYield& y : *yields) {
    // The number holds no colon, so parameter 0 with path `c` gives `0:c` and no two slots share a
    // key.
    std::string key = std::to_string(y.Param) + ":" + y.Path;
    auto it = group.find(key);
    if (it == group.end()) {
      group[key] = out.size();
      out.push_back(GuardRet{y.Param, y.Path, true});
      it = group.find(key);
    }
    if (!y.Replaced) out[it->second].Live = false;
  }
  curFn->RetGuards = std::move(out);
}

// ---- Values of a temporary owner ----

bool checker::looseTemp(Pos pos, const val& v) {
  // Only values whose owner's path starts with "~", the head of a temporary, are reported. True
  // means an error has been issued.
  if (v.life <= 0 || !lifePath) return false;
  auto owner = lifePath->find(v.life);
  if (owner == lifePath->end() || !startsWith(owner->second, "~")) return false;
  // A guard held by value may leave its temporary owner. This precedes the pointer test, so a
  // pointer to a guard is still reported.
  if (isGuard(v.t) && !v.t.ptr) return false;
  if (v.t.ptr) {
    error(pos, "le pointeur ne sort pas");
    return true;
  }
  if (!refers(v.t)) return false;
  if (v.t.iface)
    error(pos, "l'interface ne sort pas");
  else if (v.t.key)
    error(pos, "la map ne sort pas");
  else
    error(pos, "la tranche ne sort pas");
  return true;
}

}  // namespace kiv::kv
