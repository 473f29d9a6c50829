// Method calls x.m(..): routing by receiver type, receiver fix-ups, a guard's own arena.
#include "kv/check/checker.h"

namespace kiv::kv {

// Leaves mc->X as written and puts the address-taking node in mc->Recv. On a value with no place,
// such as a call's result, it reports and returns false with mc->Recv untouched; checking the
// arguments is then left to the caller.
bool checker::addrRecv(MethCall* mc, const val& x) {
  if (!x.lvalue) {
    error(mc->Pos, "pas d'adresse");
    return false;
  }
  Addr* a = pool->make<Addr>();
  a->X = mc->X;
  a->Pos = mc->Pos;
  mc->Recv = a;
  return true;
}

val checker::meth(MethCall* mc, bool wantValue) {
  auto checkAll = [&] {
    for (Expr* a : mc->Args) expr(a);
  };
  // The flag is lowered only while the receiver is checked, as checkArgs does for each argument,
  // so calls nested in the receiver do not see it.
  bool thread = inThread;
  inThread = false;
  val x = expr(mc->X);
  inThread = thread;
  if (!x.ok) {
    checkAll();
    return val{};
  }
  // A result pair is no value yet: it must go through or return first.
  if (x.pair) {
    error(exprPos(mc->X), "or return attendu");
    checkAll();
    return val{};
  }
  const typ& t = x.t;
  bool plainName = !t.elem && !t.key && !t.iface;
  if (!t.pkg.empty()) return pkgMeth(mc, wantValue, t);
  if (isParam(t)) return paramMeth(mc, wantValue, t);
  if (nameIs(t.name, "arena") && !t.elem && !t.key && !t.ptr) return arenaMeth(mc, wantValue, x);
  if (nameIs(t.name, "chan") && plainName && t.args.size() == 1) return chanMeth(mc, wantValue, x);
  if (portTyp(t)) return portMeth(mc, wantValue, x);
  // On a guard struct these two names are taken here, before the method table is searched, so a
  // declared method called make or append is not reached through a plain guard receiver.
  if ((mc->Name == "make" || mc->Name == "append") && plainName) {
    auto st = pkgStructs->find(t.name);
    if (st != pkgStructs->end() && st->second->Guard) {
      if (!x.lvalue) {
        error(mc->Pos, "pas d'adresse");
        checkAll();
        return val{};
      }
      std::optional<std::string> path = guardPath(mc->X);
      if (path && frozenChain(*path)) {
        error(mc->Pos, "freeze");
        checkAll();
        return val{};
      }
      mc->Guard = true;
      return mc->Name == "make" ? arenaMake(mc, wantValue, x) : arenaAppend(mc, wantValue, x);
    }
  }
  if (t.iface) return ifaceMeth(mc, wantValue, x);

  Fn* fn = nullptr;
  if (auto ms = pkgMeths->find(t.name); !t.name.empty() && ms != pkgMeths->end()) {
    auto f = ms->second.find(mc->Name);
    if (f != ms->second.end()) fn = f->second;
  }
  if (fn) {
    // From here on fn may be the view built for t's type environment, so the receiver, result and
    // error flag read below come from that view.
    if (auto env = typeEnv(t)) fn = sigView(fn, *env);
  }
  if (!fn || !fn->Recv || !fn->Recv->Type || fn->Recv->Type->Name != t.name) {
    if (pkgFuncs->count(mc->Name) || methNames->count(mc->Name))
      error(mc->Pos, "%s n'est pas une méthode de %s", mc->Name, t.String());
    else
      missing(mc->Pos, mc->Name);
    checkAll();
    return val{};
  }

  const Type* rt = fn->Recv->Type;
  // Receiver and method are matched in four cases: value to pointer takes the address, pointer to
  // pointer passes through, pointer to value dereferences, value to value passes through.
  if (rt->Ptr && !t.ptr) {
    if (!addrRecv(mc, x)) {
      checkAll();
      return val{};
    }
  } else if (rt->Ptr) {
    mc->Recv = mc->X;
  } else if (t.ptr) {
    Type* vt = pool->make<Type>();
    vt->Name = t.name;
    vt->Pos = mc->Pos;
    Deref* d = pool->make<Deref>();
    d->X = mc->X;
    d->Type = vt;
    d->Pos = mc->Pos;
    mc->Recv = d;
    auto st = pkgStructs->find(t.name);
    if (st != pkgStructs->end() && st->second->Guard) {
      // A value method called through a pointer moves the guard out of the pointee. The two tests
      // come before consume, so they judge the state before this call's own move.
      typ value = t;
      value.ptr = false;
      if (pointeeMoved(mc->X)) error(mc->Pos, "garde déplacée");
      if (chanFieldDead(d, value)) error(mc->Pos, "garde déplacée");
      consume(d);
    }
  } else {
    if (isGuard(t)) {
      if (chanFieldDead(mc->X, t)) error(mc->Pos, "garde déplacée");
      consume(mc->X);
    }
    mc->Recv = mc->X;
  }

  mc->TypeName = rt->Name;
  mc->Pkg = fn->Pkg;
  ensure(fn);
  mc->Type = fn->Result;
  mc->Err = fn->Err;
  // callSite runs this after the arguments and channel closes, so places and locals are read as
  // they stand then, while x dates from before the arguments. The root's life, aref and local flag
  // replace x's only when the method returns its receiver's memory, which is when finish copies
  // them to the result.
  auto recvVal = [&] {
    val rv = x;
    if (fn->RetRecv) {
      if (std::optional<std::string> root = rootName(mc->X)) {
        auto p = places->find(*root);
        if (p != places->end()) {
          rv.life = p->second.life;
          rv.aref = p->second.aref;
        }
        auto l = locals->find(*root);
        rv.local = l != locals->end() && l->second;
      }
    }
    return rv;
  };
  // Ports and sinks follow the receiver as written, mc->X; channel closes follow the adjusted
  // mc->Recv, which may be an address or a dereference.
  return callSite(mc->Pos, mc->Name, fn, mc, mc->X, mc->Recv, mc->Args, wantValue, recvVal);
}

}  // namespace kiv::kv
