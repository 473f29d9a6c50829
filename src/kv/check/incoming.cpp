// Incoming channel uses: which parameter slots a body's channel operations use, and the marks
// that trace copied channels back to those slots.
#include "kv/check/checker.h"
#include "kv/syntax/written.h"

namespace kiv::kv {

namespace {

// Whether a written type may carry channels by value as far as its look tells: pointers,
// collections, interfaces and reserved names never do, and need no type record to say so.
bool mayCarry(const Type* t) { return t && !t->Ptr && !t->Elem && !t->Key && !t->Iface && mayNameStruct(t); }

}  // namespace

// ---- Parameters that carry a caller's channels ----

std::optional<int> checker::useParam(const std::string& name) {
  // The name is sought in two passes. Pointers go first, the receiver before the parameters, and
  // need no type record; structures passed by value follow only when no pointer bears the name.
  // The answer is a position in Params, or ptrSrc::recv for the receiver.
  if (!curFn) return std::nullopt;
  const Param* r = curFn->Recv;
  if (r && r->Name == name && r->Type && r->Type->Ptr) return ptrSrc::recv;
  for (size_t i = 0; i < curFn->Params.size(); i++) {
    const Param& p = curFn->Params[i];
    if (p.Name == name && p.Type && p.Type->Ptr) return static_cast<int>(i);
  }
  // mayCarry is asked first because it reads only the written type, while typOf and the walk to a
  // channel cost more.
  if (r && r->Name == name && mayCarry(r->Type) && valueChanCarrier(typOf(r->Type))) return ptrSrc::recv;
  for (size_t i = 0; i < curFn->Params.size(); i++) {
    const Param& p = curFn->Params[i];
    if (p.Name == name && mayCarry(p.Type) && valueChanCarrier(typOf(p.Type))) return static_cast<int>(i);
  }
  return std::nullopt;
}

bool checker::valueChanCarrier(const typ& t) const {
  // An empty type, a pointer, a slice, a map or an interface is no carrier by value. A chan with
  // one argument is none either: it is the channel itself, not a structure that reaches one.
  if (t.empty() || t.ptr || t.elem || t.key || t.iface) return false;
  if (nameIs(t.name, "chan") && t.args.size() == 1) return false;
  return reachesChan(t);
}

void checker::noteChanValue(const std::string& name, const Type* t) {
  if (!mayCarry(t)) return;
  // Only a carrier is marked, so a plain channel bound to this name gets no mark here.
  typ v = typOf(t);
  if (valueChanCarrier(v)) markIncoming(name, v);
}

// ---- Uses ----

void checker::noteUse(int param, const std::string& path) {
  if (!curFn) return;
  // A linear search keeps ChanUses free of duplicates and in the order the uses were first met.
  for (const ChanUse& u : curFn->ChanUses)
    if (u.Param == param && u.Path == path) return;
  curFn->ChanUses.push_back(ChanUse{param, path});
}

std::string checker::originPath(const std::string& path) const {
  if (!incomingFrom) return "";
  auto it = incomingFrom->find(path);
  // The empty string stands for "no origin": callers test empty() and cannot tell an absent entry
  // from an empty one.
  return it == incomingFrom->end() ? "" : it->second;
}

bool checker::isIncoming(const std::string& path) const {
  if (!incoming) return false;
  auto it = incoming->find(path);
  // An entry set to false counts the same as no entry.
  return it != incoming->end() && it->second;
}

bool checker::marked(const std::string& path) const { return !originPath(path).empty() || isIncoming(path); }

void checker::noteUsePath(const std::string& path) {
  // A recorded origin replaces the path, so a use of a local copy is charged to the slot it was
  // copied from. Without one, the path speaks for itself.
  std::string start = originPath(path);
  if (start.empty()) start = path;
  auto [head, rest] = splitSlot(start);
  std::optional<int> n = useParam(head);
  // When the head names no parameter, the path is chased and the origin of the chased path is
  // tried in turn. If that head names none either, nothing is recorded.
  if (!n) {
    std::string c = chase(start);
    std::string from = originPath(c);
    std::tie(head, rest) = splitSlot(from.empty() ? c : from);
    n = useParam(head);
  }
  if (n) noteUse(*n, rest);
}

void checker::noteIfIncoming(const std::string& path) {
  // Either mark is enough, but the unchased path is handed on, since noteUsePath looks up its
  // origin first and chases by itself.
  if (marked(path) || marked(chase(path))) noteUsePath(path);
}

bool checker::noteOriginUses(const std::string& path) {
  std::vector<chanOrigin> from = publishedOrigins(path);
  if (from.empty()) return false;
  bool any = false;
  // Live origins are passed over. When all of them are live the answer is false, and
  // noteIncomingUse goes on to its other tests.
  for (const chanOrigin& o : withUnmovedCarrier(path, from))
    if (!o.Live) {
      noteUse(o.Param, o.Path);
      any = true;
    }
  return any;
}

bool checker::indexReplaced(const std::string& path, const std::string& canon) const {
  return isReplaced(path) || isReplaced(canon) || isReplaced(chase(path));
}

bool checker::noteIndexUse(const std::string& path) {
  std::optional<indexRef> r = indexSlot(path);
  if (!r)
    if (std::optional<std::string> k = indexCanon(path)) r = indexSlot(*k);
  if (!r) return false;
  // A replaced slot answers true without recording a use: the path is settled, and noteIncomingUse
  // must not try the chased path after it.
  if (indexReplaced(path, r->slot)) return true;
  noteUse(r->param, r->tail);
  return true;
}

void checker::noteIncomingUse(Expr* e) {
  // A method's receiver taken by address names the channel it points at.
  if (Addr* a = as<Addr>(e)) e = a->X;
  std::optional<std::string> p = guardPath(e);
  // Published origins take precedence: once one of them is recorded, neither the marks nor the
  // index slots are asked.
  if (!p || noteOriginUses(*p)) return;
  std::string c = chase(*p);
  // A path that chases to itself needs no second asking: the tests that fail change nothing.
  bool moved = c != *p;
  if (marked(*p))
    noteUsePath(*p);
  else if (moved && marked(c))
    noteUsePath(c);
  else {
    // A *chan parameter bound to itself lends its channel: the use is the parameter's own.
    if (!chanParamUse(*p) && moved) chanParamUse(c);
    // This is asked whatever chanParamUse answered. The chased path gets its turn only when the
    // path as written is no index slot.
    if (!noteIndexUse(*p) && moved) noteIndexUse(c);
  }
}

void checker::forwardUse(const std::string& path) {
  // Unlike noteIncomingUse, this asks no published origins, and a marked path has its index slot
  // noted as well.
  std::string c = chase(path);
  bool moved = c != path;
  if (marked(path)) {
    noteUsePath(path);
    noteIndexUse(path);
  } else if (moved && marked(c)) {
    noteUsePath(c);
    noteIndexUse(c);
  } else if (!noteIndexUse(path) && moved) {
    noteIndexUse(c);
  }
}

void checker::noteIncomingFields(Expr* e, const typ& t) {
  std::optional<std::string> p = guardPath(e);
  if (!p) return;
  // A channel is noted under its own path; another type has each of its channel fields noted
  // instead.
  if (chanTyp(t)) {
    noteIfIncoming(*p);
    return;
  }
  eachChanField(*p, t, [&](const std::string& f) { noteIfIncoming(f); });
}

// ---- Copies and stores ----

std::optional<std::string> checker::originOf(const std::string& path) {
  // The path as written comes before its chased form, and a recorded origin before an incoming
  // mark. An incoming path whose head is no parameter yields nothing, and the loop moves on.
  for (const std::string& p : {path, chase(path)}) {
    if (std::string from = originPath(p); !from.empty()) return from;
    if (isIncoming(p) && useParam(splitSlot(p).first)) return p;
  }
  return std::nullopt;
}

std::vector<checker::useCarry> checker::snapshotUses(const std::string& src, const typ& t) {
  // Each entry pairs a suffix below src with its origin: for src "w" and the field "w.in" the
  // suffix is ".in", and for a channel itself it is "". The origins are copied out, so they
  // outlast a later clearing of the marks.
  std::vector<useCarry> out;
  if (chanTyp(t)) {
    if (std::optional<std::string> o = originOf(src)) out.push_back(useCarry{"", *o});
    return out;
  }
  eachChanField(src, t, [&](const std::string& f) {
    if (std::optional<std::string> o = originOf(f)) out.push_back(useCarry{f.substr(src.size()), *o});
  });
  std::set<std::string> visited;
  eachPtrUse(
      src, visited,
      [&](const std::string& f) {
        if (std::optional<std::string> o = originOf(f)) out.push_back(useCarry{f.substr(src.size()), *o});
      },
      t);
  return out;
}

void checker::clearIncoming(const std::string& path) {
  if (path.empty()) return;
  auto below = [](const std::string& k, const std::string& base) {
    // The dot keeps neighbours apart: clearing "a.b" drops "a.b" and "a.b.c" but leaves "a.bc".
    return k == base || startsWith(k, base + ".");
  };
  if (incomingFrom) std::erase_if(*incomingFrom, [&](const auto& e) { return below(e.first, path); });
  if (!incoming) return;
  std::string c = chase(path);
  // Both the key and the path are compared as written and as chased, so a mark set under another
  // name for the same place goes too. Origins, above, are dropped by their written path only.
  std::erase_if(*incoming, [&](const auto& e) {
    std::string k2 = chase(e.first);
    return below(e.first, path) || below(e.first, c) || below(k2, path) || below(k2, c);
  });
}

void checker::clearIncomingExpr(Expr* e) {
  std::optional<std::string> p = guardPath(e);
  if (!p) p = ptrSlot(e);
  if (p) clearIncoming(*p);
}

void checker::retargetStruct(const std::string& dst, const std::string& src, const typ& t) {
  // A copy onto itself must stop here, or clearing the destination would wipe the marks of the
  // source.
  if (dst.empty() || src.empty() || dst == src) return;
  std::set<std::string> visited;
  eachPtrField(
      dst, src, visited,
      [&](const std::string& d, const std::string& s) {
        // The marks of the old pointee go before the field is bound to the new one.
        clearIncoming(d);
        bindPtrUse(d, s);
        notePtrFrom(d, s);
      },
      t);
}

void checker::publishPointee(const std::string& dst, const std::string& src, const typ& t) {
  // Only a pointer to a named type other than chan is published; its destination is marked even if
  // no field below it is.
  if (dst.empty() || src.empty() || dst == src || !t.ptr || t.name.empty() || nameIs(t.name, "chan")) return;
  (*published)[dst] = true;
  std::set<std::string> seen;
  publishFields(dst, src, seen, 0, t);
}

}  // namespace kiv::kv
