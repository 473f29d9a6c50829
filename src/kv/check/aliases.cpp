// Re-points of pointer slots, element paths of collection parameters, and the element bindings
// and aliases of local collections.
#include "kv/check/checker.h"
#include "kv/check/path.h"
#include "kv/syntax/written.h"

namespace kiv::kv {

namespace {

// The head of a slot: the text before the first "." or "[" found at position 1 or later.
std::string slotRoot(const std::string& s) {
  // The search starts at 1, so a separator in first place stays part of the head: "a.xs[]" gives
  // "a", and "[].f" gives "[]".
  size_t i = s.find_first_of(".[", 1);
  return i == std::string::npos ? s : s.substr(0, i);
}

}  // namespace

// ---- Element tails ----

bool indexTail(const std::string& tail) {
  // Accepts element steps followed by plain fields: "[][].f.g" passes, since nothing after the
  // second "[]" is indexed again, while "[].f[]" fails on its later "[". An empty tail is refused.
  if (tail.empty()) return false;
  size_t i = 0;
  while (tail.compare(i, 2, "[]") == 0) i += 2;
  if (i == tail.size()) return true;
  return tail[i] == '.' && tail.find('[', i) == std::string::npos;
}

// The collection must be a plain name: "xs[].f" is kept, but "a.xs[].f" is not, because the text
// before its first "[]" holds a dot.
bool keepIndexPath(const std::string& path) {
  size_t i = path.find("[]");
  if (i == std::string::npos || i < 1) return false;
  if (path.substr(0, i).find_first_of(".[") != std::string::npos) return false;
  return indexTail(path.substr(i));
}

// ---- Collection parameters ----

std::optional<int> checker::aggregateParam(const std::string& name) const {
  // The receiver answers -1 and a parameter its position. A pointer to a collection does not
  // count, nor does any name outside a function body.
  if (!curFn || name.empty()) return std::nullopt;
  auto coll = [](const Type* t) { return t && !t->Ptr && t->Elem; };
  if (curFn->Recv && curFn->Recv->Name == name && coll(curFn->Recv->Type)) return -1;
  for (size_t i = 0; i < curFn->Params.size(); i++)
    if (curFn->Params[i].Name == name && coll(curFn->Params[i].Type)) return static_cast<int>(i);
  return std::nullopt;
}

// True for a collection whose elements, after peeling off nested collections one level per call,
// are pointers to something that reaches a channel or structs that do. A direct channel pointer as
// element is refused.
bool checker::ptrElemCarrier(const typ& t) const {
  if (t.ptr || !t.elem) return false;
  const typ& e = *t.elem;
  if (e.ptr) {
    if (e.name.empty() || nameIs(e.name, "chan")) return false;
    // The pointer mark is taken off a copy, so that the question is put to the pointee and the
    // caller's type stays unchanged.
    typ p = e;
    p.ptr = false;
    return reachesChan(p);
  }
  if (e.elem) return ptrElemCarrier(e);
  std::set<std::string> seen;
  return structReachesChan(e.name, seen);
}

// Resolves a path to an element slot of a collection parameter. With xs as parameter 0 and a
// fitting element type, "xs[].f" gives parameter 0, tail "[].f" and slot "xs[].f".
std::optional<checker::indexRef> checker::indexSlot(const std::string& path) {
  if (path.empty() || path.find("[]") == std::string::npos) return std::nullopt;
  std::string s = chaseAlias(path);
  // Chasing may end at a name that has no element step left; the path as written is then the
  // better candidate.
  if (s.find("[]") == std::string::npos) s = path;
  size_t i = s.find("[]");
  if (i < 1) return std::nullopt;
  std::string head = s.substr(0, i);
  if (head.find_first_of(".[") != std::string::npos) return std::nullopt;
  std::string tail = s.substr(i);
  if (!indexTail(tail)) return std::nullopt;
  std::optional<int> n = aggregateParam(head);
  if (!n) return std::nullopt;
  // Without vars the iterator is only a placeholder; the test below checks vars first, so it is
  // neither compared nor read.
  auto v = vars ? vars->find(head) : Map<std::string, typ>::iterator{};
  if (!vars || v == vars->end() || !ptrElemCarrier(v->second)) return std::nullopt;
  return indexRef{*n, tail, head + tail};
}

// Tries three readings in turn: the path as an element slot itself, its head as a copy of a local
// collection's element, and its head as a value taken from an element of a parameter.
std::optional<std::string> checker::indexCanon(const std::string& path) {
  if (path.empty()) return std::nullopt;
  if (std::optional<indexRef> r = indexSlot(path)) return r->slot;
  auto [head, rest] = splitHead(path);
  auto vp = valuePath ? valuePath->find(head) : Map<std::string, std::string>::iterator{};
  if (!valuePath || vp == valuePath->end() || vp->second.empty()) return std::nullopt;
  const std::string v = vp->second;
  // The head holds a copy of an element of a local collection.
  if (v[0] != '[' && v.find("[]") != std::string::npos) {
    std::string c = joinSlot(v, rest);
    if (keepIndexPath(c)) return c;
  }
  auto vq = valueParam ? valueParam->find(head) : Map<std::string, int>::iterator{};
  if (!valueParam || vq == valueParam->end()) return std::nullopt;
  // The recorded path is relative to the parameter, so the parameter's name must go in front
  // before indexSlot can read it: "[]" taken from xs becomes "xs[]".
  std::string name;
  if (vq->second == ptrSrc::recv && curFn && curFn->Recv)
    name = curFn->Recv->Name;
  else if (curFn && vq->second >= 0 && static_cast<size_t>(vq->second) < curFn->Params.size())
    name = curFn->Params[vq->second].Name;
  if (name.empty()) return std::nullopt;
  std::string r = joinSlot(v, rest);
  if (r.empty() || r[0] != '[') return std::nullopt;
  if (std::optional<indexRef> x = indexSlot(name + r)) return x->slot;
  return std::nullopt;
}

// ---- Element bindings ----

bool checker::indexBound(const std::string& path) const {
  // A path counts when it has an element step itself or when it, or a shorter prefix, is bound to
  // an element slot. "e.a.b" is looked up as "e.a.b", then "e.a", then "e".
  if (path.find("[]") != std::string::npos) return true;
  if (!ptrBinds) return false;
  std::string p = path;
  while (true) {
    auto it = ptrBinds->find(p);
    if (it != ptrBinds->end() && it->second.slot.find("[]") != std::string::npos) return true;
    size_t cut = p.rfind('.');
    if (cut == std::string::npos || cut < 1) return false;
    p = p.substr(0, cut);
  }
}

std::string checker::canonIndex(const std::string& slot) const {
  // Every store through a pointer writes the slot the pointers on its way lead to, so that each
  // name of that slot sees the new binding: element paths and field paths alike.
  if (slot.empty()) return slot;
  // An empty answer from the chase must not replace a usable slot, so the slot given is returned
  // instead.
  std::string t = chaseAlias(slot);
  return t.empty() ? slot : t;
}

// Splits a path into the element it lies in and the fields after it. Both "xs[].f" and "e.f",
// where e is bound to "xs[]", give "xs[]" and ".f", so that they meet under one key.
std::optional<std::pair<std::string, std::string>> checker::elemKey(const std::string& path) const {
  if (path.empty()) return std::nullopt;
  if (size_t i = path.find("[]"); i != std::string::npos)
    return std::make_pair(path.substr(0, i + 2), path.substr(i + 2));
  size_t dot = path.find('.');
  std::string head = path.substr(0, dot);
  if (!ptrBinds) return std::nullopt;
  auto it = ptrBinds->find(head);
  if (it == ptrBinds->end()) return std::nullopt;
  size_t j = it->second.slot.find("[]");
  if (j == std::string::npos) return std::nullopt;
  return std::make_pair(it->second.slot.substr(0, j + 2), dot == std::string::npos ? "" : path.substr(dot));
}

// Lists the element slots that key leads to through successive bindings, key itself left out: if
// "c[]" is bound to "b[]" and that to "a[]", the result is "b[]", "a[]".
std::vector<std::string> checker::aggregateHeaders(const std::string& key) const {
  std::vector<std::string> out;
  if (!ptrBinds || key.size() < 2 || key.compare(key.size() - 2, 2, "[]") != 0) return out;
  std::set<std::string> seen{key};
  std::string cur = key;
  // Two limits end the walk on bindings that form a ring: the set of slots already seen, and eight
  // steps at the most.
  for (int n = 0; n < 8; n++) {
    auto it = ptrBinds->find(cur);
    if (it == ptrBinds->end()) break;
    const ptrBind& b = it->second;
    if (b.slot.empty() || b.chanBorrow || b.slot.find("[]") == std::string::npos || seen.count(b.slot)) break;
    out.push_back(b.slot);
    seen.insert(b.slot);
    cur = b.slot;
  }
  return out;
}

// Makes dst point where src points, looking src up as written and then by its chased name. Having
// no binding is copied too: dst loses its own, which would otherwise describe the pointer it held
// before.
void checker::copyBindPath(const std::string& dst, const std::string& src) {
  if (!ptrBinds || dst.empty() || src.empty()) return;
  auto it = ptrBinds->find(src);
  if (it == ptrBinds->end()) {
    std::string c = chase(src);
    if (c != src) it = ptrBinds->find(c);
  }
  if (it == ptrBinds->end()) {
    ptrBinds->erase(dst);
    return;
  }
  ptrBind b = it->second;
  // The binding is dated to the block being checked now, not to the one where src was bound.
  b.depth = blockDepth;
  (*ptrBinds)[dst] = b;
}

// After a store to a field of an element, the other names listed for that element must see it too.
// With "e" listed under "xs[]", a store to "xs[].f" gives "e.f" the binding of target.
void checker::reseatListed(const std::string& path, const std::string& target) {
  if (target.empty() || !aliases || aliases->empty()) return;
  auto k = elemKey(path);
  // An empty second part means that the element as a whole was named, which leaves no field to
  // carry over to the listed names.
  if (!k || k->second.empty()) return;
  auto it = aliases->find(k->first);
  if (it == aliases->end()) return;
  std::vector<std::string> list = it->second;
  for (const std::string& a : list) {
    std::string p = a + k->second;
    if (!p.empty() && p != target) copyBindPath(p, target);
  }
}

void checker::bindElemSlot(const std::string& key, const std::string& target) {
  if (!ptrBinds || key.empty() || target.empty() || key == target) return;
  auto it = ptrBinds->find(target);
  // If target is bound to a slot of its own, key takes that binding, which keeps the chain short:
  // with "xs[]" bound to "ys[]", key leads straight to "ys[]". A channel borrow is not followed
  // this way.
  if (it != ptrBinds->end() && !it->second.slot.empty() && !it->second.chanBorrow) {
    ptrBind b = it->second;
    b.depth = blockDepth;
    (*ptrBinds)[key] = b;
    return;
  }
  ptrBind b;
  b.root = slotRoot(target);
  b.slot = target;
  b.depth = blockDepth;
  (*ptrBinds)[key] = b;
}

void checker::aliasAggregate(const std::string& dst, Expr* e, const typ& t) {
  if (dst.empty() || !ptrBinds || !ptrElemCarrier(t) || !e) return;
  Expr* src = e;
  // A slice expression shares its operand's elements, so the alias is made to the operand.
  if (SliceExpr* w = as<SliceExpr>(e)) src = w->X;
  std::optional<std::string> s = guardPath(src);
  if (!s) return;
  if (src == e && litNames.count(e)) return;
  std::string S = *s;
  // S must name the elements, not the collection. An index expression needs one level more,
  // because its own value is the collection: "m[]" becomes "m[][]".
  if (S.size() < 2 || S.compare(S.size() - 2, 2, "[]") != 0) S += "[]";
  if (is<Index>(src)) S += "[]";
  std::string key = dst + "[]";
  if (S != key) {
    ptrBind b;
    b.root = slotRoot(S);
    b.slot = S;
    b.depth = blockDepth;
    (*ptrBinds)[key] = b;
  }
  // The names already listed for the source's elements are listed for those of dst as well, so
  // that reseatListed finds them from either side.
  if (aliases) {
    auto it = aliases->find(S);
    if (it != aliases->end() && !it->second.empty()) {
      std::vector<std::string> copy = it->second;
      (*aliases)[key] = copy;
    }
  }
}

// ---- Re-points ----

std::string checker::notePtrFrom(const std::string& dst0, const std::string& src0) {
  // Records that pointer slot dst now takes its value from src. The result is the name under which
  // the source was stored, or empty when src or dst cannot be tied to a parameter, or src is nil.
  std::string dst = dst0, src = src0;
  if (dst.empty() || dst == src) return "";
  if (nilFieldSrc(src) || (!splitSlot(src).second.empty() && ptrMarkedEmpty(src))) {
    markNilPointee(dst);
    noteNilSlot(dst);
    return "";
  }
  // What was known of the old value goes, and the re-point is counted, before the source is
  // resolved; both therefore hold even when the result is empty.
  forgetValueFrom(dst);
  (*reseats)[dst]++;
  if (!useParam(splitSlot(src).first)) {
    // A source that is no parameter's slot may still stand for one. If the chase stays put or
    // comes back to dst, there is no origin to record.
    std::string c = chase(src);
    if (c == src || c == dst) return "";
    src = c;
  }
  auto [sh, sr] = splitSlot(src);
  std::optional<int> from = useParam(sh);
  if (!from) return "";
  if (!useParam(splitSlot(dst).first)) {
    // When dst is a local name for a parameter's slot, the parameter's slot is what changed. It
    // gets the count and the binding too, and the rest of the method works on that name.
    std::string t = chaseAlias(dst);
    if (t != dst && t != src && useParam(splitSlot(t).first)) {
      if (!t.empty()) (*reseats)[t]++;
      copyBindPath(t, dst);
      dst = t;
    }
  }
  int param = 0;
  std::string rel;
  if (std::optional<int> n = useParam(splitSlot(dst).first)) {
    param = *n;
    rel = splitSlot(dst).second;
  } else {
    // The remaining case is an element of a collection parameter, recorded under its canonical
    // slot so that differently spelled paths share one entry.
    std::optional<indexRef> r = indexSlot(dst);
    if (!r) return "";
    param = r->param;
    rel = r->tail;
    if (!r->slot.empty() && r->slot != dst) {
      (*reseats)[r->slot]++;
      copyBindPath(r->slot, dst);
      dst = r->slot;
    }
  }
  (*ptrSrcs)[dst] = ptrSrc{*from, sr};
  // The event is also appended to the ordered list of operations, in parameter numbers and
  // relative paths: for a store from parameter 1 into parameter 0, Param is 0 and From is 1.
  if (curFn && chanOps) {
    ChanOp op;
    op.Kind = ChanOp::Retarget;
    op.Param = param;
    op.Path = rel;
    op.From = *from;
    op.FromPath = sr;
    chanOps->push_back(op);
  }
  return dst;
}

}  // namespace kiv::kv

namespace kiv::kv {

// Ties a loop variable to the elements of seq by type: a struct is a copy, so its field bindings
// are copied; a pointer is bound to the element slot; a nested collection has its elements bound
// one level deeper, "row[]" to "rows[][]".
void checker::bindLoopElem(const std::string& elem, Expr* seq, const typ& t) {
  if (elem.empty() || !seq) return;
  std::optional<std::string> s = guardPath(seq);
  if (!s) return;
  std::string e = *s;
  if (e.size() < 2 || e.compare(e.size() - 2, 2, "[]") != 0) e += "[]";
  if (!t.ptr && !t.elem && !t.key && !t.iface && pkgStructs->count(t.name)) {
    copyStructBinds(elem, e);
    noteCopiedZero(elem, e, t);
    noteValueFrom(elem, e, t);
    dropNilReseat(elem, e, t);
    return;
  }
  if (t.ptr) {
    if (t.name.empty() || nameIs(t.name, "chan")) return;
    typ p = t;
    p.ptr = false;
    if (reachesChan(p)) bindElemSlot(elem, e);
    return;
  }
  if (ptrElemCarrier(t)) bindElemSlot(elem + "[]", e + "[]");
}

void checker::eachPtrField(const std::string& dst, const std::string& src, std::set<std::string>& visited,
                           const std::function<void(const std::string&, const std::string&)>& fn,
                           const typ& t) {
  // Nothing below reaches a channel: no field to give, however wide the nesting.
  const Struct* st = t.ptr ? nullptr : chanStructAt(t, visited);
  if (!st) return;
  // The set holds the types open above this field and loses each on the way out, so a second field
  // of the same type is not mistaken for a nested one.
  visited.insert(t.name);
  for (const Field& f : st->Fields) {
    if (!f.Type) continue;
    std::string d = dst + "." + f.Name, s = src + "." + f.Name;
    // A pointer field is handed to fn and not entered; only structs held by value are walked
    // further.
    if (f.Type->Ptr) {
      typ p = typOf(f.Type);
      p.ptr = false;
      if (chanTyp(p) || reachesChan(p)) fn(d, s);
    } else if (!chanValue(f.Type)) {
      eachPtrField(d, s, visited, fn, typOf(f.Type));
    }
  }
  visited.erase(t.name);
}

void checker::eachPtrUse(const std::string& path, std::set<std::string>& visited,
                         const std::function<void(const std::string&)>& fn, const typ& t) {
  const Struct* st = t.ptr ? nullptr : chanStructAt(t, visited);
  if (!st) return;
  visited.insert(t.name);
  for (const Field& f : st->Fields) {
    if (!f.Type) continue;
    std::string fp = path + "." + f.Name;
    // Here a pointer to a channel is reported itself, while for a pointer to a struct the channel
    // fields behind it are reported.
    if (f.Type->Ptr) {
      typ p = typOf(f.Type);
      p.ptr = false;
      if (chanTyp(p))
        fn(fp);
      else
        eachChanField(fp, p, fn);
    } else if (!chanValue(f.Type)) {
      eachPtrUse(fp, visited, fn, typOf(f.Type));
    }
  }
  visited.erase(t.name);
}

void checker::bindPtrUse(const std::string& dst, const std::string& src) {
  if (dst.empty() || src.empty() || !incomingFrom) return;
  // Everything is collected before anything is written, because incomingFrom is one of the maps
  // being walked and dst may fall inside the range.
  std::vector<std::pair<std::string, std::string>> carry;
  if (std::optional<std::string> o = originOf(src)) carry.emplace_back("", *o);
  // Keys under src: the run of the ordered maps that starts at src + ".".
  const std::string below = src + ".";
  auto under = [&](const auto& m) {
    // Sorted keys with a common prefix lie together, so the walk stops at the first that differs.
    // With src "p", the key "p.a.b" is carried as ".a.b" and lands on dst + ".a.b"; "pq.a" is not
    // touched.
    for (auto it = m.lower_bound(below); it != m.end() && startsWith(it->first, below); ++it)
      if (std::optional<std::string> o = originOf(it->first))
        carry.emplace_back(it->first.substr(src.size()), *o);
  };
  if (incoming) under(*incoming);
  under(*incomingFrom);
  for (const auto& [rel, o] : carry) (*incomingFrom)[dst + rel] = o;
}

}  // namespace kiv::kv
