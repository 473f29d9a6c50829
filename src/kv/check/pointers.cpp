// Pointers into the flow: which types reach channels, the self-binding and incoming marks of
// pointer parameters, dereferences the flow cannot follow, and releases through pointers.
#include "kv/check/checker.h"
#include "kv/check/path.h"
#include "kv/syntax/written.h"

namespace kiv::kv {

namespace {

bool notEntered(const Type* t) { return t->Ptr || t->Elem || t->Key || t->Iface; }

// A pointer to an int or a collection reaches no channel: no type record is needed to say so.
bool pointsAtNoStruct(const Type* t) { return t->Elem || t->Key || !mayNameStruct(t); }

// A by-value result is traced through at most nine nested calls.
constexpr int maxCopyDepth = 8;

typ pointeeTyp(const typ& t) {
  typ p = t;
  p.ptr = false;
  return p;
}

// Most structures hold only ints, collections and pointers to them, and the walks over their
// fields enter no other structure: the answer needs no set of the names seen. Null when a walk
// would enter one.
std::optional<bool> flatHasChan(const StructMap& structs, const std::string& name) {
  auto st = structs.find(name);
  if (st == structs.end()) return false;
  bool chan = false;
  for (const Field& f : st->second->Fields) {
    if (!f.Type || notEntered(f.Type)) continue;
    if (chanValue(f.Type))
      chan = true;
    else if (mayNameStruct(f.Type))
      return std::nullopt;
  }
  return chan;
}

std::optional<bool> flatReachesChan(const StructMap& structs, const std::string& name) {
  auto st = structs.find(name);
  if (st == structs.end()) return false;
  for (const Field& f : st->second->Fields) {
    if (!f.Type) continue;
    if (f.Type->Ptr && (f.Type->Elem || f.Type->Key)) continue;
    if (mayNameStruct(f.Type)) return std::nullopt;
  }
  return false;
}

// One fact of the structure of that name, read from its memo entry fact (null when the memo
// cannot be trusted now) under the bits known and yes, else answered flat or by the walk and
// kept there.
template <class Flat, class Walk>
bool memoFact(const checker& c, const std::string& name, uint8_t*& fact, uint8_t known, uint8_t yes,
              Flat flat, Walk walk) {
  if (fact && (*fact & known)) return *fact & yes;
  bool r;
  if (std::optional<bool> f = flat(*c.pkgStructs, name)) {
    r = *f;
  } else {
    std::set<std::string> seen;
    r = walk(name, seen);
    // The walk itself may have moved the memo: look the entry up again.
    if (fact) fact = c.chanFact(name);
  }
  if (fact) *fact |= known | (r ? yes : 0);
  return r;
}

// Whether the structure of that name holds a channel by value.
bool hasChanAt(const checker& c, const std::string& name, uint8_t*& fact) {
  return memoFact(
      c, name, fact, chanFacts::hasKnown, chanFacts::has, flatHasChan,
      [&c](const std::string& n, std::set<std::string>& seen) { return c.structHasChan(n, seen); });
}

}  // namespace

// ---- Channel reachability ----

uint8_t* checker::chanFact(const std::string& name) const {
  chanFacts& m = *chanKept;
  // A structure being instantiated is still gaining fields.
  if (!m.on || grounding || !instKeys->empty()) return nullptr;
  unsigned long now = tableStamp.load(std::memory_order_relaxed);
  if (m.stamp != now || m.table != pkgStructs.get() || m.version != pkgStructs->version()) {
    m.facts.clear();
    m.stamp = now;
    m.table = pkgStructs.get();
    m.version = pkgStructs->version();
  }
  return &m.facts[name];
}

bool checker::dropsChan(const typ& t) const {
  // No structure bears a reserved name: an int holds nothing, and needs no memo lookup.
  if (t.ptr || t.elem || t.key || t.iface || t.name.empty() || reserved(t.name)) return false;
  if (chanTyp(t)) return true;
  uint8_t* fact = chanFact(t.name);
  return hasChanAt(*this, t.name, fact);
}

bool checker::structHasChan(const std::string& name, std::set<std::string>& seen) const {
  // No structure bears a reserved name: an int field is no entry to remember.
  if (name.empty() || reserved(name) || !seen.insert(name).second) return false;
  auto st = pkgStructs->find(name);
  if (st == pkgStructs->end()) return false;
  for (const Field& f : st->second->Fields) {
    if (!f.Type || notEntered(f.Type)) continue;
    if (chanValue(f.Type) || structHasChan(f.Type->Name, seen)) return true;
  }
  return false;
}

bool checker::reachesChan(const typ& t) const {
  // The walks go by the name alone, and find no structure of a reserved name.
  if (t.name.empty() || reserved(t.name)) return false;
  bool plain = !t.ptr && !t.elem && !t.key && !t.iface;
  if (plain && chanTyp(t)) return true;
  uint8_t* fact = chanFact(t.name);
  // What dropsChan says, asked of the same memo entry.
  if (plain && hasChanAt(*this, t.name, fact)) return true;
  return memoFact(
      *this, t.name, fact, chanFacts::reachKnown, chanFacts::reaches, flatReachesChan,
      [this](const std::string& n, std::set<std::string>& seen) { return structReachesChan(n, seen); });
}

bool checker::structReachesChan(const std::string& name, std::set<std::string>& seen) const {
  if (name.empty() || reserved(name) || !seen.insert(name).second) return false;
  auto st = pkgStructs->find(name);
  if (st == pkgStructs->end()) return false;
  for (const Field& f : st->second->Fields) {
    if (!f.Type) continue;
    if (f.Type->Ptr) {
      if (pointsAtNoStruct(f.Type)) continue;
      typ p = pointeeTyp(typOf(f.Type));
      if (dropsChan(p) || structReachesChan(p.name, seen)) return true;
    } else if (structReachesChan(f.Type->Name, seen)) {
      return true;
    }
  }
  return false;
}

// ---- Incoming marks ----

void checker::noteChanParam(const std::string& name, const Type* t) {
  if (!t || !t->Ptr || !ptrBinds) return;
  if (pointsAtNoStruct(t)) return;
  typ p = typOf(t);
  p.ptr = false;
  if (!reachesChan(p)) return;
  ptrBind b;
  b.root = name;
  b.slot = name;
  b.chanBorrow = chanTyp(p);
  (*ptrBinds)[name] = b;
  // A borrowed channel belongs to the caller: it is never summarised as incoming.
  if (nameIs(p.name, "chan")) return;
  markIncoming(name, p);
}

void checker::markIncomingPath(const std::string& path) {
  if (path.empty()) return;
  if (!incoming) incoming = fresh<Map<std::string, bool>>();
  (*incoming)[path] = true;
}

void checker::markIncoming(const std::string& path, const typ& t) {
  eachChanField(path, t, [&](const std::string& f) { markIncomingPath(f); });
  markPtrIncoming(path, nullptr, t);
}

void checker::markPtrIncoming(const std::string& path, std::set<std::string>* visited, const typ& t) {
  if (t.ptr || t.elem || t.key || t.iface || t.name.empty() || nameIs(t.name, "chan")) return;
  std::set<std::string> own;
  if (!visited) visited = &own;
  if (visited->count(t.name)) return;
  auto st = pkgStructs->find(t.name);
  if (st == pkgStructs->end()) return;
  visited->insert(t.name);
  for (const Field& f : st->second->Fields) {
    if (!f.Type) continue;
    std::string fp = path + "." + f.Name;
    if (f.Type->Ptr) {
      typ p = pointeeTyp(typOf(f.Type));
      if (chanTyp(p))
        markIncomingPath(fp);
      else
        eachChanField(fp, p, [&](const std::string& c) { markIncomingPath(c); });
      markPtrIncoming(fp, visited, p);
    } else if (!chanValue(f.Type)) {
      markPtrIncoming(fp, visited, typOf(f.Type));
    }
  }
  visited->erase(t.name);
}

// ---- Value results ----

std::optional<checker::valueRes> checker::valueResult(Expr* e) { return valueResult(e, resultFn(e)); }

// fn is resultFn(e), already resolved by the caller.
std::optional<checker::valueRes> checker::valueResult(Expr* e, Fn* fn) {
  std::vector<Expr*>* args = nullptr;
  Expr* recv = nullptr;
  if (Call* c = as<Call>(e)) {
    args = &c->Args;
  } else if (MethCall* mc = as<MethCall>(e)) {
    args = &mc->Args;
    recv = mc->Recv ? mc->Recv : mc->X;
  } else {
    return std::nullopt;
  }
  if (!fn || !fn->Result || fn->Result->Ptr) return std::nullopt;
  if (fn->RetCopy) return valueRes{fn, recv};
  bool inRange = fn->RetParam >= 0 && static_cast<size_t>(fn->RetParam) < args->size();
  if (inRange && (!fn->RetPath.empty() || (!fn->RetEscapes && !fn->RetRecv)))
    return valueRes{fn, (*args)[fn->RetParam]};
  return std::nullopt;
}

std::optional<std::string> checker::valueCopyRootDepth(Expr* e, int depth) {
  if (!e || depth > maxCopyDepth) return std::nullopt;
  return valueCopyRootDepth(e, resultFn(e), depth);
}

std::optional<std::string> checker::valueCopyRootDepth(Expr* e, Fn* fn, int depth) {
  std::optional<valueRes> r = valueResult(e, fn);
  if (!r || !r->fn || !r->arg) return std::nullopt;
  Expr* a = r->arg;
  while (Addr* ad = as<Addr>(a)) a = ad->X;
  if (std::optional<std::string> p = guardPath(a)) return joinSlot(*p, r->fn->RetPath);
  return valueCopyRootDepth(a, depth + 1);
}

std::optional<std::string> checker::pointeePath(Expr* e) {
  if (Addr* a = as<Addr>(e)) return guardPath(a->X);
  if (is<Select>(e)) return guardPath(e);
  Deref d;
  d.X = e;
  return guardPath(&d);
}

std::optional<std::string> checker::closeBase(Expr* e) {
  while (Addr* a = as<Addr>(e)) e = a->X;
  if (!e || untracedDeref(e)) return std::nullopt;
  return guardPath(e);
}

// ---- Dereferences ----

// R's pointee form: its operand for an address-of, itself for a selector, else a dereference.
bool checker::untracedPointee(Expr* r) {
  if (Addr* a = as<Addr>(r)) return untracedDeref(a->X);
  if (as<Select>(r)) return untracedDeref(r);
  Deref d;
  d.X = r;
  return untracedDeref(&d);
}

bool checker::untracedDeref(Expr* e) {
  if (!e) return false;
  if (Select* s = as<Select>(e)) return untracedDeref(s->X);
  if (Index* i = as<Index>(e)) return untracedDeref(i->X);
  if (Addr* a = as<Addr>(e)) return untracedDeref(a->X);
  if (Deref* d = as<Deref>(e)) {
    if (std::optional<std::string> s = ptrSlot(d->X)) {
      auto it = ptrBinds ? ptrBinds->find(*s) : Map<std::string, ptrBind>::iterator{};
      if (ptrBinds && it != ptrBinds->end() && !it->second.slot.empty() && !it->second.chanBorrow)
        return untracedDeref(d->X);
      if (Name* n = as<Name>(d->X)) {
        auto v = vars ? vars->find(n->Name) : Map<std::string, typ>::iterator{};
        if (vars && v != vars->end() && !v->second.ptr) return false;
      }
      return true;
    }
    Expr* r = returnedSrc(d->X);
    return r ? untracedPointee(r) : true;
  }
  if (as<Call>(e) || as<MethCall>(e)) {
    Fn* fn = resultFn(e);
    if (!fn || !fn->Result || !fn->Result->Ptr) return false;
    Expr* r = returnedSrc(e);
    return r ? untracedPointee(r) : true;
  }
  return false;
}

bool checker::namedDeref(Deref* d) {
  if (std::optional<std::string> s = ptrSlot(d->X)) {
    auto it = ptrBinds ? ptrBinds->find(*s) : Map<std::string, ptrBind>::iterator{};
    if (!ptrBinds || it == ptrBinds->end() || it->second.chanBorrow) return false;
    const std::string& slot = it->second.slot;
    if (slot.find_first_of(".[") == std::string::npos) return false;
  }
  return guardPath(d).has_value();
}

// The receiver (-1) or the first pointer parameter of that name.
std::optional<int> checker::ptrParam(const std::string& name) const {
  if (!curFn) return std::nullopt;
  if (curFn->Recv && curFn->Recv->Name == name && curFn->Recv->Type && curFn->Recv->Type->Ptr) return -1;
  for (size_t i = 0; i < curFn->Params.size(); i++) {
    const Param& p = curFn->Params[i];
    if (p.Name == name && p.Type && p.Type->Ptr) return static_cast<int>(i);
  }
  return std::nullopt;
}

void checker::releaseDeref(Deref* d, Pos pos) {
  bool handled = false;
  std::optional<std::string> s = ptrSlot(d->X);
  if (!s) {
    if (std::optional<std::string> g = guardPath(d)) {
      if (pinned(*g)) error(pos, "le pointeur ne sort pas");
      noteSlot(*g, true);
      handled = true;
    }
  } else {
    auto it = ptrBinds ? ptrBinds->find(*s) : Map<std::string, ptrBind>::iterator{};
    bool bound = ptrBinds && it != ptrBinds->end();
    if (bound && it->second.chanBorrow) {
      error(pos, "le pointeur ne sort pas");
      handled = true;
    } else if (bound && !it->second.slot.empty()) {
      std::string t = it->second.slot;
      if (pinned(t)) error(pos, "le pointeur ne sort pas");
      noteSlot(t, true);
      handled = true;
    }
    if (std::optional<int> n = ptrParam(*s)) {
      if (pinned(*s)) error(pos, "le pointeur ne sort pas");
      if (chanOps) {
        ChanOp op;
        op.Kind = ChanOp::Move;
        op.Param = *n;
        chanOps->push_back(op);
        ChanClose c;
        c.Param = *n;
        bool have = false;
        for (const ChanClose& x : curFn->ChanCloses) have = have || (x.Param == *n && x.Path.empty());
        if (!have) curFn->ChanCloses.push_back(c);
      }
      handled = true;
    }
  }
  if (!handled && chanValue(d->Type)) error(pos, "le pointeur ne sort pas");
}

void checker::releaseTarget(Expr* target, Pos pos) {
  if (Deref* d = as<Deref>(target)) {
    releaseDeref(d, pos);
    return;
  }
  std::optional<std::string> p = guardPath(target);
  if (!p) return;
  if (pinned(*p)) error(pos, "le pointeur ne sort pas");
  noteSlot(*p, true);
}

}  // namespace kiv::kv
