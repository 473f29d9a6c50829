// Calls of package and imported functions: callee, arguments, call-site sequence, result.
#include "kv/check/checker.h"

namespace kiv::kv {

namespace {

// A written *chan[T].
bool chanPtrType(const Type* t) {
  return t && t->Ptr && !t->Elem && !t->Key && t->Name == "chan" && t->Args.size() == 1;
}

}  // namespace

val checker::call(Call* c, bool wantValue) {
  auto checkAll = [&] {
    for (Expr* a : c->Args) expr(a);
  };
  if (visible(c->Name)) {
    error(c->Pos, "%s n'est pas une fonction", c->Name);
    checkAll();
    return val{};
  }
  if (c->Name == "len" && !pkgFuncs->count("len")) return builtinLen(c);
  if (c->Name == "error" && !pkgFuncs->count("error")) return builtinError(c);
  Fn* fn = nullptr;
  if (auto it = pkgFuncs->find(c->Name); it != pkgFuncs->end()) fn = it->second;
  if (fn && !fn->TParams.empty()) {
    if (c->TArgs.empty()) {
      error(c->Pos, "%s", attendMsg(c->Name, fn->TParams.size()));
      checkAll();
      return val{};
    }
    auto [inst, concrete] = instFunc(c->Pos, fn, c->TArgs);
    if (!inst) {
      checkAll();
      return val{};
    }
    if (concrete) {
      c->Name = inst->Name;
      c->TArgs.clear();
    }
    fn = inst;
  } else if (fn && !c->TArgs.empty()) {
    error(c->Pos, "%s attend 0 type", c->Name);
    checkAll();
    return val{};
  }
  if (!fn) {
    if (methNames->count(c->Name))
      error(c->Pos, "%s est une méthode", c->Name);
    else
      missing(c->Pos, c->Name);
    checkAll();
    return val{};
  }
  ensure(fn);
  c->Pkg = fn->Pkg;
  c->Type = fn->Result;
  c->Err = fn->Err;
  return callSite(c->Pos, c->Name, fn, c, nullptr, nullptr, c->Args, wantValue, nullptr);
}

val checker::pkgMeth(MethCall* mc, bool wantValue, const typ& recv) {
  auto checkAll = [&] {
    for (Expr* a : mc->Args) expr(a);
  };
  const std::string& pkg = recv.pkg;
  if (!IsExported(mc->Name)) {
    error(mc->Pos, "%s : minuscule, pas visible hors du paquet", mc->Name);
    checkAll();
    return val{};
  }
  auto funcs = impFuncs ? impFuncs->find(pkg) : MethMap::iterator{};
  if (!impFuncs || funcs == impFuncs->end()) {
    error(mc->Pos, "paquet %s inconnu", pkg);
    checkAll();
    return val{};
  }
  auto f = funcs->second.find(mc->Name);
  if (f == funcs->second.end() || !f->second) {
    error(mc->Pos, "%s : fonction inconnue dans %s", mc->Name, pkg);
    checkAll();
    return val{};
  }
  Fn* fn = f->second;
  ensure(fn);
  if (impPrefix) {
    auto p = impPrefix->find(pkg);
    if (p != impPrefix->end() && !p->second.empty()) mc->Pkg = p->second;
  }
  mc->Type = fn->Result;
  mc->Err = fn->Err;
  return callSite(mc->Pos, mc->Name, fn, mc, nullptr, nullptr, mc->Args, wantValue, nullptr);
}

// Every direct call runs this once its callee is known, so a rule of the call site is written
// once: the arguments, then what the call does to frozen values, ports, sinks and channels, then
// the result. recv is the receiver (null for a plain call), closeRecv the one the channel
// closes follow; recvVal, read after the closes, gives the receiver's value.
val checker::callSite(Pos pos, const std::string& name, Fn* fn, Expr* call, Expr* recv, Expr* closeRecv,
                      std::vector<Expr*>& args, bool wantValue, const std::function<val()>& recvVal) {
  argsChecked checked = checkArgs(pos, name, args, fn->Params);
  if (!checked.ok) return val{};
  frozenCall(pos, fn, call);
  portArgs(pos, fn, recv, args);
  applySinks(pos, fn, recv, args, checked.vals);
  // Whether the call leaves its channels empty: a bit of the call node, so set here, not through
  // a reference.
  bool empty = closeCalls(pos, fn, closeRecv, args);
  if (Call* c = call->as<Call>())
    c->YieldEmpty = empty;
  else
    call->as<MethCall>()->YieldEmpty = empty;
  return finish(fn, wantValue, pos, checked.vals, recvVal ? recvVal() : val{});
}

checker::argsChecked checker::checkArgs(Pos pos, const std::string& name, std::vector<Expr*>& args,
                                        const std::vector<Param>& params) {
  argsChecked r;
  if (args.size() != params.size()) {
    error(pos, "%s : %d arguments, attendu %d", name, static_cast<long long>(args.size()),
          static_cast<long long>(params.size()));
    r.ok = false;
  }
  bool thread = inThread;
  r.vals.reserve(args.size());
  for (size_t i = 0; i < args.size(); i++) {
    inThread = false;
    val v = expr(args[i]);
    inThread = thread;
    if (!v.ok) {
      r.vals.push_back(std::move(v));
      r.ok = false;
      continue;
    }
    if (v.pair) {
      error(exprPos(args[i]), "or return attendu");
      r.vals.push_back(std::move(v));
      r.ok = false;
      continue;
    }
    if (i >= params.size()) {
      r.vals.push_back(std::move(v));
      continue;
    }
    const Type* pt = params[i].Type;
    typ want = typOf(pt);
    // What the message and the lifetime below read of the value as written: adapt takes it.
    bool wasPtr = v.t.ptr;
    int life = v.life, aref = v.aref;
    adapted a = adapt(args[i], std::move(v), want);
    args[i] = a.e;
    val& av = r.vals.emplace_back(std::move(a.v));
    bool madePtr = av.ok && av.t.ptr && !wasPtr;
    if (av.ok && life != 0 && !madePtr) {
      av.life = life;
      av.aref = aref;
    }
    if (!a.fits) {
      // Refused with a value: adapt handed the written value back unchanged.
      if (av.ok)
        error(exprPos(args[i]), "%s : argument %d : %s, attendu %s", name, static_cast<long long>(i + 1),
              av.t.String(), want.String());
      r.ok = false;
      continue;
    }
    Pos at = exprPos(args[i]);
    if (pt && !pt->Ptr && typeIsGuard(pt, *pkgStructs)) {
      // A guard passed by value moves into the callee.
      if (chanFieldDead(args[i], want) || (!guardPlace(args[i]) && vacantChan(args[i])))
        error(at, "garde déplacée");
      moveLinked(at, args[i], blockDepth + 1, false, "");
      consume(args[i]);
    } else if (chanPtrType(pt)) {
      if (vacantChan(args[i]))
        error(at, "garde déplacée");
      else if (thread)
        borrowChan(args[i], at);
    }
  }
  for (size_t i = 0; i < args.size() && i < params.size(); i++) noteLitArg(args[i], params[i].Type);
  return r;
}

val checker::finish(Fn* fn, bool wantValue, Pos pos, const std::vector<val>& argVals, const val& recv) {
  if (!fn->Result) {
    if (wantValue) {
      error(pos, "%s ne rend rien", fn->Name);
      return val{};
    }
    return checked();
  }
  val v = unowned(typOf(fn->Result));
  v.pair = fn->Err;
  // Asked only where an argument's memory may pass to the result: most results take none.
  auto memory = [&] { return refers(v.t) || v.t.ptr; };
  bool guard = isGuard(v.t);
  if (guard) {
    v.life = tempGuardLife();
  } else if (fn->RetRecv) {
    v.life = recv.life;
    v.aref = recv.aref;
    v.local = recv.local && memory();
  } else if (fn->RetEscapes) {
    if (fn->RetParam >= 0 && static_cast<size_t>(fn->RetParam) < argVals.size()) {
      const val& a = argVals[fn->RetParam];
      v.life = a.life;
      v.aref = a.aref;
      v.local = a.local && memory();
    } else {
      v.life = lifeOutlives;
    }
  }
  // Another return may hand back other arguments' memory: the result lives as briefly as the
  // shortest-lived of them.
  if (!guard && !fn->RetFrom.empty() && memory())
    for (int from : fn->RetFrom) {
      const val* a = from == arefRecv                                          ? &recv
                     : from >= 0 && static_cast<size_t>(from) < argVals.size() ? &argVals[from]
                                                                               : nullptr;
      if (!a) continue;
      if (a->local) v.local = true;
      if (a->life > 0 && (v.life <= 0 || lifeEnd(a->life) > lifeEnd(v.life))) {
        v.life = a->life;
        v.aref = a->aref;
      } else if (a->life == lifeOutlives && v.life == 0) {
        v.life = lifeOutlives;
        v.aref = a->aref;
      }
    }
  return v;
}

void checker::missing(Pos pos, const std::string& name) {
  if (pkgStructs->count(name) || pkgIfaces->count(name) || reserved(name))
    error(pos, "%s est un type", name);
  else
    error(pos, "%s inconnu", name);
}

}  // namespace kiv::kv
