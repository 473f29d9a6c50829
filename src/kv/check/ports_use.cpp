// Port uses: links and copies, returns, calls, threads, sends and defers of values holding
// ports, moves and releases of channels that ports are linked to, and the two port methods.
#include <climits>

#include "kv/check/checker.h"

namespace kiv::kv {

namespace {

bool callerTag(const std::string& tag) { return startsWith(tag, "p:") || startsWith(tag, "b:"); }

bool chanPtrTyp(const typ& t) { return t.ptr && nameIs(t.name, "chan") && !t.elem && !t.key && !t.iface; }

}  // namespace

bool checker::assignPort(Assign* a, Expr* src, const typ& tv, const val& v) {
  if (!portTyp(tv)) return false;
  Pos pos = a->Pos;
  Expr* target = a->Target;
  if (chanTyp(v.t) && same(v.t.args[0], tv.args[0])) {
    // A link: the port refers to the channel, which does not move.
    if (vacantChan(src)) {
      error(pos, "garde déplacée");
      return true;
    }
    std::string tag = chanOwner(src);
    std::optional<portRef> k = portKey(target);
    bool through = k ? k->viaPtr : true;
    if (badLink(pos, tag, through, k ? k->depth : 0)) return true;
    noteKeptLink(tag, through);
    if (k) noteOwner(pos, k->path, tag);
    markWrite(target, pos);
    return true;
  }
  if (same(v.t, tv)) {
    carryPorts(pos, target, src, tv);
    markWrite(target, pos);
    return true;
  }
  return false;
}

// Only ports received from the caller, or never linked, may be returned.
bool checker::portLeave(Pos pos, Expr* e, const typ& t) {
  if (!portTyp(t) && !hasPort(t)) return false;
  bool reported = false;
  eachPort(
      e,
      [&](const std::string& tag) {
        if (reported) return;
        if (tag == "?" || tag == "q" || startsWith(tag, "c:")) {
          error(pos, "le pointeur ne sort pas");
          reported = true;
          return;
        }
        markKeptOwner(tag);
      },
      t);
  return reported;
}

// The ports linked to a moved channel must die no later than its new owner.
void checker::moveLinked(Pos pos, Expr* e, int depth, bool viaPtr, const std::string& name) {
  if (!owners || owners->empty()) return;
  if (is<Deref>(e)) {
    for (const auto& [path, tag] : *owners)
      if (startsWith(tag, "c:")) {
        error(pos, "le pointeur ne sort pas");
        return;
      }
    return;
  }
  Name* n = as<Name>(e);
  if (!n) return;
  auto v = vars->find(n->Name);
  if (v == vars->end() || !chanTyp(v->second)) return;
  std::string tag = "c:" + n->Name;
  std::vector<std::string> linked;
  for (const auto& [path, t] : *owners)
    if (t == tag) linked.push_back(path);
  for (const std::string& p : linked) {
    auto [through, pdepth] = placeOfPath(p);
    if (through || (!viaPtr && pdepth < depth)) {
      error(pos, "le pointeur ne sort pas");
      return;
    }
  }
  if (!name.empty())
    for (const std::string& p : linked) (*owners)[p] = "c:" + name;
}

// A receiver may free what it is sent at once: no port may stay linked to a sent channel.
void checker::moveSent(Pos pos, Expr* e) { moveLinked(pos, e, INT_MAX, false, ""); }

bool checker::releasesLinked(Pos pos, Expr* target) {
  Name* n = as<Name>(target);
  if (!n || !owners) return false;
  auto v = vars->find(n->Name);
  if (v == vars->end() || !chanTyp(v->second)) return false;
  std::string tag = "c:" + n->Name;
  for (const auto& [path, t] : *owners)
    if (t == tag) {
      error(pos, "le pointeur ne sort pas");
      return true;
    }
  return false;
}

void checker::portArgs(Pos pos, Fn* fn, Expr* recv, const std::vector<Expr*>& args) {
  if (!fn) return;
  if (inThread) {
    if (recv) passThread(pos, recv);
    for (Expr* a : args) passThread(pos, a);
    return;
  }
  bool done = fn->Done;
  int shift = fn->Recv ? 1 : 0;
  auto kept = [&](size_t slot) { return done ? slot < fn->PortKeep.size() && fn->PortKeep[slot] : true; };
  // The arguments that reach the caller's memory, for the channels a kept pointer slot links.
  std::vector<Expr*> ptrArgs;
  std::vector<const Type*> ptrTypes;
  if (recv && fn->Recv && fn->Recv->Type && fn->Recv->Type->Ptr) {
    ptrArgs.push_back(recv);
    ptrTypes.push_back(fn->Recv->Type);
  }
  for (size_t j = 0; j < args.size() && j < fn->Params.size(); j++)
    if (fn->Params[j].Type && fn->Params[j].Type->Ptr) {
      ptrArgs.push_back(args[j]);
      ptrTypes.push_back(fn->Params[j].Type);
    }
  auto pointee = [&](Expr* e, const Type* t) {
    if (!t || !t->Ptr) return;
    std::vector<Expr*> others;
    for (Expr* o : ptrArgs)
      if (o != e) others.push_back(o);
    passPointee(pos, fn, e, t, others);
  };
  if (recv && fn->Recv) {
    bool keep = kept(0);
    passPort(pos, recv, keep);
    if (keep) pointee(recv, fn->Recv->Type);
  }
  for (size_t j = 0; j < args.size(); j++) {
    bool keep = kept(j + shift);
    passPort(pos, args[j], keep);
    if (keep && j < fn->Params.size()) pointee(args[j], fn->Params[j].Type);
  }
}

void checker::portIface(Pos pos, Expr* recv, const std::vector<Expr*>& args) {
  if (recv) passPort(pos, recv, true);
  for (Expr* a : args) passPort(pos, a, true);
}

// A port the callee keeps: one linked to a channel of this body (or of unknown owner) would
// outlive it; one of the caller's keeps its owner kept.
void checker::keepPort(Pos pos, const std::string& tag) {
  if (tag.empty()) return;
  if (tag == "?" || tag == "q" || startsWith(tag, "c:"))
    error(pos, "le pointeur ne sort pas");
  else
    markKeptOwner(tag);
}

void checker::passPort(Pos pos, Expr* e, bool keep) {
  if (!keep) return;
  eachPort(
      e, [&](const std::string& tag) { keepPort(pos, tag); }, exprTyp(e));
}

// A pointer argument of a kept slot: the callee may keep the ports it reaches, or link ports in
// the caller's memory to the channel it points at.
void checker::passPointee(Pos pos, Fn*, Expr* e, const Type* param, const std::vector<Expr*>& others) {
  if (!param || !param->Ptr || param->Elem || param->Key || param->Iface) return;
  typ pointee = typOf(param);
  pointee.ptr = false;
  if (!nameIs(pointee.name, "chan")) {
    // A value receiver taken by address was walked as the value already.
    if (hasPort(exprTyp(e))) return;
    Expr* x = e;
    if (Addr* a = as<Addr>(e)) x = a->X;
    eachPort(
        x, [&](const std::string& tag) { keepPort(pos, tag); }, pointee);
    return;
  }
  Expr* x = e;
  if (Name* n = as<Name>(x)) {
    auto v = vars->find(n->Name);
    if (v != vars->end() && chanPtrTyp(v->second) && portSlot(n->Name)) {
      markKeptOwner("b:" + n->Name);
      return;
    }
  } else if (Addr* a = as<Addr>(x)) {
    if (Name* n = as<Name>(a->X); n && declDepth->count(n->Name)) {
      int depth = declDepth->at(n->Name);
      bool ok = true;
      // The memory the callee may link into must die no later than the channel.
      for (Expr* o : others) {
        std::optional<std::string> r = rootName(o);
        if (!r) {
          ok = false;
          break;
        }
        auto [through, rdepth] = placeOfPath(*r);
        if (through || depth > rdepth) ok = false;
      }
      if (ok) return;
    }
  }
  error(pos, "le pointeur ne sort pas");
}

void checker::passThread(Pos pos, Expr* e) {
  eachPort(
      e,
      [&](const std::string& tag) {
        if (tag.empty() || tag == "q" || callerTag(tag)) return;
        if (startsWith(tag, "c:")) {
          std::string x = tag.substr(2);
          auto d = declDepth->find(x);
          int join = joinDepth();
          if (d != declDepth->end() && join >= d->second) {
            if (!pins) pins = fresh<Map<std::string, int>>();
            auto p = pins->find(x);
            if (p == pins->end() || p->second > join) (*pins)[x] = join;
            return;
          }
        }
        error(pos, "le pointeur ne sort pas");
      },
      exprTyp(e));
}

bool checker::portLinked(Expr* e) {
  if (callRoot(e)) return true;
  if (Addr* a = as<Addr>(e)) return portLinked(a->X);
  typ t = exprTyp(e);
  if (chanTyp(t) || chanPtrTyp(t)) return true;
  if (std::optional<portRef> k = portKey(e)) {
    std::optional<std::string> tag = lookupOwner(k->path);
    return tag && !tag->empty();
  }
  return true;
}

std::pair<int, bool> checker::chanPlace(Expr* e) {
  if (Addr* a = as<Addr>(e)) e = a->X;
  typ t = exprTyp(e);
  std::optional<portRef> k = portKey(e);
  if ((nameIs(t.name, "entree") || nameIs(t.name, "sortie")) && !t.ptr) {
    if (!k) return {0, true};
    std::optional<std::string> tag = lookupOwner(k->path);
    if (!tag || tag->empty()) return {k->depth, false};
    if (startsWith(*tag, "c:"))
      if (auto d = declDepth->find(tag->substr(2)); d != declDepth->end()) return {d->second, false};
    return {0, true};
  }
  if (Name* n = as<Name>(e)) {
    auto v = vars->find(n->Name);
    if (v != vars->end() && chanPtrTyp(v->second)) return {0, true};
    auto d = declDepth->find(n->Name);
    return {d != declDepth->end() ? d->second : blockDepth, false};
  }
  if (k) return {k->depth, k->viaPtr};
  return {0, true};
}

// A port may travel over a channel only when its own channel lives no shorter than the carrier.
void checker::portSend(Pos pos, Expr* ch, Expr* v, const typ& t) {
  if ((!portTyp(t) && !hasPort(t)) || !portLinked(ch)) return;
  // Plain names, not a structured binding: the lambda below captures them.
  const std::pair<int, bool> place = chanPlace(ch);
  const int depth = place.first;
  const bool unknown = place.second;
  eachPort(
      v,
      [&](const std::string& tag) {
        if (tag.empty() || callerTag(tag)) return;
        bool ok = false;
        if (tag == "q") {
          ok = !unknown;
        } else if (startsWith(tag, "c:") && !unknown) {
          auto d = declDepth->find(tag.substr(2));
          ok = d != declDepth->end() && d->second <= depth;
        }
        if (!ok) error(pos, "le pointeur ne sort pas");
      },
      t);
}

// The channel a deferred port operation reaches counts as used by the deferred call.
void checker::pinPortDefer(Expr* e) {
  if (!e) return;
  eachPort(
      e,
      [&](const std::string& tag) {
        if (!startsWith(tag, "c:")) return;
        Name n;
        n.Name = tag.substr(2);
        n.Pos = exprPos(e);
        noteDefer(&n);
      },
      exprTyp(e));
}

val checker::portMeth(MethCall* mc, bool, const val& recv) {
  auto checkAll = [&] {
    for (Expr* a : mc->Args) expr(a);
  };
  const typ& t = recv.t;
  const typ& elem = t.args[0];
  mc->Recv = mc->X;
  mc->TypeName = t.name;
  bool isSend = mc->Name == "send";
  bool isReceive = mc->Name == "receive";
  if (isSend || isReceive) {
    std::string owner = sourceOwner(mc->X);
    if (startsWith(owner, "c:") && frozenPath(owner.substr(2))) {
      error(mc->Pos, "freeze");
      return val{};
    }
  }
  if ((isSend && nameIs(t.name, "sortie")) || (isReceive && nameIs(t.name, "entree")) ||
      (!isSend && !isReceive)) {
    error(mc->Pos, "%s n'est pas une méthode de %s", mc->Name, t.String());
    checkAll();
    return val{};
  }
  if (isReceive) {
    if (!mc->Args.empty()) {
      error(mc->Pos, "receive : %d arguments, attendu 0", static_cast<long long>(mc->Args.size()));
      checkAll();
      return val{};
    }
    mc->Type = astAgain(mc->Type, elem, mc->Pos);
    mc->Err = true;
    val r = unowned(elem);
    r.pair = true;
    if (isGuard(elem)) r.life = tempGuardLife();
    return r;
  }
  if (mc->Args.size() != 1) {
    error(mc->Pos, "send : %d arguments, attendu 1", static_cast<long long>(mc->Args.size()));
    checkAll();
    return val{};
  }
  val a = expr(mc->Args[0]);
  if (!sendValue(mc->Args[0], a, elem, mc->Pos, mc->X)) return val{};
  Type* et = pool->make<Type>();
  et->Name = "error";
  et->Pos = mc->Pos;
  mc->Type = et;
  return unowned(named("error"));
}

}  // namespace kiv::kv
