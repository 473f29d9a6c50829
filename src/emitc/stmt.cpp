// Statement lowering: declarations, assignments, branches, loops, arena blocks, expressions.
#include "emitc/emitter.h"

namespace kiv::emitc {

// Turns statements into C text appended to b. Lowering an expression may leave preparatory lines
// in pre, and flush moves them to b ahead of the statement that needs them. The bodies of
// branches, loops and arena blocks are lowered between pushFrame and popFrame, with writeFrame
// just before the pop, so that a frame's exit code is written while the frame still exists.
void emitter::flush() {
  b += pre;
  pre.clear();
}

void emitter::block(const std::vector<kv::Stmt*>& list) {
  for (kv::Stmt* s : list) stmt(s);
}

namespace {

// Accepts chan with exactly one type argument and no element or key type; such a loop goes to
// forChan instead of forIn.
bool chanSeq(const kv::Type* t) {
  return t && t->Name == "chan" && !t->Elem && !t->Key && t->Args.size() == 1;
}

}  // namespace

void emitter::stmt(kv::Stmt* s) {
  // Lines left in pre are discarded here, so a caller must flush before it lowers a nested
  // statement.
  pre.clear();
  if (!s) return;
  switch (s->K) {
    case kv::StmtKind::Let: {
      kv::Let* l = s->as<kv::Let>();
      line(l->Pos);
      Low v = expr(l->X, true);
      std::string ct = ctype(l->Type);
      bool owned = isGuardType(l->Type);
      // The guard is moved out of its source, leaving the new variable as its one owner. A zero
      // value has no source to empty.
      if (owned && !kv::is<kv::Zero>(l->X)) {
        if (!v.settled) v.text = spill(ct, v.text);
        v.text = steal(v.text, ct);
      }
      flush();
      b += "    " + ct + " v_" + l->Name + " = " + v.text + ";\n";
      // Registered after the initialiser is lowered: the exit code of an or return inside it must
      // not name a variable that C has not declared yet.
      if (owned) noteDrop(l->Name, l->Type->Name);
      return;
    }
    case kv::StmtKind::Assign: {
      kv::Assign* a = s->as<kv::Assign>();
      line(a->Pos);
      Low t = expr(a->Target, true);
      // x op= e: the operator's left operand is the target node itself, lowered once.
      kv::Binary* op = kv::as<kv::Binary>(a->X);
      // In a[f()] += 1 the index temporary made for the target serves both the read and the write,
      // so f runs once.
      if (op && op->L == a->Target) {
        reuseNode = a->Target;
        reuseLow = t;
      }
      Low v = expr(a->X, true);
      // Cleared at once, so that no later lowering picks up this text.
      reuseNode = nullptr;
      const kv::Type* tt = kivType(a->Target);
      if (isGuardType(kivType(a->X)) && !isPortType(tt)) v.text = steal(v.text, ctypeOf(a->X));
      flush();
      // The old value is released before the store overwrites its handle, and after flush, so that
      // the lines preparing the new value come first.
      if (kv::chanValue(tt)) {
        b += "    kiv_chan_close(" + t.text + ");\n";
        b += "    kiv_chan_free(&(" + t.text + "));\n";
      } else {
        std::string g = guardName(a->Target);
        if (!g.empty()) b += "    " + dropSym(g) + "(&(" + t.text + "));\n";
      }
      b += "    " + t.text + " = " + v.text + ";\n";
      return;
    }
    case kv::StmtKind::Return: {
      kv::Return* r = s->as<kv::Return>();
      line(r->Pos);
      emitReturn(r);
      return;
    }
    case kv::StmtKind::IfStmt: {
      kv::IfStmt* is = s->as<kv::IfStmt>();
      line(is->Pos);
      Low c = expr(is->Cond, true);
      // The condition's temporaries are computed before the if, outside both branches.
      flush();
      b += "    if (" + c.text + ") {\n";
      pushFrame("", true);
      block(is->Then);
      writeFrame(blocks.size() - 1);
      popFrame();
      if (!is->Else.empty()) {
        b += "    } else {\n";
        pushFrame("", true);
        block(is->Else);
        writeFrame(blocks.size() - 1);
        popFrame();
      }
      b += "    }\n";
      return;
    }
    case kv::StmtKind::ForStmt: {
      kv::ForStmt* f = s->as<kv::ForStmt>();
      line(f->Pos);
      // The condition runs inside the loop at every test: what it owns (a guard or channel
      // returned by a call) lives in the loop's C scope and is released once its value is taken.
      pushFrame("", false);
      Low c = expr(f->Cond, true);
      std::string cond;
      // Taken out of pre rather than flushed, so that these lines land inside the loop and run
      // again at each test.
      cond.swap(pre);
      b += "    while (1) {\n";
      b += cond;
      const blockFrame& cf = blocks.back();
      if (cf.stmts.empty() && cf.chans.empty()) {
        b += "    if (!(" + c.text + ")) break;\n";
      } else {
        // The result is copied before the cleanup, as its text may read what the cleanup releases.
        // The break comes after the cleanup, so the last, false test releases its values too.
        std::string t = fresh();
        b += "    intptr_t " + t + " = " + c.text + ";\n";
        writeFrame(blocks.size() - 1);
        b += "    if (!(" + t + ")) break;\n";
      }
      popFrame();
      // The body has its own frame, written before the closing brace: calls deferred in the body
      // run at the end of each pass, not after the loop.
      pushFrame("", false);
      block(f->Body);
      writeFrame(blocks.size() - 1);
      popFrame();
      b += "    }\n";
      return;
    }
    case kv::StmtKind::ForIn: {
      kv::ForIn* f = s->as<kv::ForIn>();
      line(f->Pos);
      if (chanSeq(kivType(f->Seq))) {
        forChan(f);
        return;
      }
      forIn(f);
      return;
    }
    case kv::StmtKind::ArenaStmt: arenaStmt(s->as<kv::ArenaStmt>()); return;
    case kv::StmtKind::ThreadStmt: {
      kv::ThreadStmt* t = s->as<kv::ThreadStmt>();
      line(t->Pos);
      threadStmt(t);
      return;
    }
    case kv::StmtKind::DeferStmt: deferStmt(s->as<kv::DeferStmt>()); return;
    case kv::StmtKind::ExprStmt: {
      kv::ExprStmt* e = s->as<kv::ExprStmt>();
      line(e->Pos);
      Low v = expr(e->X, true);
      flush();
      b += "    (void)(" + v.text + ");\n";
      return;
    }
    case kv::StmtKind::SelectStmt: {
      kv::SelectStmt* sel = s->as<kv::SelectStmt>();
      line(sel->Pos);
      selectStmt(sel);
      return;
    }
  }
}

void emitter::forIn(kv::ForIn* f) {
  Low seq = expr(f->Seq, true);
  flush();
  // The loop walks a copy of the slice header, so its length is fixed on entry even if the body
  // assigns to the variable. The counter adds i to the temporary's name, as in qtmp4i, which fresh
  // cannot produce because its names end in a digit.
  std::string s = fresh();
  std::string i = s + "i";
  b += "    kiv_slice " + s + " = " + seq.text + ";\n";
  b += "    for (intptr_t " + i + " = 0; " + i + " < " + s + ".n; " + i + "++) {\n";
  // With a key type the storage is an array of pairs, read through .k and .v; otherwise the
  // elements lie side by side.
  if (f->Key) {
    std::string p = ensurePair(f->Key, f->Elem).P;
    if (!f->Index.empty())
      b += "    " + ctype(f->Key) + " v_" + f->Index + " = ((" + p + " *)" + s + ".p)[" + i + "].k;\n";
    b += "    " + ctype(f->Elem) + " v_" + f->Name + " = ((" + p + " *)" + s + ".p)[" + i + "].v;\n";
  } else {
    std::string et = ctype(f->Elem);
    if (!f->Index.empty()) b += "    intptr_t v_" + f->Index + " = " + i + ";\n";
    b += "    " + et + " v_" + f->Name + " = ((" + et + " *)" + s + ".p)[" + i + "];\n";
  }
  pushFrame("", false);
  block(f->Body);
  writeFrame(blocks.size() - 1);
  popFrame();
  b += "    }\n";
}

void emitter::arenaStmt(kv::ArenaStmt* s) {
  line(s->Pos);
  b += "    {\n";
  std::string arena;
  // The thread arena is only borrowed, so the frame gets an empty name; emitGo frees that arena at
  // the end of a task. A local arena passes its name to the frame.
  if (s->Thread) {
    b += "    kiv_arena *v_" + s->Name + " = &kiv_thread_arena;\n";
  } else {
    std::string a = fresh();
    b += "    kiv_arena " + a + " = {0};\n";
    b += "    kiv_arena *v_" + s->Name + " = &" + a + ";\n";
    arena = "v_" + s->Name;
  }
  pushFrame(arena, true);
  block(s->Body);
  writeFrame(blocks.size() - 1);
  popFrame();
  b += "    }\n";
}

}  // namespace kiv::emitc
