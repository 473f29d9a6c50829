// Loops and select: for with a condition, for .. in over channels, maps and slices, and the
// select statement with its arms and its or return.
#include "kv/check/checker.h"

namespace kiv::kv {

namespace {

// Pointers pass too, since t.ptr is not tested; forIn tells the two apart itself. The single
// argument required here is what lets forIn read t.args[0].
bool chanSeq(const typ& t) { return nameIs(t.name, "chan") && t.args.size() == 1 && !t.elem && !t.key; }

}  // namespace

// Gives true only when the condition is the literal true and blockStmts flags the body as ending.
// Any other condition may run the body zero times, so the body's flag says nothing about the code
// after the loop.
bool checker::forCond(ForStmt* s) {
  val v = expr(s->Cond);
  if (v.ok) {
    if (v.pair)
      error(s->Pos, "or return attendu");
    else if (!isBool(v.t))
      error(s->Pos, "for attend un booléen");
  }
  const BoolLit* lit = as<BoolLit>(s->Cond);
  if (lit && !lit->Val) {
    // With a literal false the body is dropped without being checked, so errors inside it are not
    // reported. An empty body has no first statement to place the warning on.
    if (!s->Body.empty()) {
      warn(stmtPos(s->Body[0]), "code non exécuté");
      s->Body.clear();
    }
    return false;
  }
  bool term = false;
  inLoop([&] {
    auto [body, t] = blockStmts(s->Body, false);
    s->Body = std::move(body);
    term = t;
  });
  return lit && lit->Val && term;
}

// The sequence is checked before blockDepth goes up, so it cannot see the loop's own variables.
// The popDepth at the end closes that level on every path.
void checker::forIn(ForIn* s) {
  val v = expr(s->Seq);
  blockDepth++;
  // Clearing v.ok skips the bindings, but the body below is still checked.
  if (v.ok && v.pair) {
    error(s->Pos, "or return attendu");
    v.ok = false;
  }
  if (v.ok) {
    const typ& t = v.t;
    if (!visible(s->Name)) forgetLocal(s->Name);
    if (!visible(s->Index)) forgetLocal(s->Index);
    // The element of a collection shares the collection's storage and its frozen state.
    auto elemStorage = [&](const typ& elem) {
      if (sharesMem(elem)) takeStorage(s->Name, letStorageRoot(s->Seq), false);
      if (sourceFrozen(s->Seq)) markFrozen(s->Name);
    };
    if (chanSeq(t)) {
      // Only a channel held by value has a path to pin; through a pointer the path stays empty and
      // the frozen test is skipped as well.
      std::optional<std::string> path = t.ptr ? std::nullopt : guardPath(s->Seq);
      if (!t.ptr) {
        std::optional<std::string> fp = slotPath(s->Seq);
        if (fp && frozenUp(*fp)) error(s->Pos, "freeze");
      }
      noteIncomingUse(s->Seq);
      if (!s->Index.empty())
        error(s->Pos, "le canal n'a pas d'indice");
      else if (bindLoop(s->Name, s->Pos, t.args[0]))
        s->Elem = astAgain(s->Elem, t.args[0], s->Pos);
      if (path) pinLoop(*path);
    } else if (t.key) {
      const typ& key = *t.key;
      const typ& elem = *t.elem;
      // The loop variables are copies of the key and the element, which a guard forbids. A pointer
      // to a guard may be copied, so a map to *G passes where a map to G is refused.
      if ((isGuard(key) && !key.ptr) || (isGuard(elem) && !elem.ptr)) {
        error(s->Pos, "la garde ne se copie pas");
      } else {
        if (!s->Index.empty()) bindLoop(s->Index, s->Pos, key);
        if (bindLoop(s->Name, s->Pos, elem)) {
          // The key type is recorded even when the loop names no index.
          s->Key = astAgain(s->Key, key, s->Pos);
          s->Elem = astAgain(s->Elem, elem, s->Pos);
          carry(s->Name, v, elem);
          bindLoopElem(s->Name, s->Seq, elem);
          elemStorage(elem);
        }
      }
    } else if (t.elem) {
      const typ& elem = *t.elem;
      if (isGuard(elem) && !elem.ptr) {
        error(s->Pos, "la garde ne se copie pas");
      } else {
        if (!s->Index.empty()) bindLoop(s->Index, s->Pos, named("int"));
        if (bindLoop(s->Name, s->Pos, elem)) {
          s->Elem = astAgain(s->Elem, elem, s->Pos);
          carry(s->Name, v, elem);
          bindLoopElem(s->Name, s->Seq, elem);
          elemStorage(elem);
        }
      }
    } else {
      error(s->Pos, "in attend une tranche");
    }
  }
  inLoop([&] {
    // The body's flag is dropped, because the sequence may be empty and the body may never run.
    auto [body, term] = stmts(s->Body);
    s->Body = std::move(body);
  });
  popDepth(false);
}

bool checker::selectStmt(SelectStmt* s) {
  // A select that fails leaves the body before any arm runs.
  if (s->Or) noteExit();
  if (s->Or) {
    // The failure needs a way out of the function: either its Err flag or a result whose type is
    // error.
    bool fnErr = curFn && (curFn->Err || (curFn->Result && isError(typOf(curFn->Result))));
    if (!fnErr) error(s->Pos, "or return : la fonction ne rend pas error");
  } else {
    error(s->Pos, "erreur ignorée");
  }
  bool all = true;
  // The loop does not stop at the first arm that falls through, so the errors of the later arms
  // are still reported.
  for (SelectArm* arm : s->Arms)
    if (!selectArm(arm)) all = false;
  return s->Or && all;
}

bool checker::selectArm(SelectArm* arm) {
  bool term = false;
  inLoop(
      [&] {
        // The level is opened before the received variable is bound, which keeps that variable
        // local to its arm.
        blockDepth++;
        // The arm's channel operation is checked as the method call it stands for.
        MethCall* mc = pool->make<MethCall>();
        mc->X = arm->Chan;
        mc->Pos = arm->Pos;
        if (arm->Send) {
          mc->Name = "send";
          if (arm->Val) mc->Args.push_back(arm->Val);
          meth(mc, false);
          // The value as converted to the element type is the one the arm sends.
          if (arm->Val && !mc->Args.empty()) arm->Val = mc->Args[0];
        } else {
          mc->Name = "receive";
          val v = meth(mc, false);
          if (v.ok) {
            if (!visible(arm->Var)) forgetLocal(arm->Var);
            arm->Elem = astAgain(arm->Elem, v.t, arm->Pos);
            bindLoop(arm->Var, arm->Pos, v.t);
          }
        }
        auto [body, t] = stmts(arm->Body);
        arm->Body = std::move(body);
        term = t;
        popDepth(false);
      },
      false);
  return term;
}

}  // namespace kiv::kv
