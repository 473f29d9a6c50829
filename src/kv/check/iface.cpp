// Interfaces: signature agreement, structural satisfaction, and the values interfaces hold.
#include <algorithm>

#include "kv/check/checker.h"

namespace kiv::kv {

namespace {

// The type as checked: a named type is an interface exactly when the package registers one of
// that name, whether or not the written type was already marked by the type checks (a method
// whose body has not been checked yet still has unmarked parameter types).
typ sigTyp(const Type* t, const IfaceMap& ifaces) {
  if (!t) return typ{};
  if (t->Key) return mapOf(sigTyp(t->Key, ifaces), sigTyp(t->Elem, ifaces));
  if (t->Elem) return sliceOf(sigTyp(t->Elem, ifaces));
  typ r;
  r.name = t->Name;
  r.ptr = t->Ptr;
  r.iface = t->Iface || (!t->Ptr && t->Args.empty() && ifaces.count(t->Name) > 0);
  for (const Type* a : t->Args) r.args.push_back(sigTyp(a, ifaces));
  return r;
}

// Appends to k a text that is the same for two types exactly when same() holds for them.
void typKey(std::string& k, const typ& t) {
  if (t.key) {
    k += 'M';
    typKey(k, *t.key);
    if (t.elem) typKey(k, *t.elem);
    return;
  }
  if (t.elem) {
    k += 'S';
    typKey(k, *t.elem);
    return;
  }
  k += t.ptr ? '*' : '.';
  k += t.iface ? 'I' : '.';
  k += std::to_string(t.name.size());
  k += ':';
  k += t.name;
  k += '[';
  for (const typ& a : t.args) typKey(k, a);
  k += ']';
}

// What hasMethods reads of an interface, as text: two interfaces with the same key are
// satisfied by the same method tables. A name the package does not register keys apart.
std::string methodsKey(const std::string& iface, const IfaceMap& ifaces) {
  auto in = ifaces.find(iface);
  if (in == ifaces.end()) return "?" + iface;
  std::string k = "#";
  for (const Sig& s : in->second->Methods) {
    k += std::to_string(s.Name.size());
    k += ':';
    k += s.Name;
    k += '(';
    for (const Param& p : s.Params) typKey(k, sigTyp(p.Type, ifaces));
    k += ')';
    if (s.Result) typKey(k, sigTyp(s.Result, ifaces));
    k += s.Result ? 'r' : '-';
    k += s.Err ? 'e' : '-';
  }
  return k;
}

}  // namespace

std::string checker::sigText(const std::string& name, const std::vector<Param>& params, const Type* result,
                             bool err, const std::vector<Param>& iparams, const Type* iresult,
                             bool ierr) const {
  if (params.size() != iparams.size())
    return msg::Fmt("%s : %d paramètres, attendu %d", name, static_cast<long long>(params.size()),
                    static_cast<long long>(iparams.size()));
  for (size_t i = 0; i < params.size(); i++)
    if (!same(sigTyp(params[i].Type, *pkgIfaces), sigTyp(iparams[i].Type, *pkgIfaces)))
      return msg::Fmt("%s : paramètre %d", name, static_cast<long long>(i + 1));
  if (result && iresult) {
    typ r = sigTyp(result, *pkgIfaces), ir = sigTyp(iresult, *pkgIfaces);
    if (!same(r, ir)) return msg::Fmt("%s : résultat %s, attendu %s", name, r.String(), ir.String());
  }
  if (bool(result) != bool(iresult) || err != ierr) return msg::Fmt("%s : résultat", name);
  return "";
}

std::string checker::sigMismatch(const Fn* m, const Sig& s) const {
  return sigText(m->Name, m->Params, m->Result, m->Err, s.Params, s.Result, s.Err);
}

bool checker::implements(const std::string& strct, const std::string& iface) const {
  auto in = pkgIfaces->find(iface);
  if (in == pkgIfaces->end() || !pkgStructs->count(strct)) return false;
  auto ms = pkgMeths->find(strct);
  return ms != pkgMeths->end() && hasMethods(ms->second, *in->second);
}

bool checker::hasMethods(const FuncMap& ms, const Iface& in) const {
  if (ms.empty()) return false;
  for (const Sig& sig : in.Methods) {
    auto m = ms.find(sig.Name);
    if (m == ms.end() || !sigMismatch(m->second, sig).empty()) return false;
  }
  return true;
}

bool checker::satisfies(const std::string& strct, const std::string& iface, Pos pos) {
  auto in = pkgIfaces->find(iface);
  if (in == pkgIfaces->end()) {
    error(pos, "type %s inconnu", iface);
    return false;
  }
  auto ms = pkgMeths->find(strct);
  bool ok = true;
  for (const Sig& sig : in->second->Methods) {
    const Fn* m = nullptr;
    if (ms != pkgMeths->end()) {
      auto f = ms->second.find(sig.Name);
      if (f != ms->second.end()) m = f->second;
    }
    if (!m) {
      error(pos, "%s n'a pas %s", strct, sig.Name);
      ok = false;
      continue;
    }
    std::string text = sigMismatch(m, sig);
    if (!text.empty()) {
      error(pos, "%s", text);
      ok = false;
    }
  }
  return ok;
}

namespace {

enum : uint8_t {
  sinkOff = 1,    // its sinks are not the first implementation's
  retOff = 2,     // its result points elsewhere than the first's
  escOff = 4,     // the same, or its results come from other places
  guardDead = 8,  // some guard it returns may be empty
  busy = 16,      // its calls replay something
  retEmpty = 32,  // a call of it yields an empty guard with nothing to replay
};

bool sameSinkSet(const Fn* a, const Fn* b) {
  if (a->Sinks.size() != b->Sinks.size()) return false;
  for (const Sink& s : a->Sinks)
    if (std::find(b->Sinks.begin(), b->Sinks.end(), s) == b->Sinks.end()) return false;
  return true;
}

uint8_t implBits(const std::vector<Fn*>& fns, size_t i) {
  const Fn* f = fns[i];
  const Fn* first = fns[0];
  uint8_t b = 0;
  if (i > 0 && !sameSinkSet(first, f)) b |= sinkOff;
  bool ret =
      f->RetEscapes != first->RetEscapes || f->RetParam != first->RetParam || f->RetRecv != first->RetRecv;
  if (ret) b |= retOff;
  if (ret || f->RetFrom != first->RetFrom) b |= escOff;
  for (const GuardRet& g : f->RetGuards)
    if (!g.Live) b |= guardDead;
  if (!replayFree(f))
    b |= busy;
  else if (f->RetEmpty)
    b |= retEmpty;
  return b;
}

void count(implEntry& e, uint8_t b, int by) {
  auto add = [by](size_t& n) { n = static_cast<size_t>(static_cast<long>(n) + by); };
  if (b & sinkOff) add(e.sinkOff);
  if (b & retOff) add(e.retOff);
  if (b & escOff) add(e.escOff);
  if (b & guardDead) add(e.dead);
  if (b & retEmpty) add(e.empty);
}

void openMember(implEntry& e, size_t i) {
  if (e.open[i]) return;
  count(e, e.bits[i], -1);
  e.open[i] = true;
  e.opens.insert(i);
  e.busy.erase(i);
  if (i == 0) e.refStale = true;
}

void settleMember(implEntry& e, size_t i) {
  e.bits[i] = implBits(*e.fns, i);
  count(e, e.bits[i], 1);
  e.open[i] = false;
  e.opens.erase(i);
  if (e.bits[i] & busy) e.busy.insert(i);
}

// The kept entry of a view while it still holds the view's list, else null.
const implEntry* kept(const checker::implView& v) {
  if (!v.e || v.e->fns != v.list || v.e->stamp != v.stamp ||
      v.stamp != tableStamp.load(std::memory_order_relaxed))
    return nullptr;
  return v.e;
}

// Whether every implementation agrees with the first on the flags of mask; an open one is read
// afresh, and with the first one open every one is.
bool allAgree(const checker::implView& v, uint8_t mask, size_t implEntry::*settledOff) {
  if (!v.list || v.list->empty()) return true;
  const std::vector<Fn*>& fns = *v.list;
  const implEntry* e = kept(v);
  if (!e || e->open[0]) {
    for (size_t i = 0; i < fns.size(); i++)
      if (implBits(fns, i) & mask) return false;
    return true;
  }
  if (e->*settledOff) return false;
  for (size_t i : e->opens)
    if (implBits(fns, i) & mask) return false;
  return true;
}

}  // namespace

void implMemo::undone(const Fn* fn) {
  auto it = members.find(fn);
  if (it == members.end()) return;
  for (const member& m : it->second)
    if (m.e->gen == m.gen) openMember(*m.e, m.idx);
}

std::vector<Fn*> checker::implsOf(const std::string& iface, const Sig& sig) {
  std::vector<Fn*> fns;
  // implements for every structure, with the interface looked up once.
  auto in = pkgIfaces->find(iface);
  if (in == pkgIfaces->end()) return fns;
  for (const auto& [name, ms] : *pkgMeths)
    if (pkgStructs->count(name) && hasMethods(ms, *in->second)) fns.push_back(ms.at(sig.Name));
  return fns;
}

void checker::settleImpls(implEntry& e) {
  const std::vector<Fn*>& fns = *e.fns;
  if (fns.empty()) return;
  if (e.refStale) {
    // Every flag is read against the first one: until it is done, all are read afresh.
    if (!fns[0]->Done) return;
    e.refStale = false;
    e.sinkOff = e.retOff = e.escOff = e.dead = e.empty = 0;
    e.busy.clear();
    for (size_t i = 0; i < fns.size(); i++) {
      if (!e.open[i] || fns[i]->Done) {
        e.open[i] = true;
        settleMember(e, i);
      }
    }
    return;
  }
  std::vector<size_t> todo(e.opens.begin(), e.opens.end());
  for (size_t i : todo)
    if (fns[i]->Done) settleMember(e, i);
}

checker::implView checker::implsFor(const std::string& iface, const Sig& sig) {
  unsigned long now = tableStamp.load(std::memory_order_relaxed);
  auto& ik = implsKept->ifaceKeys[iface];
  if (ik.first != now || ik.second == 0) {
    std::map<std::string, int>& ids = implsKept->setIds;
    int next = static_cast<int>(ids.size()) + 1;
    ik = {now, ids.emplace(methodsKey(iface, *pkgIfaces), next).first->second};
  }
  implEntry& e = implsKept->entries[{ik.second, sig.Name}];
  if (!e.fns || e.stamp != tableStamp.load(std::memory_order_relaxed)) {
    e.stamp = tableStamp.load(std::memory_order_relaxed);
    e.gen++;
    auto fns = std::make_shared<const std::vector<Fn*>>(implsOf(iface, sig));
    e.fns = fns;
    e.bits.assign(fns->size(), 0);
    e.open.assign(fns->size(), true);
    e.opens.clear();
    e.busy.clear();
    e.sinkOff = e.retOff = e.escOff = e.dead = e.empty = 0;
    e.refStale = true;
    for (size_t i = 0; i < fns->size(); i++) {
      e.opens.insert(i);
      implsKept->members[(*fns)[i]].push_back(implMemo::member{&e, i, e.gen});
    }
  }
  implView v;
  v.list = e.fns;
  v.stamp = e.stamp;
  // Each one is checked first, in order; a check may come back here, or add instances.
  if (!e.opens.empty()) {
    std::vector<Fn*> todo;
    for (size_t i : e.opens) todo.push_back((*v.list)[i]);
    for (Fn* f : todo) ensure(f);
  }
  if (e.fns != v.list || e.stamp != tableStamp.load(std::memory_order_relaxed)) {
    // The tables moved under this check, which is made again anyway.
    reads->open();
    return v;
  }
  settleImpls(e);
  v.e = &e;
  // The list stands for the tables at its stamp, and its version for every member's summary:
  // every flag read here or through the view is one of theirs.
  reads->readImpls(iface, sig, v.list, v.stamp);
  return v;
}

void checker::implsNow(const Fn* fn) {
  auto it = reads->fns.find(fn);
  if (it == reads->fns.end() || it->second.lists.empty()) return;
  unsigned long now = tableStamp.load(std::memory_order_relaxed);
  // A copy: finding a list again may add to the table.
  std::vector<readLog::listDep> read(it->second.lists.begin(), it->second.lists.end());
  for (const readLog::listDep& d : read) {
    const readLog::implList& l = reads->lists[d.list];
    if (l.stamp == now || l.ver != d.ver) continue;
    auto fns = std::make_shared<const std::vector<Fn*>>(implsOf(l.iface, l.sig));
    reads->relist(d.list, fns, now);
  }
}

std::vector<Fn*> checker::ifaceImpls(const std::string& iface, const Sig& sig) {
  implView v = implsFor(iface, sig);
  return v.list ? *v.list : std::vector<Fn*>{};
}

bool checker::implsAgreeSinks(const implView& v) const { return allAgree(v, sinkOff, &implEntry::sinkOff); }

bool checker::implsReturnsAgree(const implView& v) const { return allAgree(v, retOff, &implEntry::retOff); }

bool checker::implsGuardsDead(const implView& v) const { return !allAgree(v, guardDead, &implEntry::dead); }

bool checker::implsClose(const implView& v, Pos pos, Expr* recv, const std::vector<Expr*>& args) {
  if (!v.list) return false;
  const std::vector<Fn*>& fns = *v.list;
  bool yield = false;
  const implEntry* e = kept(v);
  if (!e) {
    for (Fn* f : fns) yield = closeCalls(pos, f, recv, args) || yield;
    return yield;
  }
  // The settled ones with nothing to replay only yield their flag; the others in order.
  std::vector<size_t> order(e->busy.begin(), e->busy.end());
  order.insert(order.end(), e->opens.begin(), e->opens.end());
  std::sort(order.begin(), order.end());
  bool empty = e->empty > 0;
  for (size_t i : order) yield = closeCalls(pos, fns[i], recv, args) || yield;
  return yield || empty;
}

Fn* checker::ifaceEscape(const std::string& iface, const Sig& sig) {
  return ifaceEscape(iface, sig, implView{});
}

Fn* checker::ifaceEscape(const std::string& iface, const Sig& sig, const implView& earlier) {
  // A kept view with nothing left to settle is what implsFor would give again.
  const implEntry* e = kept(earlier);
  implView v = e && !e->refStale && e->opens.empty() ? earlier : implsFor(iface, sig);
  if (!v.size()) return nullptr;
  if (!allAgree(v, escOff, &implEntry::escOff)) return nullptr;
  Fn* first = (*v.list)[0];
  return first->RetEscapes || first->RetRecv ? first : nullptr;
}

namespace {

// The slot path of a value: guardPath, else the plain slot text.
std::optional<std::string> slotOf(checker& c, Expr* e) {
  if (auto p = c.guardPath(e)) return p;
  return ptrSlot(e);
}

}  // namespace

void checker::noteIfaceHold(Expr* target, Expr* value) {
  std::optional<std::string> path = guardPath(target);
  if (!path || path->empty()) return;
  if (!ifaceHolds) ifaceHolds = fresh<Map<std::string, ifaceHold>>();
  if (Box* b = as<Box>(value); b && !b->Concrete.empty()) {
    if (std::optional<std::string> slot = slotOf(*this, b->X)) {
      (*ifaceHolds)[*path] = ifaceHold{*slot, b->X, b->Concrete};
      return;
    }
  }
  if (std::optional<std::string> from = slotOf(*this, value)) {
    auto it = ifaceHolds->find(*from);
    if (it != ifaceHolds->end()) {
      ifaceHold copy = it->second;
      (*ifaceHolds)[*path] = copy;
      return;
    }
  }
  ifaceHolds->erase(*path);
}

std::optional<ifaceHold> checker::heldIface(Expr* x) {
  if (!ifaceHolds) return std::nullopt;
  std::optional<std::string> path = slotOf(*this, x);
  if (!path) return std::nullopt;
  auto it = ifaceHolds->find(*path);
  if (it == ifaceHolds->end()) return std::nullopt;
  // The caller reads the held structure's method, found by name, which no version tells.
  reads->open();
  return it->second;
}

}  // namespace kiv::kv
