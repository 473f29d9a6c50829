// Declarations with :=: the name rules, the type-as-value and zero forms, the typing of the
// new local and the hand-over of the new owner to the ownership analyses.
#include "kv/check/checker.h"

namespace kiv::kv {

namespace {

bool noType(const typ& t) { return t.name.empty() && !t.ptr && !t.elem && !t.key; }

bool chanZero(const typ& t) {
  return nameIs(t.name, "chan") && !t.ptr && !t.elem && !t.key && !t.iface && t.args.size() == 1;
}

bool portZero(const typ& t) {
  return (nameIs(t.name, "entree") || nameIs(t.name, "sortie")) && !t.ptr && !t.elem && !t.key && !t.iface;
}

bool templateStruct(const StructMap& structs, const std::string& name) {
  auto it = structs.find(name);
  return it != structs.end() && !it->second->Params.empty();
}

}  // namespace

void checker::let(Let* s) {
  const std::string& x = s->Name;

  bool bad = false;
  if (visible(x)) {
    auto d = declDepth->find(x);
    if (d != declDepth->end() && d->second == blockDepth)
      error(s->Pos, "%s est déjà déclaré", x);
    else
      error(s->Pos, "%s : surcharge de nom", x);
    bad = true;
  } else if (outer(x)) {
    error(s->Pos, "%s : surcharge de nom", x);
    bad = true;
  }

  if (!bad) forgetLocal(x);

  // The freeze stays in the tree, around the value, so that every pass sees it; the back end
  // lowers it as its operand.
  Freezed* fz = as<Freezed>(s->X);
  bool frozen = fz != nullptr;
  Expr* X = fz ? fz->X : s->X;
  // Puts the value back under the freeze when a form rewrote the statement's value.
  auto keepFreeze = [&]() {
    if (!fz || s->X == fz) return;
    fz->X = s->X;
    s->X = fz;
  };
  auto declared = [&]() {
    if (bad || !visible(x)) return false;
    auto d = declDepth->find(x);
    return d != declDepth->end() && d->second == blockDepth;
  };
  // The forms of another rule write the zero value into the statement; the freeze mark is put
  // back on it and applied, as a later pass applies it to the zero value it finds.
  auto afterForm = [&]() {
    keepFreeze();
    if (frozen && declared() && !(visible(x) && chanZero(vars->at(x)))) setGuard(x, guardState::frozen);
  };

  // ---- Type forms ----
  if (TypeApp* app = as<TypeApp>(X)) {
    s->X = X;
    letGeneric(s, bad, app->Name, app->Args, app->Pos);
    afterForm();
    return;
  }
  if (TypeUse* use = as<TypeUse>(X)) {
    s->X = X;
    letType(s, bad, use->Type, use->Pos);
    afterForm();
    return;
  }
  if (Index* ix = as<Index>(X)) {
    Name* n = as<Name>(ix->X);
    if (n && !visible(n->Name) && templateStruct(*pkgStructs, n->Name)) {
      if (Type* t = exprAsType(ix->I)) {
        s->X = X;
        letGeneric(s, bad, n->Name, {t}, n->Pos);
        afterForm();
        return;
      }
      Name* i = as<Name>(ix->I);
      if (i && !visible(i->Name) && !pkgFuncs->count(i->Name) && !methNames->count(i->Name)) {
        Type* t = pool->make<Type>();
        t->Name = i->Name;
        t->Pos = i->Pos;
        s->X = X;
        letGeneric(s, bad, n->Name, {t}, n->Pos);
        afterForm();
        return;
      }
    }
  }
  if (Deref* d = as<Deref>(X)) {
    if (Type* t = exprAsType(d->X)) {
      if (t->Name == "entree" || t->Name == "sortie") {
        error(d->Pos, "pointeur : pas dans cette version");
        return;
      }
      if (pointerZero(t)) {
        s->X = X;
        letPointer(s, bad, t);
        afterForm();
        return;
      }
    }
  }
  if (Name* n = as<Name>(X); n && !visible(n->Name)) {
    const std::string& tn = n->Name;
    auto st = pkgStructs->find(tn);
    if (st != pkgStructs->end() && !st->second->Params.empty()) {
      error(n->Pos, "%s", attendMsg(tn, st->second->Params.size()));
      return;
    }
    bool param = tparams && tparams->count(tn);
    bool iface = pkgIfaces->count(tn) > 0;
    if (param || reserved(tn) || st != pkgStructs->end() || iface) {
      if (bad) return;
      Type* w = pool->make<Type>();
      w->Name = n->Name;  // the name's own text, shared rather than copied
      w->Pos = n->Pos;
      w->Iface = iface && !param;
      s->Type = w;
      Zero* z = pool->make<Zero>();
      z->Type = w;
      z->Pos = n->Pos;
      if (fz)
        fz->X = z;
      else
        s->X = z;
      vars->insert_or_assign(x, typOf(w));
      note(x);
      if (!param) {
        bindGuard(x);
        markChanEmpty(x, vars->at(x));
      }
      if (frozen) setGuard(x, guardState::frozen);
      return;
    }
  }
  // A zero value that an earlier pass put in place of a type: the same rules again.
  if (Zero* z = as<Zero>(X); z && z->Type && !z->Type->Elem && !z->Type->Key) {
    if (bad) return;
    if (!s->Type) s->Type = z->Type;
    typ t = typOf(s->Type);
    vars->insert_or_assign(x, t);
    note(x);
    if (t.ptr || isParam(t)) {
      // A nil pointer or a zero type parameter: no owner and no empty marks.
    } else if (chanZero(t)) {
      bindGuard(x);
      setGuard(x, guardState::moved);
    } else if (portZero(t)) {
      bindGuard(x);
    } else {
      bindGuard(x);
      markChanEmpty(x, t);
    }
    if (frozen && !chanZero(t)) setGuard(x, guardState::frozen);
    return;
  }

  // ---- A value ----
  val v = expr(X);
  keepFreeze();
  if (!v.ok || bad) return;
  if (v.noval) {
    error(s->Pos, "or return ne rend pas de valeur");
    return;
  }
  if (v.pair) {
    error(s->Pos, "or return attendu");
    return;
  }
  const typ& t = v.t;
  bool guard = isGuard(t);
  bool guardValue = guard && !t.ptr;
  bool owned = sharesMem(t) || guard;
  std::string root = letStorageRoot(X);
  if (frozen && owned) {
    if (freezeRefused(s->Pos, root, x)) return;
    for (int id : heldIds(root)) (*frozenStorage)[id] = true;
  }
  looseTemp(s->Pos, v);
  if (noType(t)) {
    error(s->Pos, "pointeur : pas dans cette version");
    return;
  }

  // A statement checked again keeps the written type it was given, when it is the same one.
  s->Type = astAgain(s->Type, t, s->Pos);
  vars->insert_or_assign(x, t);
  note(x);
  // The declared name as a target of the rules below; they read its path, they keep no node.
  Name target;
  target.Name = x;
  target.Type = s->Type;
  target.Pos = s->Pos;
  Name* xn = &target;

  if (owned) {
    takeStorage(x, root, guardValue);
    literalHolders(x, X);
  }
  std::optional<std::string> from = slotPath(X);
  if (frozen || (from && frozenUp(*from)) || callResultFrozen(X)) markFrozen(x);

  if (v.life != 0) tag(x, v.life, v.aref);
  if (v.local) (*locals)[x] = true;
  if (v.frameElems) (*frameElems)[x] = true;

  if (t.ptr) {
    trackPtr(s->Pos, x, X, v);
    bindRecvPtr(x, X);
  }

  // The value's path again: of what was done since, only the pointer's bindings bear on it.
  std::optional<std::string> gp = t.ptr ? guardPath(X) : from;
  if (isStruct(t)) {
    std::optional<std::string> src = gp;
    if (!src) src = valueCopyRootDepth(X, 0);
    if (src) {
      copyStructBinds(x, *src);
      retargetStruct(x, *src, t);
      noteCopiedZero(x, *src, t);
      noteValueFrom(x, *src, t);
      dropNilReseat(x, *src, t);
    }
    noteFlow(x, X, t);
    if (gp && !gp->empty() && *gp != x) {
      std::set<std::string> seen;
      publishFields(x, *gp, seen, 0, t);
    }
  }

  if (t.iface) noteIfaceHold(xn, X);

  if (guardValue) {
    std::vector<useCarry> uses;
    if (gp) uses = snapshotUses(*gp, t);
    moveLinked(s->Pos, X, blockDepth, false, x);
    bool hadDest = hasDest;
    int wasDepth = destDepth;
    std::string wasName = destName;
    hasDest = true;
    destDepth = blockDepth;
    destName = x;
    consume(X);
    hasDest = hadDest;
    destDepth = wasDepth;
    destName = wasName;
    bindGuard(x);
    std::vector<chanOrigin> from = chanOrigins(X);
    if (from.empty())
      origins->erase(x);
    else
      (*origins)[x] = std::move(from);
    if (gp && !gp->empty() && *gp != x) {
      std::set<std::string> seen;
      publishFields(x, *gp, seen, 0, t);
    }
    if (callYieldEmpty(X))
      setGuard(x, guardState::empty);
    else if (gp)
      carryChanFields(x, *gp, t);
    for (const useCarry& u : uses) {
      if (u.source.empty()) continue;
      (*incomingFrom)[x + u.sub] = u.source;
      (*incoming)[x + u.sub] = true;
    }
  }

  if (t.elem && !t.ptr) {
    aliasAggregate(x, X, t);
    bindLitElems(x, X);
    bindLitZeros(x, X);
    if (gp && gp->find("[]") != std::string::npos) noteValueFrom(x, *gp, t);
  }

  carryPorts(s->Pos, xn, X, t);
}

}  // namespace kiv::kv
