// Sinks: a function's stores of one parameter's memory into storage another parameter reaches,
// the calls that carry them over, and their replay against the arguments of each call.
#include "kv/check/checker.h"
#include "kv/check/exprpaths.h"

namespace kiv::kv {

namespace {

// Tracks stores that put one parameter's memory into storage reached through another, and checks
// them at calls. noteSink records a function's direct stores, recordSinkUse keeps how each call
// maps the callee's parameters to the caller's, and composeSinkUse carries the callee's sinks
// through that map, telling whether it added any. applySinks tests the known sinks against real
// arguments. The receiver is -1 as a destination and arefRecv as a source; in maps it is entry 0,
// and noSlot lies below -1 so that it matches no parameter.
constexpr int noSlot = -3;

// A pointer to a container does not count, only the container itself. For these, applySinks passes
// on the destination's own life.
bool slotType(const typ& t) { return !t.ptr && (t.elem || t.key || plainNamed(t, "arena")); }

}  // namespace

// A root that is neither the receiver nor a parameter is ignored. Duplicates are dropped, which
// keeps the list bounded when sinks are composed repeatedly.
void checker::noteSink(const std::string& root, int from) {
  Fn* f = curFn;
  if (!f) return;
  int ptr = -1;
  if (!f->Recv || f->Recv->Name != root) {
    ptr = paramIndex(root);
    if (ptr < 0) return;
  }
  for (const Sink& s : f->Sinks)
    if (s.Ptr == ptr && s.From == from) return;
  f->Sinks.push_back(Sink{ptr, from});
}

// Goes by where the memory came from, not by the name: a local tagged with parameter 2's memory
// gives 2.
int checker::callerSlot(Expr* e) const {
  if (!e) return noSlot;
  std::optional<std::string> r = rootName(e);
  if (!r) return noSlot;
  auto pl = places->find(*r);
  if (pl == places->end()) return noSlot;
  if (pl->second.aref >= 0) return pl->second.aref;
  if (pl->second.aref == arefRecv) return -1;
  return noSlot;
}

// The receiver, if any, comes first, so parameter i sits at i + 1. composeSinkUse relies on this
// shift.
std::vector<int> checker::sinkUseMap(Fn* callee, Expr* recv, const std::vector<Expr*>& args) const {
  std::vector<int> m;
  m.reserve(args.size() + (callee->Recv ? 1 : 0));
  if (callee->Recv) m.push_back(callerSlot(recv));
  for (Expr* a : args) m.push_back(callerSlot(a));
  return m;
}

void checker::recordSinkUse(Fn* callee, Expr* recv, const std::vector<Expr*>& args) {
  if (!curFn || !callee || callee->Extern || callee->Template) return;
  std::vector<int> m = sinkUseMap(callee, recv, args);
  for (const SinkUse& u : curFn->SinkUses)
    if (u.Callee == callee && u.Map == m) return;
  // When a held list exists, new uses go there and SinkUses is left unchanged, so both lists have
  // to be searched for duplicates.
  std::vector<SinkUse>* held = reads->heldUses(curFn);
  if (!held) {
    curFn->SinkUses.push_back(SinkUse{callee, m});
    return;
  }
  for (const SinkUse& u : *held)
    if (u.Callee == callee && u.Map == m) return;
  held->push_back(SinkUse{callee, std::move(m)});
}

// The variable a callee's store through an argument lands in, and its depth: a local pointer
// passed on points at its bind's root; unbound, it may point anywhere the caller reaches.
std::optional<checker::storeRoot> checker::argRoot(Expr* e) const {
  std::optional<std::string> r = rootName(e);
  if (!r) return std::nullopt;
  storeRoot s{*r, depthOf(*r), pointerParam(*r)};
  auto v = vars->find(*r);
  if (s.viaParam || v == vars->end() || !v->second.ptr || is<Addr>(e)) return s;
  auto b = ptrBinds->find(*r);
  // Depth 0 is the strict choice for an unknown target: a life or local ending any deeper is
  // refused.
  if (b == ptrBinds->end() || b->second.root.empty()) return storeRoot{*r, 0, true};
  return storeRoot{b->second.root, depthOf(b->second.root), pointerParam(b->second.root)};
}

// For each sink, pairs the stored value with the root it lands in, then takes the first rule that
// fits: guard, life, local pointer, local struct, other local memory.
void checker::applySinks(Pos pos, Fn* callee, Expr* recv, const std::vector<Expr*>& args,
                         const std::vector<val>& vals) {
  if (!callee) return;
  recordSinkUse(callee, recv, args);
  auto report = [&](const val& v) { error(pos, v.t.ptr ? "le pointeur ne sort pas" : kindMsg(v.t, false)); };
  // Loops over a copy, because in a recursive call the callee is curFn and its list may grow
  // meanwhile.
  for (const Sink& s : std::vector<Sink>(callee->Sinks)) {
    Expr* srcArg = nullptr;
    val v;
    v.ok = true;
    v.life = lifeOutlives;
    v.aref = arefNone;
    if (s.From >= 0 && static_cast<size_t>(s.From) < vals.size() &&
        static_cast<size_t>(s.From) < args.size()) {
      v = vals[s.From];
      srcArg = args[s.From];
    } else if (s.From == arefRecv && recv) {
      if (std::optional<std::string> r = rootName(recv))
        if (auto pl = places->find(*r); pl != places->end()) {
          v.life = pl->second.life;
          v.aref = pl->second.aref;
        }
    }
    Expr* dst = nullptr;
    const val* dstVal = nullptr;
    if (s.Ptr < 0) {
      dst = recv;
    } else if (static_cast<size_t>(s.Ptr) < args.size()) {
      dst = args[s.Ptr];
      if (static_cast<size_t>(s.Ptr) < vals.size()) dstVal = &vals[s.Ptr];
    }
    if (!dst) continue;
    std::optional<storeRoot> r = argRoot(dst);
    if (!r) continue;
    // A local pointer passed as the destination: the callee stores through it.
    Expr* through = dst;
    // A pointer variable is wrapped in a dereference, so the holding rules see a store into its
    // target rather than into the variable.
    if (is<Name>(dst)) {
      auto t = vars->find(dst->as<Name>()->Name);
      if (t != vars->end() && t->second.ptr) {
        Deref* d = pool->make<Deref>();
        d->X = dst;
        through = d;
      }
    }
    bool slot = dstVal && slotType(dstVal->t);
    bool guardLife = v.life > 0 && lifePath->count(v.life);
    if (guardLife && !sameGuard(dst, v.life)) {
      report(v);
      continue;
    }
    // A life ending at depth 3 can't be stored in a root at depth 1; equal depths pass.
    if (!guardLife && v.life > 0 && lifeEnd(v.life) > r->depth) {
      report(v);
      continue;
    }
    if (v.local && v.life == 0 && v.t.ptr && srcArg) {
      std::optional<storeRoot> from = argRoot(srcArg);
      if (from && from->depth > r->depth) {
        error(pos, "le pointeur ne sort pas");
        continue;
      }
    }
    if (v.local && isStruct(v.t) && hasPtr(v.t) && srcArg) {
      if (slot) {
        ptrInSlot(pos, srcArg, dstVal->life, v);
        continue;
      }
      if (holdStruct(pos, through, srcArg, v) || v.life == 0) continue;
    }
    if (v.local && v.life == 0) {
      if (v.t.iface)
        ifaceHeld(pos, through, slot ? dstVal->life : 0, slot);
      else if (v.t.ptr && srcArg)
        holdPtr(pos, through, srcArg, v);
      else if (!v.t.ptr && (v.t.elem || v.t.key))
        leave(pos, v);
      else
        (*locals)[r->name] = true;
      continue;
    }
    // The root takes on the stored life, so later uses of it are held to that limit.
    if (v.life != 0) tag(r->name, v.life, v.aref);
  }
}

// With a receiver, a sink from parameter 1 into parameter 0 and the map {-1, 2, 0}, entries 2 and
// 1 give the caller a sink from its parameter 0 into 2.
bool composeSinkUse(Fn* caller, Fn* callee, const std::vector<int>& map) {
  if (!caller || !callee || callee->Sinks.empty()) return false;
  bool added = false;
  int shift = callee->Recv ? 1 : 0;
  // A recursive call adds to the list it reads: it reads a copy.
  std::vector<Sink> own;
  if (caller == callee) own = callee->Sinks;
  const std::vector<Sink>& from = caller == callee ? own : callee->Sinks;
  for (const Sink& s : from) {
    int fromSlot;
    if (s.From == arefRecv) {
      if (!callee->Recv) continue;
      fromSlot = 0;
    } else if (s.From >= 0) {
      fromSlot = s.From + shift;
    } else {
      continue;
    }
    if (s.Ptr < 0 && !callee->Recv) continue;
    int toSlot = s.Ptr < 0 ? 0 : s.Ptr + shift;
    if (fromSlot >= static_cast<int>(map.size()) || toSlot >= static_cast<int>(map.size())) continue;
    int to = map[toSlot];
    int from = map[fromSlot];
    // A noSlot on either side means the store does not link two of the caller's parameters, so
    // nothing is passed up.
    if (to < -1 || from < -1) continue;
    // Maps write the receiver as -1, but a sink's source needs arefRecv. The destination keeps -1.
    if (from == -1) from = arefRecv;
    bool have = false;
    for (const Sink& c : caller->Sinks) have = have || (c.Ptr == to && c.From == from);
    if (have) continue;
    caller->Sinks.push_back(Sink{to, from});
    added = true;
  }
  return added;
}

}  // namespace kiv::kv
