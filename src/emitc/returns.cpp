// Returns, the or return suffix, defer and its captured calls, and the built-in error.
#include "emitc/emitter.h"

namespace kiv::emitc {

// Writes the C for leaving a function: returns, early returns on an error, and the deferred calls
// that run on the way out. capture prepares a deferred call where the defer stands, and deferStmt
// stores the resulting text in the innermost frame; emitReturn and orReturn put the frames' exit
// code ahead of their C return. Lowering an operand may leave lines in pre, so these have to reach
// b before the exit code does.
std::string emitter::failReturn(const std::string& e) {
  if (curErr) return "(" + pairName(curResult) + "){" + zeroC(curResult) + ", " + e + "}";
  return e;
}

bool emitter::errorValue(const kv::Expr* e) { return isPlain(kivType(e), "error"); }

namespace {

// True for a call that yields a value together with an error, so its C result already has the
// shape of the pair.
bool forwardPair(const kv::Expr* e) {
  if (const kv::Call* c = kv::as<kv::Call>(e)) return c->Err;
  if (const kv::MethCall* m = kv::as<kv::MethCall>(e)) return m->Err;
  return false;
}

}  // namespace

// The returned value is fixed in a temporary before any exit code runs, so no deferred call
// can change it.
void emitter::emitReturn(kv::Return* r) {
  if (!r->X) {
    writeAllFrames();
    b += "    return;\n";
    return;
  }
  if (curErr) {
    std::string p = pairName(curResult);
    // The pair of such a call is handed on whole, without testing its error. A guard result goes
    // through steal, since it changes owner.
    if (forwardPair(r->X)) {
      Low v = expr(r->X, true);
      flush();
      std::string t = isGuardType(curResult) ? steal(v.text, p) : spill(p, v.text);
      flush();
      writeAllFrames();
      b += "    return " + t + ";\n";
      return;
    }
    // Returning an error: zeroC fills the value half of the pair, and the error text is fixed in a
    // kiv_slice before the exit code.
    if (errorValue(r->X)) {
      Low v = expr(r->X, true);
      flush();
      std::string t = spill("kiv_slice", v.text);
      flush();
      writeAllFrames();
      b += "    return (" + p + "){" + zeroC(curResult) + ", " + t + "};\n";
      return;
    }
  }
  Low v = expr(r->X, true);
  std::string ct = ctypeOf(r->X);
  // The move comes before the exit code, so the returned guard has already left its place when the
  // frames are written.
  if (isGuardType(kivType(r->X))) v.text = steal(v.text, ct);
  flush();
  std::string t = spill(ct, v.text);
  flush();
  writeAllFrames();
  // Success is an error slice of length 0, which is what the .n != 0 test in orReturn relies on.
  if (curErr)
    b += "    return (" + pairName(curResult) + "){" + t + ", (kiv_slice){0, 0}};\n";
  else
    b += "    return " + t + ";\n";
}

// Keeps the operand in a temporary, so the call runs once and both the test and the result read
// that copy. All of it goes to pre, because the check must run before the statement that contains
// the expression. If the operand is not a pair call, the temporary itself is the error.
Low emitter::orReturn(kv::OrReturn* o) {
  Low x = expr(o->X, false);
  bool pairCall = forwardPair(o->X);
  std::string p = "kiv_slice";
  if (const kv::Call* c = kv::as<kv::Call>(o->X))
    p = c->Err ? pairName(c->Type) : (c->Type ? ctype(c->Type) : "kiv_slice");
  else if (const kv::MethCall* m = kv::as<kv::MethCall>(o->X))
    p = m->Err ? pairName(m->Type) : (m->Type ? ctype(m->Type) : "kiv_slice");
  std::string t = fresh();
  preExec("    " + p + " " + t + " = " + x.text + ";\n");
  // The pair was copied bit for bit, so the source is zeroed to leave one owner, and that owner is
  // registered for its drop. x.text has to be an assignable place here.
  if (pairCall && isGuardType(o->Type)) {
    preExec("    " + x.text + " = (" + p + "){0};\n");
    noteDropOwned(t, o->Type, true);
  }
  std::string e = pairCall ? t + ".err" : t;
  // The exit code stands inside the if and runs on the failing path alone; the frames stay open
  // for the code that follows.
  preExec("    if ((" + e + ".n != 0)) {\n");
  pre += frameSrc();
  pre += "    return " + failReturn(e) + ";\n";
  pre += "    }\n";
  if (o->Type) return {pairCall ? t + ".v" : t, true};
  return {"(intptr_t)0", true};
}

void emitter::deferStmt(kv::DeferStmt* d) {
  line(d->Pos);
  // Lines that capture leaves in pre are flushed here, at the defer itself, while the returned
  // text waits in the frame.
  std::string text = capture(d->Call);
  flush();
  if (!blocks.empty()) blocks.back().stmts.push_back(text);
}

std::string emitter::capture(kv::Expr* call) {
  if (kv::Call* c = kv::as<kv::Call>(call)) {
    if (builtin(c, "len") || builtin(c, "error")) return "    (void)(" + expr(c, false).text + ");\n";
    kv::Fn* fn = findFunc(c->Pkg, c->Name);
    if (fn && fn->Extern) return captureExtern(fn, c->Args);
    return captureInvoke(funcSymbol(c->Pkg, c->Name), nullptr, false, c->Args);
  }
  if (kv::MethCall* mc = kv::as<kv::MethCall>(call)) {
    if (!mc->Pkg.empty() && mc->TypeName.empty()) {
      // A function known under the same key takes precedence over the extern.
      auto ext = u.pkgExterns.find(pkey(mc->Pkg.str(), mc->Name.str()));
      if (ext != u.pkgExterns.end() && !u.funcs.count(pkey(mc->Pkg.str(), mc->Name.str())))
        return captureExtern(ext->second, mc->Args);
      return captureInvoke(pkgFuncSymbol(mc->Pkg, mc->Name), nullptr, false, mc->Args);
    }
    if (mc->TypeName == "chan" || mc->TypeName == "entree" || mc->TypeName == "sortie")
      return captureChan(mc);
    if (mc->TypeName == "arena" || mc->Guard) return "    (void)(" + arenaCall(mc).text + ");\n";
    if (!mc->Iface.empty()) return captureIface(mc);
    const kv::Fn* fn = findMeth(mc->Pkg, mc->TypeName, mc->Name);
    // By value unless the method is found and declares a pointer receiver.
    bool byValue = !(fn && fn->Recv && fn->Recv->Type && fn->Recv->Type->Ptr);
    return captureInvoke(methodCallSym(mc->Pkg, mc->TypeName, mc->Name), mc->Recv ? mc->Recv : mc->X, byValue,
                         mc->Args);
  }
  return "    (void)(" + expr(call, false).text + ");\n";
}

std::string emitter::captureInvoke(const std::string& sym, kv::Expr* recv, bool byValue,
                                   const std::vector<kv::Expr*>& args) {
  std::vector<std::string> parts;
  if (recv) {
    Low r = expr(recv, false);
    std::string ct = ctypeOf(recv);
    // A guard passed by value belongs to the deferred call from now on, so it is moved out at the
    // defer. An unsettled text first gets a temporary to be moved from.
    if (byValue && isGuardType(kivType(recv))) {
      if (!r.settled) r.text = spill(ct, r.text);
      parts.push_back(steal(r.text, ct));
    } else {
      parts.push_back(force(ct, r.text));
    }
  }
  for (kv::Expr* a : args) parts.push_back(captureArg(a));
  std::string out = "    (void)(" + sym + "(";
  for (size_t i = 0; i < parts.size(); i++) out += (i ? ", " : "") + parts[i];
  return out + "));\n";
}

std::string emitter::captureArg(kv::Expr* a) {
  Low l = expr(a, false);
  std::string ct = ctypeOf(a);
  // Guards are moved and other values copied, so assigning to the variable after the defer does
  // not change the argument.
  if (isGuardType(kivType(a))) {
    if (!l.settled) l.text = spill(ct, l.text);
    return steal(l.text, ct);
  }
  return force(ct, l.text);
}

std::string emitter::captureIface(kv::MethCall* mc) {
  Low r = expr(mc->Recv ? mc->Recv : mc->X, false);
  // The interface value is copied at the defer, but the test for an empty one is part of the
  // deferred text: the fault is raised when the call runs, not where it was deferred.
  std::string t = fresh();
  preExec("    kiv_iface " + t + " = " + r.text + ";\n");
  std::vector<std::string> parts{t + ".p"};
  for (kv::Expr* a : mc->Args) parts.push_back(captureArg(a));
  std::string out = "    if (" + t + ".p == 0 || " + t + ".vt == 0) kiv_fault(" + atLit(mc->Pos) + ", " +
                    faultQuote("interface vide") + ");\n";
  out += "    (void)(((" + ifaceTypeName(mc->Iface) + " *)" + t + ".vt)->m_" + mc->Name + "(";
  for (size_t i = 0; i < parts.size(); i++) out += (i ? ", " : "") + parts[i];
  return out + "));\n";
}

std::string emitter::captureExtern(const kv::Fn* fn, const std::vector<kv::Expr*>& args) {
  std::vector<std::string> parts;
  for (size_t i = 0; i < args.size(); i++) {
    Low l = expr(args[i], false);
    int k = spanKind(i < fn->Params.size() ? fn->Params[i].Type : nullptr);
    // A span is held in one kiv_slice and passed as two C arguments, .p then .n, in the order that
    // externParams declares them.
    if (k > 0) {
      std::string s = force("kiv_slice", l.text);
      parts.push_back(std::string(k == 1 ? "(const uint8_t *)(" : "(uint8_t *)(") + s + ").p");
      parts.push_back("(" + s + ").n");
    } else {
      parts.push_back(force(ctypeOf(args[i]), l.text));
    }
  }
  std::string out = "    (void)(" + fn->Name + "(";
  for (size_t i = 0; i < parts.size(); i++) out += (i ? ", " : "") + parts[i];
  return out + "));\n";
}

Low emitter::errorExpr(kv::Call* c) {
  // With one argument the error is that argument's own slice, without a wrapper.
  if (c->Args.size() == 1) return expr(c->Args[0], false);
  return {"(kiv_slice){0, 0}", true};
}

}  // namespace kiv::emitc
