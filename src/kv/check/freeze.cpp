// Frozen values: storage ids shared by the variables that hold one resource, the freeze rules
// of declarations and stores, writes through parameters, frozen calls and frozen returns.
#include <algorithm>

#include "kv/check/checker.h"

namespace kiv::kv {

namespace {

// The expression whose storage a passed or stored value denotes: conversions looked through.
Expr* placeOf(Expr* e) {
  for (;;) {
    if (Addr* a = as<Addr>(e))
      e = a->X;
    else if (Freezed* f = as<Freezed>(e))
      e = f->X;
    else if (OrReturn* o = as<OrReturn>(e))
      e = o->X;
    else
      return e;
  }
}

// Whether a structure value holds memory of its own: a field, directly or through the
// structures it holds, is a pointer, a collection, an interface or an arena. The written field
// types are read as they are, with no checked type made of them; seen holds the structures
// already walked.
bool holdsMem(const StructMap& structs, const std::string& name, std::vector<const Struct*>& seen) {
  auto st = structs.find(name);
  if (st == structs.end()) return false;
  const Struct* s = st->second;
  if (std::find(seen.begin(), seen.end(), s) != seen.end()) return false;
  seen.push_back(s);
  for (const Field& f : s->Fields) {
    const Type* x = f.Type;
    if (!x) continue;
    if (x->Ptr || x->Elem || x->Key || x->Iface || x->Name == "arena") return true;
    if (holdsMem(structs, x->Name, seen)) return true;
  }
  return false;
}

// sharesMem of the checked type of a written one, read from the written type itself: the rules
// that ask it of a declared result or element type need no checked type made.
bool writtenSharesMem(const StructMap& structs, const Type* t) {
  if (t->Key || t->Elem || t->Ptr || t->Iface) return true;
  if (reserved(t->Name)) return false;
  if (t->Name == "arena") return true;
  std::vector<const Struct*> seen;
  return holdsMem(structs, t->Name, seen);
}

}  // namespace

bool checker::sharesMem(const typ& t) const {
  if (t.ptr || t.elem || t.key || t.iface) return true;
  if (reserved(t.name)) return false;
  if (nameIs(t.name, "arena")) return true;
  std::vector<const Struct*> seen;
  return holdsMem(*pkgStructs, t.name, seen);
}

// ---- Storage ids ----

std::string checker::letStorageRoot(Expr* e) {
  if (!e) return "";
  return letStorageRootAt(e, chasedSlot(placeOf(e)));
}

std::string checker::letStorageRootAt(Expr* e, const std::optional<std::string>& chased) {
  if (!e) return "";
  if (chased) {
    std::string root = headOf(*chased);
    if (!root.empty()) return root;
  }
  if (std::optional<std::string> root = valueRoot(e)) return *root;
  // A call whose result is one of its arguments' storage, by the callee's summary.
  Expr* x = placeOf(e);
  Fn* fn = nullptr;
  Expr* recv = nullptr;
  const std::vector<Expr*>* args = nullptr;
  if (Call* c = as<Call>(x)) {
    auto it = pkgFuncs->find(c->Name);
    if (it != pkgFuncs->end()) fn = it->second;
    args = &c->Args;
  } else if (MethCall* m = as<MethCall>(x)) {
    auto t = pkgMeths->find(m->TypeName);
    if (t != pkgMeths->end()) {
      auto f = t->second.find(m->Name);
      if (f != t->second.end()) fn = f->second;
    }
    recv = m->Recv ? m->Recv : m->X;
    args = &m->Args;
  }
  if (!fn || fn->Extern || fn->RetFrozenFrom.empty()) return "";
  int i = fn->RetFrozenFrom[0];
  if (i == recvSlot) return recv ? letStorageRoot(recv) : "";
  if (i >= 0 && static_cast<size_t>(i) < args->size()) return letStorageRoot((*args)[i]);
  return "";
}

int checker::storageOf(const std::string& name) {
  auto it = storage->find(name);
  if (it != storage->end()) return it->second;
  int id = ++storageSeq;
  (*storage)[name] = id;
  return id;
}

void checker::shareStorage(const std::string& dst, const std::string& src) {
  if (src.empty() || src == dst) return;
  (*storage)[dst] = storageOf(src);
}

bool checker::liveAlias(const std::string& name, int id) const {
  for (const auto& [k, v] : *storage)
    if (k != name && v == id && visible(k)) return true;
  return false;
}

namespace {

// The keys strictly under base (base followed by a "." or "[" step) sort in two runs of the
// ordered map; only those runs are visited, never the whole map.
template <class M, class F>
void eachUnder(M& m, const std::string& base, F&& fn) {
  for (char step : {'.', '['}) {
    std::string lo = base + step;
    for (auto it = m.lower_bound(lo); it != m.end() && startsWith(it->first, lo); ++it) fn(*it);
  }
}

template <class M>
void eraseUnder(M& m, const std::string& base) {
  for (char step : {'.', '['}) {
    std::string lo = base + step, hi = base + static_cast<char>(step + 1);
    m.erase(m.lower_bound(lo), m.lower_bound(hi));
  }
}

// Erases the keys of the local name: the name, its fields and elements, and its pointee key
// "name*". They sort together from name on, so only that run of keys is visited.
template <class V>
void forgetKeys(Map<std::string, V>& m, const std::string& name, std::vector<V>* erased = nullptr) {
  for (auto it = m.lower_bound(name); it != m.end() && startsWith(it->first, name);) {
    const std::string& k = it->first;
    if (k == name || under(k, name) || (k.size() == name.size() + 1 && k.back() == '*')) {
      if (erased) erased->push_back(it->second);
      it = m.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

void checker::forgetLocal(const std::string& name) {
  if (name.empty()) return;
  forgetKeys(*storage, name);
  forgetKeys(*guardStates, name);
  forgetKeys(*guardStamps, name);
  forgetKeys(*reseats, name);
  forgetKeys(*zeroed, name);
  std::vector<int> lives;
  forgetKeys(*pathLife, name, &lives);
  for (int id : lives) lifePath->erase(id);
}

std::set<int> checker::idsAt(const std::string& path) const {
  std::set<int> ids;
  if (path.empty()) return ids;
  auto it = storage->find(path);
  if (it != storage->end()) ids.insert(it->second);
  // Further holders of an element slot sort right after it: path, then path + "~" + n.
  std::string more = path + "~";
  for (auto m = storage->lower_bound(more);
       m != storage->end() && m->first.compare(0, more.size(), more) == 0; ++m)
    ids.insert(m->second);
  return ids;
}

void checker::addHolder(const std::string& slot, int id) {
  if (idsAt(slot).count(id)) return;
  if (!storage->count(slot)) {
    (*storage)[slot] = id;
    return;
  }
  for (int n = 2;; n++) {
    std::string k = slot + "~" + std::to_string(n);
    if (!storage->count(k)) {
      (*storage)[k] = id;
      return;
    }
  }
}

void checker::literalHolders(const std::string& dst, Expr* value) {
  Expr* x = placeOf(value);
  std::vector<Expr*> elts;
  const Type* elem = nullptr;
  if (SliceLit* l = as<SliceLit>(x)) {
    elts = l->Elts;
    elem = l->Elem;
  } else if (MapLit* m = as<MapLit>(x)) {
    for (const MapElem& e : m->Elts) elts.push_back(e.V);
    elem = m->Val;
  } else {
    return;
  }
  if (!elem || !writtenSharesMem(*pkgStructs, elem)) return;
  std::string slot = dst + "[]";
  for (Expr* e : elts) {
    std::string r = letStorageRoot(e);
    if (!r.empty()) addHolder(slot, storageOf(r));
    literalHolders(slot, e);
  }
}

std::vector<int> checker::heldIds(const std::string& root) {
  std::vector<int> ids;
  if (root.empty()) return ids;
  ids.push_back(storageOf(root));
  eachUnder(*storage, root, [&](const auto& e) {
    if (std::find(ids.begin(), ids.end(), e.second) == ids.end()) ids.push_back(e.second);
  });
  return ids;
}

void checker::takeStorage(const std::string& dst, const std::string& root, bool moved) {
  if (root.empty()) {
    // A value of no known storage: dst holds new storage.
    eraseUnder(*storage, dst);
    (*storage)[dst] = ++storageSeq;
    return;
  }
  if (root == dst) return;
  eraseUnder(*storage, dst);
  shareStorage(dst, root);
  // What is held under the source, in fields and elements, is now also held under dst.
  std::vector<std::pair<std::string, int>> sub;
  eachUnder(*storage, root,
            [&](const auto& e) { sub.emplace_back(dst + e.first.substr(root.size()), e.second); });
  for (const auto& [k, id] : sub) (*storage)[k] = id;
  if (moved) {
    storage->erase(root);
    eraseUnder(*storage, root);
  }
}

void checker::markFrozen(const std::string& name) {
  setGuard(name, guardState::frozen);
  auto id = storage->find(name);
  if (id != storage->end()) (*frozenStorage)[id->second] = true;
}

// The freeze of the storage rooted at root is refused while another visible variable, field or
// element still holds part of it, and inside a loop body when it is rooted before the loop (the
// body runs again with the storage frozen). dst, the new holder, does not count.
bool checker::freezeRefused(Pos pos, const std::string& root, const std::string& dst) {
  if (root.empty()) return false;
  std::vector<int> ids = heldIds(root);
  for (const auto& [k, id] : *storage) {
    std::string head = headOf(k);
    if (head == root || (!dst.empty() && (k == dst || under(k, dst) || head == dst))) continue;
    if (!visible(head)) continue;
    if (std::find(ids.begin(), ids.end(), id) != ids.end()) {
      error(pos, "alias");
      return true;
    }
  }
  if (loopProtected(root)) {
    error(pos, "freeze");
    return true;
  }
  return false;
}

void checker::storeMarks(Expr* target, Expr* value, bool frozen, bool owned) {
  std::optional<std::string> from = slotPath(placeOf(value));
  std::string root = letStorageRootAt(value, from ? std::optional<std::string>(chase(*from)) : std::nullopt);
  bool fromFrozen = frozen || (!root.empty() && frozenViaStorage(root)) || (from && frozenUp(*from)) ||
                    callResultFrozen(value);
  if (frozen && owned)
    for (int id : heldIds(root)) (*frozenStorage)[id] = true;
  if (Name* n = as<Name>(target)) {
    if (owned) {
      if (root.empty()) {
        // A new value: n no longer holds the storage it held.
        eraseUnder(*storage, n->Name);
        (*storage)[n->Name] = ++storageSeq;
      } else {
        takeStorage(n->Name, root, false);
      }
      literalHolders(n->Name, value);
    }
    if (fromFrozen) markFrozen(n->Name);
    return;
  }
  if (!owned) return;
  std::optional<std::string> p = slotPath(target);
  if (!p) return;
  // The field or element now holds the value's storage: freezing that storage later finds it,
  // and writes under it reach the storage.
  std::string held = chase(*p);
  // Every element of a collection shares one slot: what is stored into it adds a holder.
  bool element = held.size() > 2 && held.compare(held.size() - 2, 2, "[]") == 0;
  if (!element) storage->erase(held);
  if (!root.empty()) {
    addHolder(held, storageOf(root));
  } else if (fromFrozen) {
    int id = ++storageSeq;
    addHolder(held, id);
    (*frozenStorage)[id] = true;
  }
  literalHolders(held, value);
}

// ---- Writes through parameters ----

void checker::noteWriteRoot(const std::string& name) {
  if (!curFn || name.empty()) return;
  if (curFn->Recv && curFn->Recv->Name == name) {
    wroteRecv = true;
    return;
  }
  for (size_t i = 0; i < curFn->Params.size(); i++) {
    if (curFn->Params[i].Name != name) continue;
    if (wroteParams->size() < curFn->Params.size()) wroteParams->resize(curFn->Params.size(), false);
    (*wroteParams)[i] = true;
    return;
  }
}

void checker::noteWritePath(const std::string& path) {
  if (!curFn || path.empty()) return;
  // Every holder of storage the write reaches: the path, its parents, and what is stored under it.
  std::set<int> ids;
  std::optional<std::string> p = path;
  while (p && !p->empty()) {
    for (int id : idsAt(*p)) ids.insert(id);
    p = parentSlot(*p);
  }
  eachUnder(*storage, path, [&](const auto& e) { ids.insert(e.second); });
  if (ids.empty()) return;
  auto holds = [&](const std::string& name) {
    auto it = storage->find(name);
    return it != storage->end() && ids.count(it->second);
  };
  if (curFn->Recv && holds(curFn->Recv->Name)) noteWriteRoot(curFn->Recv->Name);
  for (const Param& prm : curFn->Params)
    if (holds(prm.Name)) noteWriteRoot(prm.Name);
}

namespace {

// The type of the slot at path, walked from its variable; none when a step is unknown.
std::optional<typ> typeAt(const checker& c, const std::string& path, std::string* rest = nullptr) {
  std::string head = headOf(path);
  auto v = c.vars->find(head);
  if (v == c.vars->end()) return std::nullopt;
  typ t = v->second;
  if (rest) *rest = path.substr(head.size());
  return t;
}

// Whether writing the slot at path, under the slot holder, writes memory that holder shares:
// the way down passes through a pointer, an interface or the elements of a collection.
bool crossesRef(const checker& c, const std::string& holder, const std::string& path) {
  std::optional<typ> at = typeAt(c, holder);
  if (!at) return true;
  typ t = *at;
  // The holder's own type, walked from its variable.
  std::string steps = holder.substr(headOf(holder).size()) + "\x01" + path.substr(holder.size());
  bool below = false;
  size_t i = 0;
  while (i < steps.size()) {
    if (steps[i] == '\x01') {
      below = true;
      i++;
      continue;
    }
    if (steps.compare(i, 2, "[]") == 0) {
      if (!t.elem) return true;
      if (below && !t.ptr) return true;
      t = *t.elem;
      i += 2;
      continue;
    }
    if (steps[i] != '.') return true;
    size_t end = steps.find_first_of(".[\x01", i + 1);
    std::string f = steps.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
    if (below && (t.ptr || t.iface)) return true;
    auto st = c.pkgStructs->find(t.name);
    if (st == c.pkgStructs->end()) return true;
    const Field* fd = nullptr;
    for (const Field& x : st->second->Fields)
      if (x.Name == f) {
        fd = &x;
        break;
      }
    if (!fd || !fd->Type) return true;
    t = typOf(fd->Type);
    i = end == std::string::npos ? steps.size() : end;
  }
  return false;
}

}  // namespace

void checker::noteTargetWrite(Expr* target) {
  if (std::optional<std::string> r = rootName(target)) noteWriteRoot(*r);
  if (!curFn || is<Name>(target)) return;
  // Only a write that reaches storage the receiver or a parameter holds is noted: without such
  // storage there is nothing to look for.
  std::vector<int> own;
  auto ownId = [&](const std::string& name) {
    auto it = storage->find(name);
    if (it != storage->end()) own.push_back(it->second);
  };
  if (curFn->Recv) ownId(curFn->Recv->Name);
  for (const Param& prm : curFn->Params) ownId(prm.Name);
  if (own.empty()) return;
  std::optional<std::string> p = slotPath(target);
  if (!p) return;
  // Assigning a slot replaces its value; the storage of the slots above it is written when the
  // way down to it goes through shared memory.
  auto through = [&](const std::string& path) {
    std::set<int> ids;
    for (std::optional<std::string> h = parentSlot(path); h && !h->empty(); h = parentSlot(*h)) {
      std::set<int> at = idsAt(*h);
      bool reaches = std::any_of(at.begin(), at.end(),
                                 [&](int id) { return std::find(own.begin(), own.end(), id) != own.end(); });
      if (reaches && crossesRef(*this, *h, path)) ids.insert(at.begin(), at.end());
    }
    auto holds = [&](const std::string& name) {
      auto it = storage->find(name);
      return it != storage->end() && ids.count(it->second);
    };
    if (curFn->Recv && holds(curFn->Recv->Name)) noteWriteRoot(curFn->Recv->Name);
    for (const Param& prm : curFn->Params)
      if (holds(prm.Name)) noteWriteRoot(prm.Name);
  };
  std::string c = chase(*p);
  through(c);
  if (c != *p) through(*p);
}

// ---- Calls ----

void checker::frozenCall(Pos pos, Fn* fn, Expr* call) {
  if (!fn || fn->Extern || !call) return;
  MethCall* mc = as<MethCall>(call);
  Call* c = as<Call>(call);
  if (!mc && !c) return;
  const std::vector<Expr*>& args = c ? c->Args : mc->Args;
  Expr* recvX = mc ? mc->X : nullptr;

  // What the callee writes through its receiver and parameters, this function writes through
  // the storage it passes there.
  auto passedWrite = [&](Expr* e) {
    Expr* x = placeOf(e);
    if (std::optional<std::string> r = rootName(x)) noteWriteRoot(*r);
    if (std::optional<std::string> p = slotPath(x)) {
      noteWritePath(chase(*p));
      noteWritePath(*p);
    }
  };
  if (mc && fn->WroteRecv && recvX) passedWrite(recvX);
  for (size_t i = 0; i < args.size() && i < fn->WroteParams.size(); i++)
    if (fn->WroteParams[i]) passedWrite(args[i]);

  if (mc && fn->WroteRecv && recvX && (sourceFrozen(recvX) || (mc->Recv && sourceFrozen(mc->Recv)))) {
    error(pos, "freeze");
    return;
  }
  for (size_t i = 0; i < args.size() && i < fn->WroteParams.size(); i++) {
    if (fn->WroteParams[i] && sourceFrozen(args[i])) {
      error(pos, "freeze");
      return;
    }
  }
}

namespace {

struct calleeAt {
  Fn* fn = nullptr;
  Expr* recv = nullptr;
  const std::vector<Expr*>* args = nullptr;
};

calleeAt calleeOf(const checker& c, Expr* e) {
  calleeAt r;
  if (OrReturn* o = as<OrReturn>(e)) e = o->X;
  if (Call* call = as<Call>(e)) {
    auto it = c.pkgFuncs->find(call->Name);
    if (it != c.pkgFuncs->end()) r.fn = it->second;
    r.args = &call->Args;
  } else if (MethCall* m = as<MethCall>(e)) {
    auto t = c.pkgMeths->find(m->TypeName);
    if (t != c.pkgMeths->end()) {
      auto f = t->second.find(m->Name);
      if (f != t->second.end()) r.fn = f->second;
    }
    r.recv = m->Recv ? m->Recv : m->X;
    r.args = &m->Args;
  }
  if (r.fn && r.fn->Extern) r.fn = nullptr;
  return r;
}

}  // namespace

bool checker::callResultFrozen(Expr* e) {
  calleeAt at = calleeOf(*this, e);
  if (!at.fn) return false;
  if (at.fn->ReturnsFrozen) return true;
  for (int i : at.fn->RetFrozenFrom) {
    Expr* from = nullptr;
    if (i == recvSlot)
      from = as<MethCall>(placeOf(e)) ? at.recv : nullptr;
    else if (i >= 0 && static_cast<size_t>(i) < at.args->size())
      from = (*at.args)[i];
    if (from && sourceFrozen(from)) return true;
  }
  return false;
}

void checker::noteFrozenReturn(Expr* e) {
  if (!curFn || !e) return;
  auto inherit = [&](const std::string& root) {
    if (root.empty()) return false;
    if (curFn->Recv && curFn->Recv->Name == root) {
      retFrozenFrom->push_back(recvSlot);
      return true;
    }
    for (size_t i = 0; i < curFn->Params.size(); i++) {
      if (curFn->Params[i].Name == root) {
        retFrozenFrom->push_back(static_cast<int>(i));
        return true;
      }
    }
    return false;
  };
  // A call's result carries the callee's frozen facts, seen through its arguments.
  calleeAt at = calleeOf(*this, placeOf(e));
  if (at.fn) {
    if (at.fn->ReturnsFrozen || callResultFrozen(placeOf(e))) returnsFrozen = true;
    for (int i : at.fn->RetFrozenFrom) {
      Expr* from = nullptr;
      if (i == recvSlot)
        from = at.recv;
      else if (i >= 0 && static_cast<size_t>(i) < at.args->size())
        from = (*at.args)[i];
      if (from) inherit(letStorageRoot(from));
    }
    return;
  }
  // The place's path serves the storage root and, when e is its own place, the frozen test.
  Expr* x = placeOf(e);
  std::optional<std::string> place = chasedSlot(x);
  std::string root = letStorageRootAt(e, place);
  auto frozenSource = [&] { return x == e ? sourceFrozenAt(e, place) : sourceFrozen(e); };
  if (root.empty()) {
    if (frozenSource()) returnsFrozen = true;
    return;
  }
  if (!inherit(root) && curFn->Result && writtenSharesMem(*pkgStructs, curFn->Result)) {
    // A local that holds a parameter's storage returns that parameter's storage.
    std::set<int> ids = idsAt(root);
    auto holds = [&](const std::string& name) {
      auto it = storage->find(name);
      return it != storage->end() && ids.count(it->second);
    };
    if (curFn->Recv && holds(curFn->Recv->Name))
      inherit(curFn->Recv->Name);
    else
      for (const Param& prm : curFn->Params)
        if (holds(prm.Name)) {
          inherit(prm.Name);
          break;
        }
  }
  // Frozen in this body, whether or not it also comes from a parameter.
  if (guardAt(root) == guardState::frozen || frozenViaStorage(root) || frozenSource()) returnsFrozen = true;
}

bool checker::leave(Pos pos, const val& v) {
  if (!v.local) return false;
  if (v.t.iface) {
    error(pos, "l'interface ne sort pas de l'appel");
    return true;
  }
  if (v.t.key) {
    error(pos, "la map ne sort pas de l'appel");
    return true;
  }
  if (v.t.elem && !v.t.ptr) {
    error(pos, "la tranche ne sort pas de l'appel");
    return true;
  }
  return false;
}

}  // namespace kiv::kv
