// Return summaries: what each return says about where the result points, the return checks of
// structures holding interfaces, and what a call's result designates through its callee.
#include <algorithm>

#include "kv/check/checker.h"
#include "kv/check/exprpaths.h"

namespace kiv::kv {

namespace {

// Calls are followed through nine levels of callee summaries at most.
constexpr int callLevels = 8;

// Takes off one address operator only; a nested one stays.
Expr* dropAddr(Expr* e) { return is<Addr>(e) ? e->as<Addr>()->X : e; }

// The sign is tested before the cast, since a negative index, which stands for no argument, would
// turn into a huge size_t.
bool argIndex(int i, size_t n) { return i >= 0 && static_cast<size_t>(i) < n; }

}  // namespace

// Called by ret once a value has passed its checks. It tries the most precise origin first (the
// receiver, one of its fields, a bound name, a field path, a call) and falls back on the value's
// own lifetime facts.
void checker::noteReturn(Expr* e, const val& v) {
  Fn* f = curFn;
  if (!f) return;
  // A value that neither refers to memory nor is a pointer says nothing about origins, so the
  // facts of earlier returns are left alone.
  if (!refers(v.t) && !v.t.ptr) return;
  // These describe a single return, so each one starts them over, while RetFrom adds up across
  // returns.
  f->RetEscapes = f->RetRecv = f->RetSelf = false;
  f->RetPath.clear();
  f->RetParam = Fn::NoRetParam;
  f->RetRecv = v.aref == arefRecv || fromMe(e);
  if (recvOnly(e)) {
    f->RetSelf = true;
  } else if (v.t.ptr) {
    if (std::optional<std::string> p = recvField(e)) {
      f->RetSelf = true;
      f->RetPath = *p;
    } else if (Name* n = as<Name>(e)) {
      noteReturnBind(n->Name);
      // Both tests are needed: a name bound to the receiver itself sets RetSelf and leaves the
      // path empty.
      if (f->RetPath.empty() && !f->RetSelf) noteIndexReturn(e);
    } else if (!noteReturnField(e)) {
      noteReturnCall(e, 0);
    }
  }
  if (v.life == lifeOutlives) {
    f->RetEscapes = true;
    // A parameter already found through a path is kept; v.aref only fills the gap.
    if (f->RetParam < 0) f->RetParam = v.aref;
  }
  if (!v.t.ptr && !f->RetCopy && f->RetPath.empty() && isStruct(v.t)) {
    // With no parameter known yet, noteValueReturn looks for one. Otherwise only the path inside
    // it is still missing.
    if (f->RetParam < 0) {
      noteValueReturn(e, v);
    } else {
      noteReturnedPath(e);
      if (Name* n = as<Name>(e); n && f->RetPath.empty()) {
        auto vp = valueParam->find(n->Name);
        auto path = valuePath->find(n->Name);
        // The recorded path counts only if it starts from the same parameter; otherwise it would
        // describe a place in another argument.
        if (vp != valueParam->end() && vp->second == f->RetParam && path != valuePath->end())
          f->RetPath = path->second;
      }
    }
  }
  if (!v.t.ptr && f->RetPath.empty() && !v.t.iface && (v.t.elem || v.t.key)) noteIndexReturn(e);

  // Every memory-carrying return's origin stays known, so a later return cannot hide an
  // earlier one from the call sites.
  auto keep = [&](int from) {
    if (std::find(f->RetFrom.begin(), f->RetFrom.end(), from) == f->RetFrom.end()) f->RetFrom.push_back(from);
  };
  if (f->RetRecv) keep(arefRecv);
  if (v.life == lifeOutlives && argIndex(v.aref, f->Params.size())) keep(v.aref);
}

// Turns a bound name into a path from the receiver. With receiver me, the slot me.a.b gives
// RetPath a.b, and the slot me gives RetSelf alone. The dot in the prefix keeps a slot such as
// mean.x from matching.
void checker::noteReturnBind(const std::string& name) {
  Fn* f = curFn;
  if (!f || !f->Recv || !ptrBinds) return;
  auto b = ptrBinds->find(name);
  if (b == ptrBinds->end() || b->second.slot.empty()) return;
  const std::string& slot = b->second.slot;
  const std::string& me = f->Recv->Name;
  if (slot == me) {
    f->RetSelf = true;
  } else if (startsWith(slot, me + ".")) {
    f->RetSelf = true;
    f->RetPath = slot.substr(me.size() + 1);
  }
}

// Rebuilds the full slot of a returned field. If q is bound to p.a and p is a parameter, field b
// of q gives p.a.b, so RetParam is the index of p and RetPath is a.b.
bool checker::noteReturnField(Expr* e) {
  Fn* f = curFn;
  std::optional<addrChain> ab = addrBase(e);
  if (f && ab && is<Name>(ab->base)) {
    const std::string& base = ab->base->as<Name>()->Name;
    std::string slot = pointerParam(base) ? base : "";
    // A binding borrowed from a channel or going through an index is not followed; without a
    // pointer parameter as base, the search then goes to noteIndexReturn.
    if (auto b = ptrBinds->find(base); b != ptrBinds->end() && !b->second.slot.empty() &&
                                       !b->second.chanBorrow && b->second.slot.find('[') == std::string::npos)
      slot = b->second.slot;
    if (!slot.empty()) {
      std::string full = slot + "." + ab->fields;
      // The receiver is tested first because it is recorded with RetSelf and not with a parameter
      // index.
      if (f->Recv && startsWith(full, f->Recv->Name + ".")) {
        f->RetSelf = true;
        f->RetPath = full.substr(f->Recv->Name.size() + 1);
        return true;
      }
      auto [head, rest] = splitSlot(full);
      int i = paramIndex(head);
      if (i < 0) return false;
      f->RetParam = i;
      f->RetPath = rest;
      return true;
    }
  }
  return noteIndexReturn(e);
}

bool checker::noteIndexReturn(Expr* e) {
  Fn* f = curFn;
  if (!f) return false;
  std::optional<std::string> p = guardPath(e);
  if (!p) return false;
  // The path is tried as written, then once more after chase.
  std::optional<indexRef> r = indexSlot(*p);
  if (!r) r = indexSlot(chase(*p));
  if (!r || r->param < 0) return false;
  f->RetParam = r->param;
  f->RetPath = r->tail;
  return true;
}

// Replaces a call by the caller's expression its result comes from, then treats that like a direct
// return. If the source is itself a call, the walk goes one level deeper, and the depth limit
// makes it end.
void checker::noteReturnCall(Expr* e, int depth) {
  Fn* f = curFn;
  if (!f || depth > callLevels) return;
  Expr* x = dropAddr(e);
  std::optional<addrChain> ab = addrBase(x);
  Expr* src = returnedSrc(ab ? ab->base : x);
  if (!src) return;
  // Fields read from the result are put back on the source: if get returns its parameter, get(q).a
  // is followed as q.a.
  if (ab) src = fieldExpr(*pool, src, ab->fields);
  src = dropAddr(src);
  if (recvOnly(src)) {
    f->RetSelf = true;
    return;
  }
  if (std::optional<std::string> p = recvField(src)) {
    f->RetSelf = true;
    f->RetPath = *p;
    return;
  }
  if (Name* n = as<Name>(src)) {
    noteReturnBind(n->Name);
    if (f->RetPath.empty() && !f->RetSelf) noteIndexReturn(src);
    return;
  }
  if (!noteReturnField(src)) noteReturnCall(src, depth + 1);
}

void checker::noteValueReturn(Expr* e, const val& v) {
  Fn* f = curFn;
  if (Name* n = as<Name>(e)) {
    int i = paramIndex(n->Name);
    // The name alone is not enough: paramStill refuses a parameter whose pointer fields were
    // reseated, since it no longer holds what the caller passed.
    if (i >= 0 && paramStill(n->Name, v.t)) {
      f->RetParam = i;
      return;
    }
    if (auto vp = valueParam->find(n->Name); vp != valueParam->end()) {
      if (vp->second < 0)
        f->RetCopy = true;
      else
        f->RetParam = vp->second;
      if (auto path = valuePath->find(n->Name); path != valuePath->end() && !path->second.empty())
        f->RetPath = path->second;
      return;
    }
  }
  if (f->Recv && f->Recv->Type && paramStill(f->Recv->Name, v.t)) {
    // Returning the whole receiver is written *me when it is a pointer and me when it is a value.
    bool whole = f->Recv->Type->Ptr ? is<Deref>(e) && recvOnly(e->as<Deref>()->X) : recvOnly(e);
    if (whole) {
      f->RetCopy = true;
      return;
    }
  }
  if (std::optional<valueRes> r = valueResult(e); r && r->arg) {
    Expr* a = r->arg;
    while (is<Addr>(a)) a = a->as<Addr>()->X;
    if (Name* n = as<Name>(a)) {
      int i = paramIndex(n->Name);
      if (i >= 0 && paramStill(n->Name, v.t)) {
        f->RetParam = i;
        return;
      }
      // A negative entry is not taken here, unlike above; it falls through to noteReturnedPath.
      if (auto vp = valueParam->find(n->Name); vp != valueParam->end() && vp->second >= 0) {
        f->RetParam = vp->second;
        if (auto path = valuePath->find(n->Name); path != valuePath->end() && !path->second.empty())
          f->RetPath = path->second;
        return;
      }
    }
  }
  noteReturnedPath(e);
}

void checker::noteReturnedPath(Expr* e) {
  Fn* f = curFn;
  if (!f || !f->RetPath.empty()) return;
  std::optional<std::string> p = guardPath(e);
  if (!p) return;
  auto [head, rest] = splitHead(*p);
  if (rest.empty()) return;
  // A path already recorded for the variable goes in front. With a recorded path a, the rest b
  // gives a.b and the rest [i] gives a[i], without a dot.
  if (auto vp = valuePath->find(head); vp != valuePath->end() && !vp->second.empty())
    rest = rest[0] == '[' ? vp->second + rest : vp->second + "." + rest;
  if (auto vp = valueParam->find(head); vp != valueParam->end()) {
    if (vp->second < 0)
      f->RetCopy = true;
    else if (f->RetParam < 0)
      f->RetParam = vp->second;
    f->RetPath = rest;
    return;
  }
  if (f->Recv && head == f->Recv->Name) {
    f->RetCopy = true;
    f->RetPath = rest;
    return;
  }
  int i = paramIndex(head);
  if (i < 0) return;
  if (f->RetParam < 0) f->RetParam = i;
  f->RetPath = rest;
}

bool checker::paramStill(const std::string& name, const typ& t) const {
  if (!isStruct(t)) return true;
  bool still = true;
  std::set<std::string> visited;
  // eachPtrField only reads the pointer fields it visits; the walk itself changes nothing.
  const_cast<checker*>(this)->eachPtrField(
      name, name, visited,
      [&](const std::string& d, const std::string&) {
        // The root itself is skipped, so assigning the variable as a whole does not count here;
        // only its pointer fields do.
        if (d != name && fieldReseated(d)) still = false;
      },
      t);
  return still;
}

// True means the error has been reported, and ret then stops, so one return does not pile up
// messages.
bool checker::ifaceLeave(Pos pos, const val& v) {
  if (!v.local || !isStruct(v.t) || !hasIface(v.t)) return false;
  error(pos, "l'interface ne sort pas de l'appel");
  return true;
}

// ---- What a call's result designates ----

Fn* checker::summaryFn(Expr* call) const {
  if (Call* c = as<Call>(call)) {
    auto f = pkgFuncs->find(c->Name);
    return f == pkgFuncs->end() ? nullptr : f->second;
  }
  // A method call whose TypeName is still empty has no summary.
  if (MethCall* mc = as<MethCall>(call); mc && !mc->TypeName.empty()) {
    auto ms = pkgMeths->find(mc->TypeName);
    if (ms == pkgMeths->end()) return nullptr;
    auto f = ms->second.find(mc->Name);
    return f == ms->second.end() ? nullptr : f->second;
  }
  return nullptr;
}

Expr* checker::returnedSrc(Expr* call) {
  Fn* fn = summaryFn(call);
  if (!fn) return nullptr;
  const std::vector<Expr*>* args = nullptr;
  if (MethCall* mc = as<MethCall>(call)) {
    if (fn->RetSelf) {
      // The whole receiver comes from Recv when it is set, while a field path always starts from
      // X.
      if (fn->RetPath.empty()) return mc->Recv ? mc->Recv : mc->X;
      return fieldExpr(*pool, mc->X, fn->RetPath);
    }
    args = &mc->Args;
  } else {
    // The cast holds because summaryFn gives a function only for a Call or a MethCall.
    args = &call->as<Call>()->Args;
  }
  if (!argIndex(fn->RetParam, args->size())) return nullptr;
  // A known parameter is not enough: the result must escape, come from the receiver, or have a
  // path through an index.
  if (!fn->RetEscapes && !fn->RetRecv && fn->RetPath.find('[') == std::string::npos) return nullptr;
  return followArg(*pool, (*args)[fn->RetParam], fn->RetPath);
}

// Gives the argument as written, without following RetPath as returnedSrc does. A result that
// comes from the receiver has no argument, hence null.
Expr* checker::returnedArg(Expr* call) {
  Fn* fn = summaryFn(call);
  if (!fn) return nullptr;
  const std::vector<Expr*>* args = nullptr;
  if (MethCall* mc = as<MethCall>(call)) {
    if (fn->RetSelf) return nullptr;
    args = &mc->Args;
  } else {
    args = &call->as<Call>()->Args;
  }
  if (!argIndex(fn->RetParam, args->size()) || !(fn->RetEscapes || fn->RetRecv)) return nullptr;
  return (*args)[fn->RetParam];
}

}  // namespace kiv::kv
