// Nil pointees and value copies: pointer slots known to hold nil, whose channels count as empty,
// and locals holding a copy of a parameter's value or of an element of a local collection.
#include "kv/check/checker.h"
#include "kv/check/path.h"

namespace kiv::kv {

namespace {

// Marks the channels behind a pointer known to be nil as empty, and remembers which locals are
// copies of a parameter's value or of an element of a local collection. storedElem turns a path
// into a pointer type by walking it with fieldPtrElem, and markNilPointee uses that type to find
// the channels to seal. recordPointee, replayNil and noteNilPointeeValue lead into that marking.
// The copy records live in valueParam and valuePath, which noteValueFrom writes and
// forgetValueFrom clears.
bool endsWithElem(const std::string& s) { return s.size() >= 2 && s.compare(s.size() - 2, 2, "[]") == 0; }

// Erases the key and every key below it through a "." step: one run of the ordered map.
template <class V>
void eraseFieldsOf(Map<std::string, V>& m, const std::string& path) {
  m.erase(path);
  // The character / comes right after the dot in ASCII, so the range from a. up to a/ holds just
  // the keys that begin with a., such as a.b and a.b.c. The keys ab and a[] stay.
  m.erase(m.lower_bound(path + "."), m.lower_bound(path + "/"));
}

}  // namespace

// ---- Pointee types ----

std::optional<typ> checker::fieldPtrElem(const std::string& path, const typ& t) const {
  typ cur = t;
  size_t at = 0;
  // The path is taken one dotted step at a time: b[].c looks up field b, goes into its element,
  // then looks up c there. An empty path skips the loop, so t itself must be the pointer.
  while (!path.empty() && at <= path.size()) {
    size_t dot = path.find('.', at);
    std::string step = path.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
    // A pointer with a step after it is stepped through to what it points at.
    cur.ptr = false;
    int elems = 0;
    while (endsWithElem(step)) {
      step.resize(step.size() - 2);
      elems++;
    }
    if (!step.empty()) {
      auto st = pkgStructs->find(cur.name);
      if (cur.elem || cur.key || cur.iface || st == pkgStructs->end()) return std::nullopt;
      const Field* field = nullptr;
      for (const Field& f : st->second->Fields)
        if (f.Name == step) field = &f;
      if (!field || !field->Type) return std::nullopt;
      cur = typOf(field->Type);
    }
    for (int i = 0; i < elems; i++) {
      if (!cur.elem) return std::nullopt;
      // The element is owned by cur through a shared pointer, so it is copied out first; assigning
      // it directly could free the source in the middle of the assignment.
      typ e = *cur.elem;
      cur = e;
    }
    if (dot == std::string::npos) break;
    at = dot + 1;
  }
  // The path must end at a pointer to something other than a channel, and what is returned is the
  // pointee, with the pointer flag off.
  if (!cur.ptr || cur.name.empty() || nameIs(cur.name, "chan")) return std::nullopt;
  cur.ptr = false;
  return cur;
}

std::optional<typ> checker::storedElem(const std::string& path) const {
  size_t dot = path.find('.');
  std::string head = path.substr(0, dot);
  std::string rest = dot == std::string::npos ? "" : path.substr(dot + 1);
  // Element steps on the variable move over to the rest, since vars knows only the bare name:
  // xs[].p becomes xs with [].p, and xs[][] becomes xs with [].[].
  while (endsWithElem(head)) {
    head.resize(head.size() - 2);
    rest = rest.empty() ? "[]" : "[]." + rest;
  }
  if (!vars) return std::nullopt;
  auto v = vars->find(head);
  if (v == vars->end()) return std::nullopt;
  std::optional<typ> p = fieldPtrElem(rest, v->second);
  if (!p) return std::nullopt;
  // fieldPtrElem took the pointer flag off, and it is put back because callers expect the type of
  // the slot.
  p->ptr = true;
  return p;
}

// ---- Nil pointees ----

void checker::markNilPointee(const std::string& path) {
  std::optional<typ> t = storedElem(path);
  if (!t) return;
  typ p = *t;
  p.ptr = false;
  auto seal = [&](const std::string& at) {
    eachChanField(at, p, [&](const std::string& c) { setGuard(c, guardState::empty); });
  };
  seal(path);
  // An element can also be reached through other headers of the same collection, so the same
  // channels are sealed under each of them.
  if (auto k = elemKey(path))
    for (const std::string& h : aggregateHeaders(k->first)) seal(h + k->second);
}

void checker::noteNilSlot(const std::string& path) {
  std::optional<indexRef> ix = indexSlot(path);
  if (!ix) return;
  // The slot behind the index is marked even outside a function; the operation below is recorded
  // only while curFn and chanOps are set.
  if (!ix->slot.empty() && ix->slot != path) markNilPointee(ix->slot);
  if (!curFn || !chanOps) return;
  ChanOp op;
  op.Kind = ChanOp::Retarget;
  op.Param = ix->param;
  op.Path = ix->tail;
  op.From = ChanOp::NilFrom;
  op.Nil = true;
  chanOps->push_back(op);
}

void checker::noteNilPointeeValue(const std::string& dst, const std::string& src, const typ& t) {
  // Applies only to a pointer whose source is a local still wholly zero, where the nil pointer
  // fields of the pointee can be carried over to dst.
  if (dst.empty() || !t.ptr || !wholeLocalZero(src)) return;
  typ p = t;
  p.ptr = false;
  std::set<std::string> visited;
  eachPtrField(
      dst, src, visited,
      [&](const std::string& d, const std::string& s) {
        if (!nilFieldSrc(s)) return;
        markNilPointee(d);
        noteNilSlot(d);
      },
      p);
}

void checker::recordPointee(const std::string& dst, const std::string& src) {
  if (nilFieldSrc(src)) {
    markNilPointee(dst);
    return;
  }
  // An empty result means there is no slot to publish to. Otherwise the returned path, not dst, is
  // the one whose type is looked up.
  std::string d = notePtrFrom(dst, src);
  if (d.empty()) return;
  if (std::optional<typ> t = storedElem(d)) publishPointee(d, src, *t);
}

void checker::replayNil(Expr* recv, const std::vector<Expr*>& args, int i, const std::string& rel) {
  Expr* base = nullptr;
  // A negative index means the receiver. An index past the arguments leaves base null, and nothing
  // is marked.
  if (i < 0)
    base = recv;
  else if (static_cast<size_t>(i) < args.size())
    base = args[i];
  if (!base) return;
  if (std::optional<std::string> b = closeBase(base)) markNilPointee(joinSlot(*b, rel));
}

void checker::clearPathIncoming(const std::string& path) {
  if (path.empty()) return;
  if (incomingFrom) eraseFieldsOf(*incomingFrom, path);
  if (incoming) eraseFieldsOf(*incoming, path);
}

// ---- Value copies ----

std::optional<int> checker::valueParamOf(const std::string& name) const {
  if (!curFn || name.empty()) return std::nullopt;
  // A name that is itself a parameter or the receiver wins over a recorded copy of the same name.
  if (int i = paramIndex(name); i >= 0) return i;
  if (curFn->Recv && curFn->Recv->Name == name) return ptrSrc::recv;
  if (valueParam) {
    auto it = valueParam->find(name);
    if (it != valueParam->end()) return it->second;
  }
  return std::nullopt;
}

bool checker::localAggregate(const std::string& name) const {
  if (!vars || name.empty() || !curFn || aggregateParam(name)) return false;
  auto v = vars->find(name);
  return v != vars->end() && !v->second.ptr && v->second.elem;
}

void checker::forgetValueFrom(const std::string& path) {
  // The records are kept for whole variables, so a path with further steps forgets the copy held
  // by its head.
  std::string head = splitSlot(path).first;
  if (valueParam && !valueParam->empty()) valueParam->erase(head);
  if (valuePath && !valuePath->empty()) valuePath->erase(head);
}

void checker::noteValueFrom(const std::string& dst, const std::string& src, const typ& t) {
  if (dst.empty() || dst.find_first_of(".[") != std::string::npos || !curFn) return;
  if (!valueParam) valueParam = fresh<Map<std::string, int>>();
  if (!valuePath) valuePath = fresh<Map<std::string, std::string>>();
  // The old record goes first, so a source that matches no case below leaves dst with none.
  valueParam->erase(dst);
  valuePath->erase(dst);
  auto [head, rest] = splitHead(src);
  if (!rest.empty()) {
    if (std::optional<int> n = valueParamOf(head)) {
      std::string r = rest;
      // Paths add up across copies: after v takes field a of parameter p, a w that takes field b
      // of v is recorded against p with a joined to b.
      if (auto vp = valuePath->find(head); vp != valuePath->end() && !vp->second.empty())
        r = joinSlot(vp->second, rest);
      (*valueParam)[dst] = *n;
      (*valuePath)[dst] = r;
    } else if (localAggregate(head) && src.find("[]") != std::string::npos) {
      (*valuePath)[dst] = src;
    }
    return;
  }
  const Param* r = curFn->Recv;
  // A whole parameter needs no path, so only its index is stored.
  if (int i = paramIndex(src); i >= 0 && paramStill(src, t)) {
    (*valueParam)[dst] = i;
  } else if (r && r->Name == src && r->Type && !r->Type->Ptr && paramStill(src, t)) {
    (*valueParam)[dst] = ptrSrc::recv;
  } else if (auto vp = valueParam->find(src); vp != valueParam->end()) {
    // The index and the path are read out before the insert into the same map, so neither write
    // relies on the source entry staying in place.
    int n = vp->second;
    (*valueParam)[dst] = n;
    if (auto p = valuePath->find(src); p != valuePath->end() && !p->second.empty()) {
      std::string copy = p->second;
      (*valuePath)[dst] = copy;
    }
  }
}

}  // namespace kiv::kv
