// The walks over the ports a value holds: one hands each port's owner to a visitor, the other
// pairs each port of a destination with the source port copied into it.
//
// Both follow fields, elements and keys, never pointers, interfaces or channels; both stop at a
// nesting limit and after a budget of ports, so a wide type cannot make them run for ever.
#include <deque>

#include "kv/check/checker.h"

namespace kiv::kv {

namespace {

constexpr int portNesting = 9;
constexpr int portBudget = 4096;

// The parts of a value the walk names: nodes made for the walk only, never put in the tree.
struct portWalk {
  std::deque<Select> sels;
  std::deque<Index> idxs;
  int seen = 0;
  bool over = false;

  Expr* field(Expr* e, const std::string& name) {
    Select& s = sels.emplace_back();
    s.X = e;
    s.Name = name;
    return &s;
  }
  Expr* elem(Expr* e) {
    Index& i = idxs.emplace_back();
    i.X = e;
    return &i;
  }
  // One more port; false once the budget is spent (the first time, over turns true).
  bool take() {
    if (over) return false;
    if (seen >= portBudget) {
      over = true;
      return false;
    }
    seen++;
    return true;
  }
};

enum class which { values, keys };

MethCall* appendCall(Expr* e) {
  MethCall* m = as<MethCall>(e);
  return m && m->Name == "append" && m->Args.size() >= 2 ? m : nullptr;
}

struct portWalker {
  checker& c;
  portWalk w;
  const std::function<void(const std::string&)>* visit = nullptr;
  Pos pos;
  bool limitSaid = false;

  bool holds(const typ& t) { return portTyp(t) || c.hasPort(t); }

  void give(const std::string& tag) {
    if (w.take()) {
      (*visit)(tag);
    } else if (w.over && !limitSaid) {
      limitSaid = true;
      (*visit)("?");
    }
  }

  // Whether the element slot of a collection needs a walk.
  bool slotHolds(Expr* slot, const typ& et) {
    if (std::optional<checker::portRef> k = c.portKey(slot)) {
      if (c.owners)
        for (auto it = c.owners->lower_bound(k->path);
             it != c.owners->end() && startsWith(it->first, k->path); ++it) {
          if (it->second.empty()) continue;
          if (it->first == k->path || it->first[k->path.size()] == '.') return true;
        }
      if (!c.paramRoot(k->path)) return false;
      return holds(et);
    }
    return !is<Zero>(portBase(slot));
  }

  void walk(Expr* e, int depth, const typ& t) {
    if (w.over) return give("?");
    bool port = portTyp(t);
    if (depth >= portNesting) {
      if (port || c.hasPort(t)) give("?");
      return;
    }
    if (port) return give(c.sourceOwner(e));
    if (t.ptr || t.iface || nameIs(t.name, "chan")) return;
    if (t.elem || t.key) {
      if (t.elem && (t.key ? holds(*t.elem) : true)) seq(e, which::values, depth, *t.elem);
      if (t.key && holds(*t.key)) seq(e, which::keys, depth, *t.key);
      return;
    }
    if (t.name.empty()) return;
    const Struct* s = c.structNamed(t);
    if (!s) return;
    for (const Field& f : s->Fields) {
      if (!f.Type) continue;
      typ ft = c.fieldTyp(t, f.Type);
      if (holds(ft)) walk(w.field(e, f.Name), depth + 1, ft);
      if (w.over) return;
    }
  }

  void seq(Expr* e, which k, int depth, const typ& et) {
    if (SliceLit* l = as<SliceLit>(e)) {
      if (k == which::values)
        for (Expr* x : l->Elts) walk(x, depth + 1, et);
      return;
    }
    if (MapLit* m = as<MapLit>(e)) {
      for (const MapElem& me : m->Elts) walk(k == which::keys ? me.K : me.V, depth + 1, et);
      return;
    }
    if (MethCall* a = k == which::values ? appendCall(e) : nullptr) {
      walk(a->Args[0], depth, sliceOf(et));
      walk(a->Args[1], depth + 1, et);
      return;
    }
    Expr* slot = w.elem(e);
    if (slotHolds(slot, et)) walk(slot, depth + 1, et);
  }

  // ---- pairing ----

  void limit() {
    if (limitSaid) return;
    limitSaid = true;
    c.error(pos, "le pointeur ne sort pas");
  }

  void pair(Expr* dst, Expr* src, int depth, const typ& t) {
    if (w.over) return limit();
    bool port = portTyp(t);
    if (depth >= portNesting) {
      // Counted like a port, so that a wide type cannot make the pairing run long either.
      if (port || c.hasPort(t)) {
        w.take();
        limit();
      }
      return;
    }
    if (port) {
      if (!w.take()) return limit();
      std::string tag = c.sourceOwner(src);
      std::optional<checker::portRef> k = c.portKey(dst);
      bool through = k ? k->viaPtr : true;
      if (c.badLink(pos, tag, through, k ? k->depth : 0)) return;
      c.noteKeptLink(tag, through);
      if (k) c.noteOwner(pos, k->path, tag);
      return;
    }
    if (t.ptr || t.iface || nameIs(t.name, "chan")) return;
    if (t.elem || t.key) {
      if (t.elem && (t.key ? holds(*t.elem) : true)) elems(dst, src, which::values, depth, *t.elem);
      if (t.key && holds(*t.key)) elems(dst, src, which::keys, depth, *t.key);
      return;
    }
    if (t.name.empty()) return;
    const Struct* s = c.structNamed(t);
    if (!s) return;
    for (const Field& f : s->Fields) {
      if (!f.Type) continue;
      typ ft = c.fieldTyp(t, f.Type);
      if (holds(ft)) pair(w.field(dst, f.Name), w.field(src, f.Name), depth + 1, ft);
      if (w.over) return limit();
    }
  }

  void elems(Expr* dst, Expr* src, which k, int depth, const typ& et) {
    Expr* slot = w.elem(dst);
    if (SliceLit* l = as<SliceLit>(src)) {
      if (k == which::values)
        for (Expr* x : l->Elts) pair(slot, x, depth + 1, et);
      return;
    }
    if (MapLit* m = as<MapLit>(src)) {
      for (const MapElem& me : m->Elts) pair(slot, k == which::keys ? me.K : me.V, depth + 1, et);
      return;
    }
    if (MethCall* a = k == which::values ? appendCall(src) : nullptr) {
      pair(slot, w.elem(a->Args[0]), depth + 1, et);
      pair(slot, a->Args[1], depth + 1, et);
      return;
    }
    Expr* from = w.elem(src);
    if (slotHolds(from, et)) pair(slot, from, depth + 1, et);
  }
};

}  // namespace

void checker::eachPort(Expr* e, const std::function<void(const std::string&)>& visit, const typ& t) {
  if (!e || (!portTyp(t) && !hasPort(t))) return;
  portWalker pw{*this, {}, &visit, Pos{}};
  pw.walk(e, 0, t);
}

void checker::carryPorts(Pos pos, Expr* dst, Expr* src, const typ& t) {
  if (!dst || !src || (!portTyp(t) && !hasPort(t))) return;
  portWalker pw{*this, {}, nullptr, pos};
  pw.pair(dst, src, 0, t);
}

}  // namespace kiv::kv
