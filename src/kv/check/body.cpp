// The body checker's frame: bodies, scopes, statement dispatch, termination, pruning, diagnostics.
#include <algorithm>

#include "kv/check/checker.h"

namespace kiv::kv {

namespace {

template <class V, class F>
void eraseWhere(Map<std::string, V>& m, const F& f) {
  for (auto it = m.begin(); it != m.end();) {
    if (f(it->first, it->second))
      it = m.erase(it);
    else
      ++it;
  }
}

// Erases the keys that start with head and whose rest after it fits: those keys are one run
// of the map from head on, so the rest of the map is never read.
template <class V, class F>
void eraseUnder(Map<std::string, V>& m, const std::string& head, const F& fits) {
  for (auto it = m.lower_bound(head); it != m.end() && startsWith(it->first, head);) {
    if (fits(std::string_view(it->first).substr(head.size())))
      it = m.erase(it);
    else
      ++it;
  }
}

}  // namespace

checker::checker() { pool = fallbackPool(); }

// ---- Diagnostics ----

void checker::warn(Pos pos, std::string_view key) {
  warns.push_back(Error{curPath, pos.Line, pos.Col, msg::Fmt(key)});
}

void checker::addErrs(const Errors& more) { errs.insert(errs.end(), more.begin(), more.end()); }

void checker::addErr(const std::optional<Error>& e) {
  if (e) errs.push_back(*e);
}

Pool* fallbackPool() {
  static Pool* p = new Pool();
  return p;
}

Type* checker::astOf(const typ& t, Pos pos) {
  Type* w = t.ast(*pool);
  w->Pos = pos;
  return w;
}

namespace {

[[gnu::always_inline]] inline bool madeFrom(const Type* w, const typ& t, Pos pos);

// madeFrom for a t with a key, an element or arguments.
bool madeFromParts(const Type* w, const typ& t) {
  if (t.key) {
    if (!w->Name.empty() || w->Ptr || w->Iface || !w->Args.empty() || !madeFrom(w->Key, *t.key, Pos{}))
      return false;
    return t.elem ? madeFrom(w->Elem, *t.elem, Pos{}) : !w->Elem;
  }
  if (t.elem)
    return w->Name.empty() && !w->Ptr && !w->Iface && w->Args.empty() && !w->Key &&
           madeFrom(w->Elem, *t.elem, Pos{});
  if (w->Name != t.name || w->Ptr != t.ptr || w->Iface != t.iface || w->Key || w->Elem ||
      w->Args.size() != t.args.size())
    return false;
  for (size_t i = 0; i < t.args.size(); i++)
    if (!madeFrom(w->Args[i], t.args[i], Pos{})) return false;
  return true;
}

// w is what t.ast would make, with pos at the top and no position below.
// Most types are a bare name: that case is answered in line, without the frame of a recursion.
[[gnu::always_inline]] inline bool madeFrom(const Type* w, const typ& t, Pos pos) {
  if (!w || w->Pos != pos || !w->At.empty()) return false;
  if (t.key || t.elem || !t.args.empty()) return madeFromParts(w, t);
  // Compared in line: the text operator is a call of its own, and this runs for every name read.
  const std::string& name = w->Name.str();
  return name.size() == t.name.size() && w->Ptr == t.ptr && w->Iface == t.iface && !w->Key && !w->Elem &&
         w->Args.empty() && std::char_traits<char>::compare(name.data(), t.name.data(), name.size()) == 0;
}

// Equal types hash alike; only a lookup key, never an order.
size_t typHash(const typ& t) {
  size_t h = nameHash{}(t.name);
  auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(size_t{t.ptr} | size_t{t.iface} << 1 | size_t{!!t.elem} << 2 | size_t{!!t.key} << 3);
  if (t.key) mix(typHash(*t.key));
  if (t.elem) mix(typHash(*t.elem));
  for (const typ& a : t.args) mix(typHash(a));
  return h;
}

}  // namespace

Type* checker::astAgain(Type* old, const typ& t, Pos pos) {
  return madeFrom(old, t, pos) ? old : astOf(t, pos);
}

// Nodes without a position or a file are never changed once made, so names of one type share one.
Type* checker::nameType(Type* old, const typ& t) {
  // A name read for the first time has no node yet: no call for that.
  if (old && madeFrom(old, t, Pos{})) return old;
  // At most one shared node fits a type, so a hit here is the node the table would give.
  // The slot's node, when it is old, was just found not to fit.
  nameTypeSlot& slot = nameTypeSlots[(reinterpret_cast<uintptr_t>(&t) >> 4) % nameTypeSlots.size()];
  if (slot.t == &t && slot.w != old && madeFrom(slot.w, t, Pos{})) return slot.w;
  size_t h = typHash(t);
  Type* w = nameTypes.find(h, [&t](const Type* w) { return madeFrom(w, t, Pos{}); });
  if (!w) {
    w = astOf(t);
    nameTypes.add(h, w);
  }
  slot = nameTypeSlot{&t, w};
  return w;
}

// ---- Per-function state ----

namespace {

// An empty map or list in r: the one r holds, emptied, when nothing else holds it, else a new
// one, so that a snapshot holding the old one keeps it intact.
// Inline, and an empty one left as it is: most of a body's maps stay empty, and the call and
// the clear of each would cost more than the question.
template <class T>
[[gnu::always_inline]] inline void renew(Ref<T>& r) {
  if (!r || r.use_count() != 1) {
    r = fresh<T>();
  } else if constexpr (requires { r->clear(); }) {
    if (!r->empty()) r->clear();
  } else {
    *r = T{};
  }
}

}  // namespace

// What a default-made fnState holds, field by field, without making every map again: most
// bodies leave their maps to nobody, and a new map per field per body is most of a reset.
// The size check catches a field added to fnState and not here.
// Flattened: the use count asked of every field is otherwise a call each, out of line, and a
// reset runs for every body.
[[gnu::flatten]] void checker::resetFlow() {
  static_assert(sizeof(fnState) == 744, "a new per-function field is reset here too");
  fnState& f = *this;
  renew(f.vars);
  renew(f.declDepth);
  renew(f.locals);
  renew(f.places);
  renew(f.arenas);
  renew(f.guardStates);
  renew(f.pathLife);
  renew(f.lifePath);
  f.preLoop = nullptr;
  renew(f.ptrBinds);
  renew(f.mayBinds);
  renew(f.flowParam);
  renew(f.frameElems);
  f.blockDepth = 0;
  renew(f.groupDepths);
  f.groupDepths->push_back(0);
  renew(f.pins);
  renew(f.defers);
  renew(f.sending);
  renew(f.incoming);
  renew(f.incomingFrom);
  renew(f.ptrSrcs);
  renew(f.replaced);
  renew(f.yields);
  renew(f.origins);
  renew(f.ifaceHolds);
  renew(f.chanOps);
  renew(f.exits);
  renew(f.reseats);
  renew(f.guardStamps);
  renew(f.chanAlts);
  renew(f.published);
  renew(f.altFields);
  renew(f.aliases);
  renew(f.zeroed);
  renew(f.storage);
  f.storageSeq = 0;
  renew(f.frozenStorage);
  f.wroteRecv = false;
  renew(f.wroteParams);
  f.returnsFrozen = false;
  renew(f.retFrozenFrom);
  renew(f.valueParam);
  renew(f.valuePath);
  f.inThread = false;
  renew(f.owners);
  renew(f.portKeep);
  f.inTarget = false;
  f.hasDest = false;
  f.destDepth = 0;
  f.destName.clear();
  f.curFn = nullptr;
}

void fnState::swap(fnState& o) noexcept {
  static_assert(sizeof(fnState) == 744, "a new per-function field is swapped here too");
  using std::swap;
  swap(vars, o.vars);
  swap(declDepth, o.declDepth);
  swap(locals, o.locals);
  swap(places, o.places);
  swap(arenas, o.arenas);
  swap(guardStates, o.guardStates);
  swap(pathLife, o.pathLife);
  swap(lifePath, o.lifePath);
  swap(preLoop, o.preLoop);
  swap(ptrBinds, o.ptrBinds);
  swap(mayBinds, o.mayBinds);
  swap(flowParam, o.flowParam);
  swap(frameElems, o.frameElems);
  swap(blockDepth, o.blockDepth);
  swap(groupDepths, o.groupDepths);
  swap(pins, o.pins);
  swap(defers, o.defers);
  swap(sending, o.sending);
  swap(incoming, o.incoming);
  swap(incomingFrom, o.incomingFrom);
  swap(ptrSrcs, o.ptrSrcs);
  swap(replaced, o.replaced);
  swap(yields, o.yields);
  swap(origins, o.origins);
  swap(ifaceHolds, o.ifaceHolds);
  swap(chanOps, o.chanOps);
  swap(exits, o.exits);
  swap(reseats, o.reseats);
  swap(guardStamps, o.guardStamps);
  swap(chanAlts, o.chanAlts);
  swap(published, o.published);
  swap(altFields, o.altFields);
  swap(aliases, o.aliases);
  swap(zeroed, o.zeroed);
  swap(storage, o.storage);
  swap(storageSeq, o.storageSeq);
  swap(frozenStorage, o.frozenStorage);
  swap(wroteRecv, o.wroteRecv);
  swap(wroteParams, o.wroteParams);
  swap(returnsFrozen, o.returnsFrozen);
  swap(retFrozenFrom, o.retFrozenFrom);
  swap(valueParam, o.valueParam);
  swap(valuePath, o.valuePath);
  swap(inThread, o.inThread);
  swap(owners, o.owners);
  swap(portKeep, o.portKeep);
  swap(inTarget, o.inTarget);
  swap(hasDest, o.hasDest);
  swap(destDepth, o.destDepth);
  swap(destName, o.destName);
  swap(curFn, o.curFn);
}

// ---- Bodies ----

namespace {

// Everything a check leaves in its function for the checks of its callers to read.
struct summaryOf {
  bool RetEscapes, RetRecv, RetSelf, RetCopy, RetEmpty, WroteRecv, ReturnsFrozen;
  int RetParam;
  std::string RetPath;
  std::vector<int> RetFrom, RetFrozenFrom;
  std::vector<GuardRet> RetGuards;
  std::vector<Sink> Sinks;
  std::vector<SinkUse> SinkUses;
  std::vector<ChanClose> ChanCloses;
  std::vector<ChanUse> ChanUses;
  std::vector<ChanRetarget> ChanRetargets;
  std::vector<ChanAlt> ChanAlts;
  std::vector<ChanOp> ChanOps;
  std::vector<bool> PortKeep, WroteParams;
  explicit summaryOf(const Fn* f)
      : RetEscapes(f->RetEscapes),
        RetRecv(f->RetRecv),
        RetSelf(f->RetSelf),
        RetCopy(f->RetCopy),
        RetEmpty(f->RetEmpty),
        WroteRecv(f->WroteRecv),
        ReturnsFrozen(f->ReturnsFrozen),
        RetParam(f->RetParam),
        RetPath(f->RetPath),
        RetFrom(f->RetFrom),
        RetFrozenFrom(f->RetFrozenFrom),
        RetGuards(f->RetGuards),
        Sinks(f->Sinks),
        SinkUses(f->SinkUses),
        ChanCloses(f->ChanCloses),
        ChanUses(f->ChanUses),
        ChanRetargets(f->ChanRetargets),
        ChanAlts(f->ChanAlts),
        ChanOps(f->ChanOps),
        PortKeep(f->PortKeep),
        WroteParams(f->WroteParams) {}
  bool operator==(const summaryOf&) const = default;
  // The same as comparing with summaryOf(f), without making the copy.
  bool sameAs(const Fn* f) const {
    return RetEscapes == f->RetEscapes && RetRecv == f->RetRecv && RetSelf == f->RetSelf &&
           RetCopy == f->RetCopy && RetEmpty == f->RetEmpty && WroteRecv == f->WroteRecv &&
           ReturnsFrozen == f->ReturnsFrozen && RetParam == f->RetParam &&
           RetPath == static_cast<const std::string&>(f->RetPath) && RetFrom == f->RetFrom &&
           RetFrozenFrom == f->RetFrozenFrom && RetGuards == f->RetGuards && Sinks == f->Sinks &&
           SinkUses == f->SinkUses && ChanCloses == f->ChanCloses && ChanUses == f->ChanUses &&
           ChanRetargets == f->ChanRetargets && ChanAlts == f->ChanAlts && ChanOps == f->ChanOps &&
           PortKeep == f->PortKeep && WroteParams == f->WroteParams;
  }
};

}  // namespace

void checker::checkBody(Fn* fn) {
  if (!fn || fn->Done || (fn->Template && !generic)) return;
  // A check already under way (a chain of calls leading back to it) is not started again.
  if (checking.count(fn)) return;
  checking[fn] = true;
  std::string savedPath = curPath;
  if (fnFile) {
    auto it = fnFile->find(fn);
    if (it != fnFile->end() && !it->second.empty()) curPath = it->second;
  }

  summaryOf was(fn);
  reads->begin(fn, errs.size(), warns.size(), generic);

  fn->RetParam = Fn::NoRetParam;
  fn->RetEscapes = fn->RetRecv = fn->RetSelf = fn->RetCopy = fn->RetEmpty = false;
  fn->RetPath.clear();
  fn->RetFrom.clear();
  fn->RetGuards.clear();
  fn->ChanCloses.clear();
  fn->ChanUses.clear();
  fn->ChanAlts.clear();
  fn->ChanOps.clear();
  if (!rerun) fn->Sinks.clear();

  resetFlow();

  if (generic) {
    std::set<const Type*> seen;
    guardSig(fn, false, seen);
    groundFn(fn);
    guardSig(fn, true, seen);
  } else {
    groundFn(fn);
    addErrs(checkSig(curPath, fn, *pkgStructs, *pkgIfaces));
  }

  prepare(fn);
  auto [body, terminates] = stmts(fn->Body);
  fn->Body = std::move(body);

  noteFinalMoves();
  noteOpens();
  noteGuardLive();
  noteRetargets();

  fn->ChanOps = *chanOps;
  // Read as false past its end: a list with no slot kept is left empty and costs nothing.
  if (std::find(portKeep->begin(), portKeep->end(), true) != portKeep->end())
    fn->PortKeep = *portKeep;
  else
    fn->PortKeep.clear();
  // A re-run keeps the writes composed from callees in earlier passes, as it keeps the sinks:
  // the flags only grow, so the fixed point settles.
  if (rerun) {
    if (wroteParams->size() < fn->WroteParams.size()) wroteParams->resize(fn->WroteParams.size(), false);
    for (size_t i = 0; i < fn->WroteParams.size(); i++)
      if (fn->WroteParams[i]) (*wroteParams)[i] = true;
    wroteRecv = wroteRecv || fn->WroteRecv;
  }
  fn->WroteRecv = wroteRecv;
  fn->WroteParams = *wroteParams;
  fn->ReturnsFrozen = returnsFrozen;
  fn->RetFrozenFrom = *retFrozenFrom;

  if (fn->Result && !terminates) error(fn->Pos, "il manque return");
  if (!was.sameAs(fn)) reads->changed(fn);
  reads->end(fn, errs.size(), warns.size());
  fn->Done = true;
  curPath = savedPath;
  checking.erase(fn);
}

void checker::prepare(Fn* fn) {
  curFn = fn;
  // Every caller has just reset the state: vars is new or emptied already.
  portKeep->assign(fn->Params.size() + (fn->Recv ? 1 : 0), false);
  if (Param* r = fn->Recv) {
    bind(r->Name, r->Pos, false, typOf(r->Type));
    if (r->Type && r->Type->Ptr) tag(r->Name, lifeOutlives, arefRecv);
    bindGuard(r->Name);
    noteChanParam(r->Name, r->Type);
    noteChanValue(r->Name, r->Type);
  }
  for (size_t i = 0; i < fn->Params.size(); i++) {
    const Param& p = fn->Params[i];
    bind(p.Name, p.Pos, true, typOf(p.Type));
    ownParam(static_cast<int>(i), p.Name, p.Type);
    bindGuard(p.Name);
    noteChanParam(p.Name, p.Type);
    noteChanValue(p.Name, p.Type);
  }
}

// ---- Names ----

void checker::note(const std::string& name) {
  if (!declDepth) declDepth = fresh<Map<std::string, int>>();
  (*declDepth)[name] = blockDepth;
}

bool checker::visible(const std::string& name) const { return vars && vars->count(name); }

bool checker::outer(const std::string& name) const {
  if (tparams && tparams->count(name)) return true;
  if (reserved(name)) return true;
  // The name tables share one hash: it is worked out once for all of them.
  size_t h = Named<bool>::hashOf(name);
  if (impNames && impNames->count(name, h)) return true;
  if (pkgStructs->count(name, h) || pkgIfaces->count(name, h) || pkgFuncs->count(name, h)) return true;
  return methNames->count(name, h) > 0;
}

void checker::bind(const std::string& name, Pos pos, bool checkOuter, const typ& t) {
  if (visible(name)) {
    error(pos, "%s est déjà déclaré", name);
    return;
  }
  if (checkOuter && outer(name)) {
    error(pos, "%s : surcharge de nom", name);
    return;
  }
  vars->insert_or_assign(name, t);
  note(name);
}

bool checker::bindLoop(const std::string& name, Pos pos, const typ& t) {
  auto d = declDepth->find(name);
  if (d != declDepth->end() && d->second == blockDepth) {
    error(pos, "%s est déjà déclaré", name);
    return false;
  }
  if (visible(name) || outer(name)) {
    error(pos, "%s : surcharge de nom", name);
    return false;
  }
  vars->insert_or_assign(name, t);
  note(name);
  return true;
}

// ---- Statement lists and blocks ----

// The list is taken by value: a nested check may replace the tree's own list meanwhile.
std::pair<std::vector<Stmt*>, bool> checker::stmts(std::vector<Stmt*> list) {
  for (size_t i = 0; i < list.size(); i++) {
    if (!stmt(list[i])) continue;
    if (i + 1 < list.size()) {
      warn(stmtPos(list[i + 1]), "code non exécuté");
      list.resize(i + 1);
    }
    return {std::move(list), true};
  }
  return {std::move(list), false};
}

bool checker::stmt(Stmt* s) {
  switch (s->K) {
    case StmtKind::DeferStmt: deferStmt(s->as<DeferStmt>()); return false;
    case StmtKind::Assign: assign(s->as<Assign>()); return false;
    case StmtKind::ForIn: forIn(s->as<ForIn>()); return false;
    case StmtKind::Return:
      ret(s->as<Return>());
      noteExit();
      return true;
    case StmtKind::SelectStmt: return selectStmt(s->as<SelectStmt>());
    case StmtKind::Let: let(s->as<Let>()); return false;
    case StmtKind::IfStmt: return cond(s->as<IfStmt>());
    case StmtKind::ArenaStmt: return arena(s->as<ArenaStmt>());
    case StmtKind::ExprStmt: exprStmt(s->as<ExprStmt>()); return false;
    case StmtKind::ThreadStmt: threadStmt(s->as<ThreadStmt>()); return false;
    case StmtKind::ForStmt: return forCond(s->as<ForStmt>());
  }
  return false;
}

void checker::exprStmt(ExprStmt* s) {
  Expr* x = s->X;
  if (OrReturn* o = as<OrReturn>(x)) {
    orReturn(o);
    return;
  }
  if (Call* c = as<Call>(x)) {
    ignored(call(c, false), c->Pos);
    return;
  }
  if (MethCall* m = as<MethCall>(x)) {
    ignored(meth(m, false), m->Pos);
    return;
  }
  val v = expr(x);
  if (v.ok && v.pair) error(exprPos(x), "or return attendu");
  if (v.ok && isError(v.t)) error(exprPos(x), "erreur ignorée");
}

void checker::pushDepth(bool group) {
  blockDepth++;
  if (group) groupDepths->push_back(blockDepth);
}

std::pair<std::vector<Stmt*>, bool> checker::blockStmts(std::vector<Stmt*> list, bool group) {
  pushDepth(group);
  auto r = stmts(std::move(list));
  popDepth(group);
  return r;
}

void checker::popDepth(bool group) {
  int d = blockDepth;
  eraseWhere(*pins, [d](const std::string&, const int& v) { return v == d; });
  eraseWhere(*defers, [d](const std::string&, const int& v) { return v == d; });
  if (group && !groupDepths->empty()) groupDepths->pop_back();
  std::vector<std::string> ended = drop(d);
  // The locals of a branch are gone for good once it ends: their guard, storage and zero facts
  // would only be copied again at every later split.
  if (group)
    for (const std::string& n : ended) forgetLocal(n);
  blockDepth--;
}

int checker::joinDepth() const { return groupDepths && !groupDepths->empty() ? groupDepths->back() : 0; }

// Forgets every local declared at depth, with its places, flows, binds and element aliases.
// Most maps of a body stay empty: those are not searched.
std::vector<std::string> checker::drop(int depth) {
  std::vector<std::string> gone;
  for (auto it = declDepth->begin(); it != declDepth->end();)
    if (it->second == depth)
      gone.push_back(std::move(declDepth->extract(it++).key()));
    else
      ++it;
  std::string elems;
  for (const std::string& n : gone) {
    vars->erase(n);
    if (!locals->empty()) locals->erase(n);
    if (!places->empty()) places->erase(n);
    if (!frameElems->empty()) frameElems->erase(n);
    // The name itself, its elements, and the fields under either.
    if (!ptrBinds->empty())
      eraseUnder(*ptrBinds, n, [](std::string_view rest) {
        return rest.empty() || rest == "[]" || rest.starts_with('.') || rest.starts_with("[].");
      });
    if (!flowParam->empty()) {
      flowParam->erase(n);
      eraseUnder(*flowParam, n, [](std::string_view rest) { return rest.starts_with('.'); });
    }
    if (!aliases->empty()) {
      // One buffer for every name: the key is only looked up.
      elems.assign(n).append("[]");
      aliases->erase(elems);
    }
  }
  return gone;
}

}  // namespace kiv::kv
