// Method calls on interface values: every implementation checked, their summaries applied.
#include <algorithm>

#include "kv/check/checker.h"

namespace kiv::kv {

namespace {

bool holdsMemory(const typ& t) { return t.key || t.elem || t.iface; }

}  // namespace

// Not callSite: an interface call has no single callee. Ports go through portIface, the sinks of
// every implementation must agree before one is applied, and each implementation is replayed.
val checker::ifaceMeth(MethCall* mc, bool wantValue, const val& recv) {
  const std::string& iface = recv.t.name;
  const Sig* sig = nullptr;
  auto in = pkgIfaces->find(iface);
  if (in != pkgIfaces->end()) {
    for (const Sig& s : in->second->Methods) {
      if (s.Name == mc->Name) {
        sig = &s;
        break;
      }
    }
  }
  if (!sig) {
    error(mc->Pos, "%s n'est pas une méthode de %s", mc->Name, recv.t.String());
    for (Expr* a : mc->Args) expr(a);
    return val{};
  }
  mc->Recv = mc->X;
  mc->Iface = iface;
  mc->Type = sig->Result;
  mc->Err = sig->Err;
  argsChecked args = checkArgs(mc->Pos, mc->Name, mc->Args, sig->Params);
  if (!args.ok) return val{};
  portIface(mc->Pos, mc->X, mc->Args);

  implView impls = implsFor(iface, *sig);
  if (impls.size()) sawIface = true;
  if (!implsAgreeSinks(impls))
    error(mc->Pos, "les méthodes ne s'accordent pas");
  else if (impls.size())
    applySinks(mc->Pos, (*impls.list)[0], mc->X, mc->Args, args.vals);

  bool yield = false;
  if (std::optional<ifaceHold> h = heldIface(mc->X)) {
    auto ms = pkgMeths->find(h->concrete);
    if (ms != pkgMeths->end()) {
      auto m = ms->second.find(mc->Name);
      if (m != ms->second.end()) yield = closeCalls(mc->Pos, m->second, h->expr, mc->Args);
    }
  } else {
    yield = implsClose(impls, mc->Pos, mc->X, mc->Args);
    if (implsGuardsDead(impls)) yield = true;
  }
  mc->YieldEmpty = yield;

  if (!sig->Result) {
    if (wantValue) {
      error(mc->Pos, "%s ne rend rien", mc->Name);
      return val{};
    }
    return checked();
  }

  // The receiver as its root variable's place says.
  std::optional<std::string> root = rootName(mc->X);
  auto placed = [&] {
    val r = recv;
    if (!root) return r;
    auto p = places->find(*root);
    if (p != places->end()) {
      r.life = p->second.life;
      r.aref = p->second.aref;
    }
    auto l = locals->find(*root);
    r.local = l != locals->end() && l->second;
    return r;
  };

  if (Fn* f = ifaceEscape(iface, *sig, impls)) {
    if (f->RetRecv && root) return finish(f, wantValue, mc->Pos, args.vals, placed());
    return finish(f, wantValue, mc->Pos, args.vals, recv);
  }

  val v = checked(typOf(mc->Type));
  v.pair = sig->Err;
  if (!implsReturnsAgree(impls) && (refers(v.t) || v.t.ptr)) {
    // The implementations disagree on where their result points: it may point into any of the
    // receiver's or the arguments' memory, so it lives as briefly as the shortest of them.
    std::vector<val> from = args.vals;
    from.push_back(recv);
    if (root) from.push_back(placed());
    int best = 0, bestDepth = -1;
    bool caller = false;
    int callerAref = arefNone;
    for (const val& c : from) {
      if (c.local) v.local = true;
      if (c.life > 0) {
        auto d = lifeDepth.find(c.life);
        int depth = d == lifeDepth.end() ? 0 : d->second;
        if (depth > bestDepth) {
          best = c.life;
          bestDepth = depth;
        }
      } else if (c.life == lifeOutlives && !caller) {
        caller = true;
        callerAref = c.aref;
      }
    }
    if (best > 0) {
      v.life = best;
      v.aref = arefNone;
    } else if (caller) {
      v.life = lifeOutlives;
      v.aref = callerAref;
    }
    return v;
  }
  const typ& rt = v.t;
  if (rt.key || rt.elem || rt.iface || rt.ptr)
    for (const val& a : args.vals)
      if (a.local && holdsMemory(a.t)) v.local = true;
  return v;
}

}  // namespace kiv::kv
