// Literal locals: the synthetic local of a slice or map literal, and the element bindings of a
// literal, or of a collection made from one, to the variables its elements come from.
#include "kv/check/checker.h"
#include "kv/check/path.h"

namespace kiv::kv {

namespace {

// Gives a slice or map literal a made-up local, so that what its elements point at can be recorded
// under a path like that of a declared variable. publishLit picks the name and keeps it in vars
// only while two binding passes run, because they look the type up there; litNames remembers the
// name afterwards. Pointer elements get an element slot and an alias list, while nested
// collections and structures go through the recursive helpers. Where several candidates compete
// for one slot in those helpers, the vacancy checks pick the first whose channels may be gone.
constexpr int litTries = 4;

Expr* unwrapAddr(Expr* e) {
  while (Addr* a = as<Addr>(e)) e = a->X;
  return e;
}

std::vector<Expr*> litElems(Expr* lit) {
  std::vector<Expr*> out;
  if (SliceLit* s = as<SliceLit>(lit)) out = s->Elts;
  if (MapLit* m = as<MapLit>(lit))
    for (const MapElem& el : m->Elts) out.push_back(el.V);
  return out;
}

bool vacantState(guardState s) {
  return s == guardState::moved || s == guardState::maybeMoved || s == guardState::empty;
}

bool collection(const typ& t) { return !t.ptr && t.elem; }

}  // namespace

// ---- Synthetic locals ----

std::optional<typ> checker::litTyp(Expr* lit) const {
  typ t;
  if (SliceLit* s = as<SliceLit>(lit)) {
    if (!s->Elem) return std::nullopt;
    t.elem = std::make_shared<typ>(typOf(s->Elem));
    return t;
  }
  if (MapLit* m = as<MapLit>(lit)) {
    if (!m->Key || !m->Val) return std::nullopt;
    t.key = std::make_shared<typ>(typOf(m->Key));
    t.elem = std::make_shared<typ>(typOf(m->Val));
    return t;
  }
  return std::nullopt;
}

// A pointer to a collection gives false, and so does a collection of interfaces. A collection of
// structures passes as soon as pkgStructs knows the name, whether or not the structure has pointer
// fields.
bool checker::litCarriesPtr(const typ& t) const {
  if (t.ptr || !t.elem) return false;
  const typ& e = *t.elem;
  if (e.ptr) return ptrElemCarrier(t);
  if (e.elem && ptrElemCarrier(e)) return true;
  if (e.elem || e.iface) return false;
  return pkgStructs->count(e.name) > 0;
}

void checker::publishLit(Expr* lit, const typ& t) {
  if (!lit || !vars || !litCarriesPtr(t)) return;
  // A literal met a second time keeps its first name, and its bindings are not made again.
  if (litNames.count(lit)) return;
  std::string name;
  for (int i = 0; i < litTries && name.empty(); i++) {
    // The number is used up even when the name is taken: with litSeq at 6 and ~lit7 already in
    // vars, this literal becomes ~lit8 and the next one starts at ~lit9.
    std::string n = "~lit" + std::to_string(++litSeq);
    if (!vars->count(n)) name = n;
  }
  // Every number tried is taken: the literal stays without a local.
  if (name.empty()) return;
  litNames[lit] = name;
  vars->insert_or_assign(name, t);
  // Both passes need the entry just put in vars, so they must run before the erase. They split the
  // work: the first takes only pointer elements, the second returns on them.
  bindLitElems(name, lit);
  bindLitZeros(name, lit);
  vars->erase(name);
}

void checker::noteLitArg(Expr* arg, const Type* t) {
  if (Addr* a = as<Addr>(arg)) arg = a->X;
  if (!t || (!is<SliceLit>(arg) && !is<MapLit>(arg))) return;
  publishLit(arg, typOf(t));
}

// ---- Element bindings ----

void checker::bindLitElems(const std::string& name, Expr* lit) {
  auto v = vars ? vars->find(name) : Map<std::string, typ>::iterator{};
  if (!vars || v == vars->end() || !ptrElemCarrier(v->second) || !v->second.elem->ptr) return;
  std::vector<std::string> list;
  for (Expr* el : litElems(lit)) {
    std::optional<std::string> p = guardPath(unwrapAddr(el));
    if (!p || p->empty() || p->find('[') != std::string::npos) continue;
    std::string P = *p;
    // A pointer variable stands for what it is bound to: with p bound to a.c, the element p is
    // listed as a.c. The name p itself is kept when the slot is empty, is flagged chanBorrow or
    // lies inside a collection.
    if (auto b = ptrBinds ? ptrBinds->find(P) : Map<std::string, ptrBind>::iterator{};
        ptrBinds && b != ptrBinds->end() && !b->second.slot.empty() && !b->second.chanBorrow &&
        b->second.slot.find('[') == std::string::npos)
      P = b->second.slot;
    if (std::find(list.begin(), list.end(), P) == list.end()) list.push_back(P);
  }
  if (list.empty()) return;
  // One key stands for all indexes, so the slot can name a single target: {&a, &b, &a} binds
  // ~lit1[] to a, and the alias list holds a and b.
  bindElemSlot(name + "[]", list[0]);
  if (!aliases) aliases = fresh<Map<std::string, std::vector<std::string>>>();
  (*aliases)[name + "[]"] = list;
}

void checker::bindLitZeros(const std::string& name, Expr* lit) {
  auto v = vars ? vars->find(name) : Map<std::string, typ>::iterator{};
  if (!vars || v == vars->end()) return;
  const typ t = v->second;
  if (t.ptr || !t.elem || t.elem->ptr) return;
  const typ e = *t.elem;
  if (e.elem) {
    if (ptrElemCarrier(e)) bindNestedLit(name + "[]", lit, e);
    return;
  }
  if (e.iface || !pkgStructs->count(e.name)) return;
  markLitStruct(name + "[]", lit, e);
}

// The type t is that of the value at path, while lit is the literal whose elements are stored
// there. For [][]*T{{&a}} the path ~lit1[] arrives with []*T, bindAggregateLit adds a step, and
// ~lit1[][] comes back here with *T and is bound to a.
void checker::bindNestedLit(const std::string& path, Expr* lit, const typ& t) {
  if (t.ptr)
    bindPointerLit(path, litElems(lit), t);
  else if (t.elem)
    bindAggregateLit(path, litElems(lit), t);
  else if (!t.iface && pkgStructs->count(t.name))
    markLitStruct(path, lit, t);
}

void checker::bindPointerLit(const std::string& path, const std::vector<Expr*>& elems, const typ& t) {
  std::vector<std::string> list;
  std::optional<std::string> chosen;
  for (Expr* el : elems) {
    std::optional<std::string> p = guardPath(unwrapAddr(el));
    if (!p || p->empty() || p->find('[') != std::string::npos) continue;
    list.push_back(*p);
    if (!chosen && pointerVacant(*p, t)) chosen = *p;
  }
  // A lone candidate is bound whatever its state. Among several, only a vacant one is bound, and
  // with none vacant the path gets no binding from here.
  if (list.size() == 1)
    bindElemSlot(path, list[0]);
  else if (chosen)
    bindElemSlot(path, *chosen);
}

void checker::bindAggregateLit(const std::string& path, const std::vector<Expr*>& elems, const typ& t) {
  std::string P = path + "[]";
  std::vector<std::string> list;
  std::optional<std::string> chosen;
  bool nested = false;
  for (Expr* el : elems) {
    el = unwrapAddr(el);
    SliceLit* sl = as<SliceLit>(el);
    // A literal inside the literal is bound on its own one level down, and then blocks the choice
    // among named collections below, which would bind the same path P.
    if ((sl && !sl->Elts.empty()) || is<MapLit>(el)) {
      if (t.elem) bindNestedLit(P, el, *t.elem);
      nested = true;
      continue;
    }
    if (std::optional<std::string> n = namedAggregate(el)) {
      list.push_back(*n);
      if (!chosen && aggregateVacant(*n, t)) chosen = *n;
    }
  }
  if (nested || list.empty()) return;
  if (list.size() == 1)
    bindElemSlot(P, list[0]);
  else if (chosen)
    bindElemSlot(P, *chosen);
}

std::optional<std::string> checker::namedAggregate(Expr* e) {
  std::optional<std::string> p = guardPath(e);
  if (!p || p->empty() || p->find('[') != std::string::npos) return std::nullopt;
  return *p + "[]";
}

void checker::markLitStruct(const std::string& path, Expr* lit, const typ& t) {
  for (Expr* el : litElems(lit)) {
    // The elements share one path, as indexes are not told apart, so each is published onto it in
    // turn. An element that gives no source path by either lookup is passed over.
    std::optional<std::string> s = slotPath(el);
    if (!s) s = valueCopyRootDepth(el, 0);
    if (s) publishLitPtr(path, *s, t);
  }
}

void checker::publishLitPtr(const std::string& dst, const std::string& src, const typ& t) {
  if (dst.empty() || src.empty() || dst == src) return;
  // The bindings are copied before the nil marks are set, so the marks are made on top of what the
  // copy left at dst.
  copyStructBinds(dst, src);
  std::set<std::string> visited;
  eachPtrField(
      dst, src, visited,
      [&](const std::string& d, const std::string& s) {
        // A mark of emptiness on the source counts only while the field has neither been bound nor
        // reseated since; otherwise the mark may speak of an older pointer.
        bool emptySrc = ptrMarkedEmpty(s) && !ptrFieldBound(s) && !fieldReseated(s);
        if (nilFieldSrc(s) || emptySrc) markNilPointee(d);
      },
      t);
}

// ---- Vacancy of candidates ----

bool checker::aggregateVacant(const std::string& slot, const typ& t) {
  // The slot already ends in the element step, such as xs[], while t is still the type of the
  // whole collection. A nested collection therefore adds one more step and passes its own type.
  if (slot.empty() || !t.elem) return false;
  if (ptrMarkedEmpty(slot)) return true;
  const typ& e = *t.elem;
  if (e.ptr) return pointerVacant(slot, e);
  if (collection(e)) return aggregateVacant(slot + "[]", e);
  if (e.iface || !pkgStructs->count(e.name)) return false;
  bool vacant = false;
  std::set<std::string> visited;
  // Source and destination are the same path because the walk only reads here. One vacant pointer
  // field is enough to make the whole element vacant.
  eachPtrField(
      slot, slot, visited,
      [&](const std::string& f, const std::string&) {
        vacant = vacant || ptrMarkedEmpty(f) || vacantState(guardAt(f));
      },
      e);
  return vacant;
}

bool checker::pointerVacant(const std::string& slot, const typ& t) {
  // walkPtrChan expects the type of the pointee, so the pointer flag is taken off a copy.
  typ p = t;
  p.ptr = false;
  bool vacant = false;
  std::set<std::string> visited;
  walkPtrChan(
      slot, visited, 0,
      [&](const std::string& c) { vacant = vacant || nilPtrHop(c) || vacantState(guardAt(c)); }, p);
  return vacant;
}

// The channels reached through the pointer fields of a value of type t at path: a pointer to a
// channel, or the channels held by value in what a pointer points to, then on through its own
// pointers. Sixteen pointer hops at most; a structure is entered once along one chain of fields.
void checker::walkPtrChan(const std::string& path, std::set<std::string>& visited, int depth,
                          const std::function<void(const std::string&)>& fn, const typ& t) {
  if (depth > 16 || t.elem || t.key || t.iface || t.name.empty() || nameIs(t.name, "chan") ||
      visited.count(t.name))
    return;
  auto st = pkgStructs->find(t.name);
  if (st == pkgStructs->end()) return;
  visited.insert(t.name);
  for (const Field& f : st->second->Fields) {
    if (!f.Type) continue;
    std::string F = path + "." + f.Name;
    if (f.Type->Ptr) {
      typ p = typOf(f.Type);
      p.ptr = false;
      if (chanTyp(p)) {
        fn(F);
        continue;
      }
      eachChanField(F, p, fn);
      // A pointer hop starts with a fresh visited set, so a structure that points to its own type
      // is bounded by depth alone: a field next is followed as next.next and so on until depth 16.
      if (depth <= 15) {
        std::set<std::string> next;
        walkPtrChan(F, next, depth + 1, fn, p);
      }
    } else if (!chanValue(f.Type)) {
      // A structure held by value is no pointer hop, so it keeps the depth and the visited set. A
      // channel held by value directly in this structure is not reported.
      walkPtrChan(F, visited, depth, fn, typOf(f.Type));
    }
  }
  // Leaving the structure frees its name, so two sibling fields of the same type are both entered.
  visited.erase(t.name);
}

}  // namespace kiv::kv
