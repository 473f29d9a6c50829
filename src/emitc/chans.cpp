// Channel operations: creation, send and receive on channels and ports, the loop over a
// channel, select, and the deferred channel operations.
#include "emitc/emitter.h"

namespace kiv::emitc {

namespace {

// A port is held as the channel pointer itself, which is 0 while unlinked; a channel is reached
// through a slot, a kiv_chan **, that has to be loaded first.
bool portKind(const std::string& typeName) { return typeName == "entree" || typeName == "sortie"; }

}  // namespace

// The pointer is read once into a temporary, so the code that follows keeps to the same channel
// even if the slot is assigned meanwhile.
std::string emitter::loadChan(const std::string& slot) {
  std::string t = fresh();
  preExec("    kiv_chan *" + t + " = *(" + slot + ");\n");
  return t;
}

// An absent element type counts as int.
const kv::Type* emitter::elemOrInt(const kv::Type* t) {
  if (t) return t;
  kv::Type i;
  i.Name = "int";
  return mkType(i);
}

void emitter::ensureErrPair(const kv::Type* t) { declarePair(u.help, elemOrInt(t)); }

// Here s is the status of a send. Nonzero means the value was not taken, so the sender still owns
// it and releases it; on 0 it has gone to the channel and the local is zeroed, so that it no
// longer refers to it. Empty for a type that needs no drop.
std::string emitter::dropIfClosed(const std::string& s, const std::string& v, const std::string& ct,
                                  const kv::Type* t) {
  if (!isGuardType(t)) return "";
  if (ct == "kiv_chan *")
    return "    if (" + s + ") { kiv_chan_close(" + v + "); kiv_chan_free(&(" + v + ")); } else { " + v +
           " = 0; }\n";
  return "    if (" + s + ") { " + dropSym(t->Name) + "(&" + v + "); } else { " + v + " = (" + ct +
         "){0}; }\n";
}

// The value to send as a plain identifier; a droppable one is moved out of its place first.
std::string emitter::sendValue(kv::Expr* a) {
  Low l = expr(a, false);
  std::string ct = ctypeOf(a);
  std::string v = l.text;
  if (!l.settled) v = force(ct, v);
  if (isGuardType(kivType(a))) v = steal(v, ct);
  // A settled text need not be an identifier: externCall returns a settled (kiv_slice){...}
  // literal. Callers write & before the name and repeat it in the release code.
  if (!bareIdent(v)) v = force(ct, v);
  return v;
}

// The count is fixed before the channel is opened, and the new pointer is forced into a temporary
// so that kiv_chan_open runs once however often the result is used. Without an element type the
// size is that of intptr_t and the drop is 0.
Low emitter::chanOpen(kv::ChanOpen* c) {
  Low n = expr(c->N, false);
  std::string count = force("intptr_t", n.text);
  std::string et = c->Elem ? ctype(c->Elem) : "intptr_t";
  std::string drop = c->Elem ? chanDrop(c->Elem) : "0";
  std::string t = force("kiv_chan *", "kiv_chan_open(" + atLit(c->Pos) + ", " + count +
                                          ", (intptr_t)sizeof(" + et + "), " + drop + ")");
  return {t, true};
}

Low emitter::chanCall(kv::MethCall* mc) {
  Low r = expr(mc->Recv, false);
  bool port = portKind(mc->TypeName);
  std::string ch;
  if (!port) {
    std::string slot = r.settled ? r.text : force("kiv_chan **", r.text);
    ch = loadChan(slot);
  } else {
    ch = r.settled && bareIdent(r.text) ? r.text : force("kiv_chan *", r.text);
  }
  if (mc->Name == "send") return {chanSend(mc, ch, port), true};
  return {chanRecv(mc, ch, port), true};
}

// Returns the name of the error slice: empty after a successful send, kiv_ferme when the status is
// nonzero, kiv_pas_relie on an unlinked port.
std::string emitter::chanSend(kv::MethCall* mc, const std::string& ch, bool port) {
  kv::Expr* a = mc->Args[0];
  std::string ct = ctypeOf(a);
  const kv::Type* vt = kivType(a);
  std::string v = sendValue(a);
  std::string s = fresh(), e = fresh();
  std::string at = atLit(mc->Pos);
  std::string dc = dropIfClosed(s, v, ct, vt);
  if (!port) {
    preExec("    int " + s + " = kiv_chan_send_at(" + at + ", " + ch + ", &" + v + ");\n");
    preExec(dc);
    preExec("    kiv_slice " + e + " = " + s + " ? kiv_ferme : (kiv_slice){0, 0};\n");
    return e;
  }
  // Both are declared ahead of the branches, as e is still read after them.
  preExec("    int " + s + ";\n");
  preExec("    kiv_slice " + e + ";\n");
  preExec("    if (" + ch + " == 0) {\n");
  // No send runs here, but the release text shared with the other branch tests the status; 1 makes
  // it release the unsent value.
  preExec("        " + s + " = 1;\n");
  preExec("        " + e + " = kiv_pas_relie;\n");
  preExec(dc);
  preExec("    } else {\n");
  preExec("        " + s + " = kiv_chan_send_at(" + at + ", " + ch + ", &" + v + ");\n");
  preExec(dc);
  preExec("        " + e + " = " + s + " ? kiv_ferme : (kiv_slice){0, 0};\n");
  preExec("    }\n");
  return e;
}

std::string emitter::chanRecv(kv::MethCall* mc, const std::string& ch, bool port) {
  const kv::Type* T = mc->Type;
  std::string ct = T ? ctype(T) : "intptr_t";
  std::string x = fresh();
  // Zeroed first, since on an unlinked port no receive writes to it and the pair still copies it.
  preExec("    " + ct + " " + x + " = " + zeroC(T) + ";\n");
  std::string s = fresh();
  ensureErrPair(T);
  std::string P = pairName(elemOrInt(T));
  std::string r = fresh();
  std::string at = atLit(mc->Pos);
  if (!port) {
    preExec("    int " + s + " = kiv_chan_recv_at(" + at + ", " + ch + ", &" + x + ");\n");
    preExec("    " + P + " " + r + " = (" + P + "){" + x + ", " + s + " ? kiv_ferme : (kiv_slice){0, 0}};\n");
  } else {
    preExec("    int " + s + ";\n");
    preExec("    if (" + ch + " == 0) {\n");
    preExec("        " + s + " = 1;\n");
    preExec("    } else {\n");
    preExec("        " + s + " = kiv_chan_recv_at(" + at + ", " + ch + ", &" + x + ");\n");
    preExec("    }\n");
    // The status is nonzero for a closed channel and for an unlinked port alike, so the pointer is
    // tested again to choose the error.
    preExec("    " + P + " " + r + " = (" + P + "){" + x + ", " + s + " ? (" + ch +
            " == 0 ? kiv_pas_relie : kiv_ferme) : (kiv_slice){0, 0}};\n");
  }
  // The pair is registered as the owner, not x, though both hold the value: registering both would
  // release it twice.
  if (isGuardType(T)) noteDropOwned(r, T, true);
  return r;
}

void emitter::forChan(kv::ForIn* f) {
  Low seq = expr(f->Seq, true);
  std::string ch = seq.text;
  if (!seq.settled || !bareIdent(ch)) ch = force(ctypeOf(f->Seq), ch);
  const kv::Type* st = kivType(f->Seq);
  if (st && st->Ptr) ch = loadChan(ch);
  // Pending statements must be written before the loop opens, or the sequence would be evaluated
  // again on each turn.
  flush();
  const kv::Type* E = f->Elem;
  std::string ct = E ? ctype(E) : "intptr_t";
  b += "    for (;;) {\n";
  b += "    " + ct + " v_" + f->Name + " = " + zeroC(E) + ";\n";
  std::string t = fresh();
  b += "    int " + t + " = kiv_chan_recv_at(" + atLit(f->Pos) + ", " + ch + ", &v_" + f->Name + ");\n";
  // The exit stands before the frame's release code, so a failed receive leaves without running
  // it.
  b += "    if (" + t + ") break;\n";
  // The frame is opened and written out within the loop body, so a received value that needs a
  // drop is released at the end of its own turn.
  pushFrame("", false);
  if (isGuardType(E)) noteDrop(f->Name, E->Name);
  block(f->Body);
  writeFrame(blocks.size() - 1);
  popFrame();
  b += "    }\n";
}

// An arm on an unlinked port is never ready and counts as closed; a select whose arms are all
// closed or unlinked fails with "pas relié" when one of them is unlinked.
void emitter::selectStmt(kv::SelectStmt* s) {
  // The braces give each select its own scope, which lets nested ones reuse the fixed names qserr
  // and qsel.
  b += "    {\n";
  size_t n = s->Arms.size();
  std::vector<std::string> chs(n), vals(n), sts(n);
  std::vector<bool> ports(n);
  // The channel operands are evaluated once, in arm order, before polling starts; the loop below
  // uses only the saved pointers.
  for (size_t i = 0; i < n; i++) {
    kv::SelectArm* arm = s->Arms[i];
    Low c = expr(arm->Chan, false);
    std::string ct = ctypeOf(arm->Chan);
    ports[i] = isPortType(kivType(arm->Chan));
    if (ct == "kiv_chan **") {
      std::string slot = bareIdent(c.text) ? c.text : force(ct, c.text);
      chs[i] = loadChan(slot);
    } else {
      chs[i] = c.settled && bareIdent(c.text) ? c.text : force(ct, c.text);
    }
    flush();
  }
  for (size_t i = 0; i < n; i++) {
    kv::SelectArm* arm = s->Arms[i];
    if (arm->Send) continue;
    // A receive arm polls into its own value and status: 0 means received, 2 closed or unlinked,
    // and the initial 1 neither. The value of a send arm is not computed until that arm is chosen.
    vals[i] = fresh();
    b += "    " + (arm->Elem ? ctype(arm->Elem) : std::string("intptr_t")) + " " + vals[i] + " = " +
         zeroC(arm->Elem) + ";\n";
    sts[i] = fresh();
    b += "    int " + sts[i] + " = 1;\n";
  }
  b += "    kiv_slice qserr = (kiv_slice){0, 0};\n";
  b += "    int qsel = -1;\n";
  b += "    for (;;) {\n";
  // Arms are tried in source order and the first ready one breaks out: if arms 0 and 1 are both
  // ready, qsel becomes 0.
  for (size_t i = 0; i < n; i++) {
    std::string k = std::to_string(i);
    std::string linked = ports[i] ? chs[i] + " != 0 && " : "";
    if (s->Arms[i]->Send) {
      b += "        if (" + linked + "kiv_chan_ready_send(" + chs[i] + ")) { qsel = " + k + "; break; }\n";
    } else {
      if (ports[i])
        b += "        " + sts[i] + " = " + chs[i] + " == 0 ? 2 : kiv_chan_try_recv(" + chs[i] + ", &" +
             vals[i] + ");\n";
      else
        b += "        " + sts[i] + " = kiv_chan_try_recv(" + chs[i] + ", &" + vals[i] + ");\n";
      b += "        if (" + sts[i] + " == 0) { qsel = " + k + "; break; }\n";
    }
  }
  std::string c = fresh();
  // Starts true and is narrowed by each arm, so one open arm keeps the select going. With no arms
  // at all it stays 1 and the select ends at once with kiv_ferme.
  b += "        int " + c + " = 1;\n";
  std::string unlinked;
  for (size_t i = 0; i < n; i++) {
    if (s->Arms[i]->Send) {
      std::string closed = "kiv_chan_closed(" + chs[i] + ")";
      if (ports[i]) closed = "(" + chs[i] + " == 0 || " + closed + ")";
      b += "        " + c + " = " + c + " && " + closed + ";\n";
    } else {
      b += "        " + c + " = " + c + " && (" + sts[i] + " == 2);\n";
    }
    if (ports[i]) unlinked += (unlinked.empty() ? "" : " || ") + chs[i] + " == 0";
  }
  if (unlinked.empty())
    b += "        if (" + c + ") { qserr = kiv_ferme; break; }\n";
  else
    b += "        if (" + c + ") { qserr = (" + unlinked + ") ? kiv_pas_relie : kiv_ferme; break; }\n";
  // While it sleeps, the select's arms wait on their unbuffered channels, so that two selects
  // can meet; a partner's claim picks the arm (a received value is then already in place).
  std::string sel = fresh();
  std::vector<std::string> waits(n);
  b += "        kiv_sel " + sel + " = {0};\n";
  for (size_t i = 0; i < n; i++) {
    waits[i] = fresh();
    b += "        kiv_wait " + waits[i] + ";\n";
    // Cleared because the withdrawal below covers every arm, including one on an unlinked port
    // that was never offered and whose other fields were never set.
    b += "        " + waits[i] + ".sel = 0;\n";
    std::string offer = "kiv_sel_offer(&" + sel + ", &" + waits[i] + ", " + chs[i] + ", " +
                        std::to_string(i) + ", " + (s->Arms[i]->Send ? "1, 0" : "0, &" + vals[i]) + ");";
    b += "        " + (ports[i] ? "if (" + chs[i] + " != 0) " : std::string()) + offer + "\n";
  }
  b += "        kiv_chan_stall();\n";
  // The wait records are locals of this turn of the loop, so each is withdrawn before the turn
  // ends and its storage goes out of scope.
  for (size_t i = 0; i < n; i++) b += "        kiv_sel_withdraw(&" + waits[i] + ", " + chs[i] + ");\n";
  b += "        qsel = kiv_sel_chosen(&" + sel + ");\n";
  // Without a claim qsel is negative, and the next turn polls all arms again.
  b += "        if (qsel >= 0) break;\n";
  b += "    }\n";
  for (size_t i = 0; i < n; i++) {
    kv::SelectArm* arm = s->Arms[i];
    // When every arm was closed qsel is still -1, so none of these branches runs and control goes
    // on to the check of qserr.
    b += std::string(i == 0 ? "    if" : "    else if") + " (qsel == " + std::to_string(i) + ") {\n";
    // The arm's frame is open while its value is lowered, so a call result it registers is
    // released inside the arm, where its C variable is in scope.
    pushFrame("", false);
    if (arm->Send) {
      kv::Expr* v = arm->Val;
      std::string ct = ctypeOf(v);
      std::string x = sendValue(v);
      flush();
      std::string st = fresh();
      b += "    int " + st + " = kiv_chan_send_at(" + atLit(arm->Pos) + ", " + chs[i] + ", &" + x + ");\n";
      std::string drop = dropIfClosed(st, x, ct, kivType(v));
      // Only a value that needs releasing reads the send's answer.
      b += drop.empty() ? "    (void)" + st + ";\n" : drop;
    } else {
      // The value passes to the arm's named variable, and only that one is registered for release;
      // the polling temporary never is.
      b += "    " + (arm->Elem ? ctype(arm->Elem) : std::string("intptr_t")) + " v_" + arm->Var + " = " +
           vals[i] + ";\n";
      if (isGuardType(arm->Elem)) noteDrop(arm->Var, arm->Elem->Name);
    }
    block(arm->Body);
    writeFrame(blocks.size() - 1);
    popFrame();
    b += "    }\n";
  }
  // Only with Or does the error leave the function, after the frame code has been written;
  // otherwise a select whose arms are all closed simply ends.
  if (s->Or) {
    b += "    if ((qserr.n != 0)) {\n";
    b += frameSrc();
    b += "    return " + failReturn("qserr") + ";\n";
    b += "    }\n";
  }
  b += "    }\n";
}

// Splits a deferred operation in two: the channel and any value to send are evaluated now into
// temporaries, while the returned C text performs the operation when it is run. Its status is
// never reported, only used to decide on a release.
std::string emitter::captureChan(kv::MethCall* mc) {
  bool port = portKind(mc->TypeName);
  Low r = expr(mc->Recv, false);
  std::string ch = port ? force("kiv_chan *", r.text) : loadChan(force("kiv_chan **", r.text));
  std::string at = atLit(mc->Pos);
  if (mc->Name == "receive") {
    const kv::Type* T = mc->Type;
    std::string ct = T ? ctype(T) : "intptr_t";
    std::string x = fresh(), s = fresh();
    std::string drop;
    // Nobody takes the value of a deferred receive, so the text releases it straight after
    // receiving.
    if (isGuardType(T)) {
      if (ct == "kiv_chan *")
        drop = "kiv_chan_close(" + x + "); kiv_chan_free(&(" + x + ")); ";
      else
        drop = dropSym(T->Name) + "(&" + x + "); ";
    }
    std::string recv = "int " + s + " = kiv_chan_recv_at(" + at + ", " + ch + ", &" + x + "); ";
    if (!port)
      return "    { " + ct + " " + x + " = " + zeroC(T) + "; " + recv + drop + "(void)" + s + "; }\n";
    // On an unlinked port the receive is skipped altogether.
    return "    { " + ct + " " + x + " = " + zeroC(T) + "; if (" + ch + " == 0) { (void)" + x +
           "; } else { " + recv + drop + "(void)" + s + "; } }\n";
  }
  kv::Expr* a = mc->Args[0];
  std::string ct = ctypeOf(a);
  const kv::Type* vt = kivType(a);
  Low l = expr(a, false);
  std::string v;
  if (isGuardType(vt)) {
    v = bareIdent(l.text) ? l.text : force(ct, l.text);
    // Moved out now, so that the former owner finds only a zero value if it is released before the
    // deferred send runs.
    v = steal(v, ct);
  } else {
    // A plain value is copied now, so later assignments to the variable do not change what is
    // sent.
    v = force(ct, l.text);
  }
  std::string s = fresh();
  std::string drop, after;
  if (isGuardType(vt)) {
    if (ct == "kiv_chan *") {
      // Two release texts are needed: drop is unconditional, for an unlinked port where no send
      // happens, while after depends on the status of the send.
      drop = "kiv_chan_close(" + v + "); kiv_chan_free(&(" + v + ")); ";
      after = "if (" + s + ") { kiv_chan_close(" + v + "); kiv_chan_free(&(" + v + ")); } else { " + v +
              " = 0; } ";
    } else {
      drop = dropSym(vt->Name) + "(&" + v + "); ";
      after =
          "if (" + s + ") { " + dropSym(vt->Name) + "(&" + v + "); } else { " + v + " = (" + ct + "){0}; } ";
    }
  } else {
    after = "(void)" + s + "; ";
  }
  std::string send = "int " + s + " = kiv_chan_send_at(" + at + ", " + ch + ", &" + v + "); ";
  if (!port) return "    { " + send + after + "}\n";
  return "    { if (" + ch + " == 0) { " + drop + "} else { " + send + after + "} }\n";
}

}  // namespace kiv::emitc
