// Thread statements: the argument block, the entry function, and the spawn on the pool.
#include "emitc/emitter.h"

namespace kiv::emitc {

namespace {

// Lowers a thread statement to a heap block of arguments, a static entry function and a call to
// kiv_spawn. threadStmt resolves the callee, spawnArg decides how each argument crosses to the
// task, and emitGo writes the struct and entry function into u.help. spawn then fills the block in
// the code of the current function. Fields are numbered f0, f1 and so on, receiver first, and both
// sides depend on that order.
bool chanPtrType(const kv::Type* t) {
  return t && t->Ptr && t->Name == "chan" && !t->Elem && !t->Key && t->Args.size() == 1;
}

}  // namespace

void emitter::threadStmt(kv::ThreadStmt* s) {
  if (kv::Call* c = kv::as<kv::Call>(s->Call)) {
    kv::Fn* fn = findFunc(c->Pkg, c->Name);
    if (!fn) return;
    spawn(s->Pos, funcSymbol(c->Pkg, c->Name), nullptr, nullptr, fn->Result, c->Args, fn->Params, fn->Err);
    return;
  }
  if (kv::MethCall* mc = kv::as<kv::MethCall>(s->Call)) {
    if (!mc->Pkg.empty() && mc->TypeName.empty()) return;
    kv::Fn* fn = findMeth(mc->Pkg, mc->TypeName, mc->Name);
    if (!fn || !fn->Recv) return;
    spawn(s->Pos, methodCallSym(mc->Pkg, mc->TypeName, mc->Name), mc->Recv ? mc->Recv : mc->X, fn->Recv->Type,
          fn->Result, mc->Args, fn->Params, fn->Err);
  }
}

// The task gets its own heap copy of a text: the spawner's may die before the task reads it.
std::string emitter::copyText(kv::Pos pos, const std::string& v) {
  // The text v is pasted several times below, so it must be free of side effects; spawnArg passes
  // a settled text or a temporary.
  std::string t = fresh();
  preExec("    kiv_slice " + t + ";\n");
  preExec("    " + t + ".n = (" + v + ").n;\n");
  preExec("    " + t + ".a = 0;\n");
  preExec("    " + t + ".p = 0;\n");
  // An empty text allocates nothing and keeps a null pointer, which free accepts when the task
  // ends.
  preExec("    if (" + t + ".n > 0) {\n");
  preExec("        " + t + ".p = malloc((size_t)" + t + ".n);\n");
  preExec("        if (" + t + ".p == 0) kiv_fault(" + atLit(pos) + ", " + faultQuote("arène épuisée") +
          ");\n");
  preExec("        if ((" + v + ").p != 0) memcpy(" + t + ".p, (" + v + ").p, (size_t)" + t + ".n);\n");
  preExec("    }\n");
  return t;
}

// Lowers one argument on the spawner's side and returns the field's type, the expression stored in
// it, and whether the entry function passes the field or its address. The kind text also tells
// emitGo to free the copy.
emitter::spawnSpec emitter::spawnArg(kv::Pos pos, kv::Expr* e, const kv::Type* t) {
  Low l = expr(e, false);
  spawnSpec s;
  s.pass = "value";
  if (!t) {
    s.kind = "val";
    s.field = "intptr_t";
    s.expr = l.settled ? l.text : force("intptr_t", l.text);
    return s;
  }
  if (chanPtrType(t)) {
    s.kind = "chanptr";
    s.pass = "addr";
    s.field = "kiv_chan *";
    // The channel is loaded out of the spawner's variable and stored in the field. The task then
    // gets the address of its own field, not a pointer into the spawner's stack.
    s.expr = loadChan(l.settled ? l.text : force("kiv_chan **", l.text));
    return s;
  }
  std::string ct = ctype(t);
  std::string v = l.settled ? l.text : force(ct, l.text);
  s.field = ct;
  if (kv::chanValue(t)) {
    s.kind = "chan";
    // The value moves to the task: steal takes it from the spawner, which no longer owns it.
    s.expr = steal(v, ct);
  } else if (isPlain(t, "string") || isPlain(t, "error")) {
    s.kind = "text";
    s.field = "kiv_slice";
    s.expr = copyText(pos, v);
  } else if (isGuardType(t)) {
    s.kind = "guard";
    s.expr = steal(v, ct);
  } else {
    s.kind = "val";
    s.expr = v;
  }
  return s;
}

void emitter::spawn(kv::Pos pos, const std::string& sym, kv::Expr* recv, const kv::Type* recvType,
                    const kv::Type* result, const std::vector<kv::Expr*>& args,
                    const std::vector<kv::Param>& params, bool err) {
  std::vector<spawnSpec> specs;
  if (recv) specs.push_back(spawnArg(pos, recv, recvType));
  for (size_t j = 0; j < args.size(); j++)
    specs.push_back(spawnArg(pos, args[j], j < params.size() ? params[j].Type : nullptr));
  // The number keeps the names apart: 3 gives kiv_arg_g3 and kiv_go_g3.
  int n = u.goSeq++;
  std::string st = "kiv_arg_g" + std::to_string(n), entry = "kiv_go_g" + std::to_string(n);
  emitGo(st, entry, sym, result, err, specs);
  // Puts the copies and moves prepared by spawnArg before the allocation and the field stores.
  flush();
  std::string group;
  // Takes the group of the nearest enclosing block that has one. The decrement inside the test
  // lets the unsigned index reach 0 without wrapping: three blocks are visited as 2, 1, 0.
  for (size_t i = blocks.size(); i-- > 0 && group.empty();) group = blocks[i].group;
  std::string at = atLit(pos);
  // Without arguments there is no struct; the task gets a null pointer, which its entry function
  // ignores.
  if (specs.empty()) {
    b += "    kiv_spawn(" + at + ", &" + group + ", " + entry + ", 0);\n";
    return;
  }
  std::string t = fresh();
  // Allocated here and freed by the entry function, because the task may outlast this C scope.
  // Each field is stored before kiv_spawn, since the task may start at once.
  b += "    struct " + st + " *" + t + " = malloc(sizeof(*" + t + "));\n";
  b += "    if (" + t + " == 0) kiv_fault(" + at + ", " + faultQuote("arène épuisée") + ");\n";
  for (size_t k = 0; k < specs.size(); k++)
    b += "    " + t + "->f" + std::to_string(k) + " = " + specs[k].expr + ";\n";
  b += "    kiv_spawn(" + at + ", &" + group + ", " + entry + ", " + t + ");\n";
}

void emitter::emitGo(const std::string& st, const std::string& entry, const std::string& sym,
                     const kv::Type* result, bool err, const std::vector<spawnSpec>& specs) {
  std::string& h = u.help;
  std::string call = sym + "(";
  if (!specs.empty()) {
    h += "struct " + st + " {\n";
    for (size_t k = 0; k < specs.size(); k++) h += "    " + specs[k].field + " f" + std::to_string(k) + ";\n";
    h += "};\n";
    // A channel pointer followed by a plain value gives sym(&a->f0, a->f1).
    for (size_t k = 0; k < specs.size(); k++)
      call += std::string(k ? ", " : "") + (specs[k].pass == "addr" ? "&a->f" : "a->f") + std::to_string(k);
  }
  call += ")";
  std::string body = emitGoCall(call, result, err);
  h += "static void *" + entry + "(void *p) {\n";
  h += specs.empty() ? "    (void)p;\n" : "    struct " + st + " *a = p;\n";
  h += body;
  // Cleanup follows the call and the drop of its result. The text copies are freed before the
  // block, since their pointers are read from its fields.
  h += "    kiv_arena_free(&kiv_thread_arena);\n";
  for (size_t k = 0; k < specs.size(); k++)
    if (specs[k].kind == "text") h += "    free(a->f" + std::to_string(k) + ".p);\n";
  if (!specs.empty()) h += "    free(a);\n";
  h += "    return 0;\n}\n\n";
}

// A result that needs a drop is dropped at once; an error goes nowhere.
std::string emitter::emitGoCall(const std::string& call, const kv::Type* result, bool err) {
  if (!result || !isGuardType(result)) return "    (void)(" + call + ");\n";
  std::string ty;
  if (err) {
    ensureErrPair(result);
    ty = pairName(result);
  } else {
    ty = ctype(result);
  }
  // With an error the result is a pair and the value sits in r.v. The drop does not test the
  // error, so it also runs on the zero value that a failing function returns.
  std::string v = err ? "r.v" : "r";
  std::string out = "    " + ty + " r = " + call + ";\n";
  if (kv::chanValue(result))
    out += "    kiv_chan_close(" + v + ");\n    kiv_chan_free(&" + v + ");\n";
  else
    out += "    " + dropSym(result->Name) + "(&" + v + ");\n";
  return out;
}

}  // namespace kiv::emitc
