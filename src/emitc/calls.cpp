// Calls, method calls, calls through an import name, and calls of extern C functions.
#include "emitc/emitter.h"

namespace kiv::emitc {

// Sorts a parameter by how its argument reaches C: 2 for a byte slice, 1 for a plain string, 0 for
// the rest. Both nonzero kinds are passed as a pointer and a length; they differ only in the
// pointer cast, which is const for a string.
int spanKind(const kv::Type* t) {
  if (isByteSlice(t)) return 2;
  if (t && isPlain(t, "string") && !t->Iface && t->Args.empty()) return 1;
  return 0;
}

// A call with an empty Pkg names a root function, or, in an imported package's code, one of
// that package's own extern functions (whose Pkg is empty as well).
kv::Fn* emitter::findFunc(const std::string& pkg, const std::string& name) const {
  // The search must end at pkgExterns here. Going on to u.funcs with the empty package would find
  // a root function that merely has the same name.
  if (pkg.empty() && !curPkg.empty()) {
    auto it = u.pkgExterns.find(pkey(curPkg, name));
    return it == u.pkgExterns.end() ? nullptr : it->second;
  }
  auto it = u.funcs.find(pkey(pkg, name));
  return it == u.funcs.end() ? nullptr : it->second;
}

// Null when either the type or the method is missing; methCall then treats the receiver as passed
// by value.
kv::Fn* emitter::findMeth(const std::string& pkg, const std::string& typeName,
                          const std::string& name) const {
  auto it = u.meths.find(pkey(pkg, typeName));
  if (it == u.meths.end()) return nullptr;
  auto m = it->second.find(name);
  return m == it->second.end() ? nullptr : m->second;
}

// The built-in len or error: no function of that name in the package whose code calls it.
// Looked up from the calling package, so a root function named len never takes the place of
// the built-in in an imported package.
bool emitter::builtin(const kv::Call* c, const char* name) const {
  return c->Name == name && !findFunc(c->Pkg, c->Name);
}

std::string emitter::funcSymbol(const std::string& pkg, const std::string& name) const {
  if (const kv::Fn* fn = findFunc(pkg, name)) return symbol(fn);
  return "q_" + fnCore(pkg, name);
}

// Unlike funcSymbol, this ignores curPkg and the externs: the package was named by the call
// itself. A missing entry still yields a symbol, built from the names.
std::string emitter::pkgFuncSymbol(const std::string& pkg, const std::string& name) const {
  auto it = u.funcs.find(pkey(pkg, name));
  if (it != u.funcs.end()) return symbol(it->second);
  return "q_" + fnCore(pkg, name);
}

std::string emitter::methodCallSym(const std::string& pkg, const std::string& typeName,
                                   const std::string& name) const {
  if (const kv::Fn* fn = findMeth(pkg, typeName, name))
    return own(fn->Pkg + methodSymbol(fn->Pkg, typeName, name));
  return own(methodSymbol(pkg, typeName, name));
}

Low emitter::callExpr(kv::Call* c, bool top) {
  if (builtin(c, "len")) return lenExpr(c);
  if (builtin(c, "error")) return errorExpr(c);
  kv::Fn* fn = findFunc(c->Pkg, c->Name);
  // An extern function is called under its own C name, so it must branch off before funcSymbol
  // builds a symbol.
  if (fn && fn->Extern) return externCall(fn, c->Args, top);
  // A result that needs a drop gets its temporary from ownGuard.
  Low l = invoke(funcSymbol(c->Pkg, c->Name), nullptr, false, c->Args, c->Type, c->Err,
                 top || isGuardType(c->Type));
  return ownGuard(l, c->Type, c->Err);
}

Low emitter::methCall(kv::MethCall* mc, bool top) {
  if (!mc->Pkg.empty() && mc->TypeName.empty()) {
    // An exported extern function of the imported package keeps its own C name and the C
    // calling convention.
    auto ext = u.pkgExterns.find(pkey(mc->Pkg.str(), mc->Name.str()));
    // A function in u.funcs under the same key takes precedence over the extern one.
    if (ext != u.pkgExterns.end() && !u.funcs.count(pkey(mc->Pkg.str(), mc->Name.str())))
      return externCall(ext->second, mc->Args, top);
    Low l = invoke(pkgFuncSymbol(mc->Pkg, mc->Name), nullptr, false, mc->Args, mc->Type, mc->Err,
                   top || isGuardType(mc->Type));
    return ownGuard(l, mc->Type, mc->Err);
  }
  if (mc->TypeName == "chan" || mc->TypeName == "entree" || mc->TypeName == "sortie") return chanCall(mc);
  if (mc->TypeName == "arena" || mc->Guard) return arenaCall(mc);
  if (!mc->Iface.empty()) {
    Low l = ifaceCall(mc, top && !isGuardType(mc->Type));
    return ownGuard(l, mc->Type, mc->Err);
  }
  const kv::Fn* fn = findMeth(mc->Pkg, mc->TypeName, mc->Name);
  // Only a resolved method with a pointer receiver turns this off. By value, invoke may have to
  // copy the receiver or move it out of its place.
  bool byValue = !(fn && fn->Recv && fn->Recv->Type && fn->Recv->Type->Ptr);
  kv::Expr* recv = mc->Recv ? mc->Recv : mc->X;
  Low l = invoke(methodCallSym(mc->Pkg, mc->TypeName, mc->Name), recv, byValue, mc->Args, mc->Type, mc->Err,
                 top || isGuardType(mc->Type));
  return ownGuard(l, mc->Type, mc->Err);
}

// Lowers the receiver and the arguments from left to right, and copies into a temporary whatever a
// later argument could still change. In f(x, g()), g() may run in a statement ahead of the call,
// so x has to be saved before it. The result is spilled too, unless top is set or the call yields
// neither a value nor an error; with err the temporary has the pair type.
Low emitter::invoke(const std::string& sym, kv::Expr* recv, bool byValue, const std::vector<kv::Expr*>& args,
                    kv::Type* type, bool err, bool top) {
  std::vector<std::string> parts, seq;
  // In inline mode the copy is collected in seq and joined to the call by sequenced; otherwise
  // spill makes the temporary.
  auto fix = [&](kv::Expr* e, Low& l) {
    l.text = inline_ ? seqFix(seq, ctypeOf(e), l.text) : spill(ctypeOf(e), l.text);
    l.settled = true;
  };
  if (recv) {
    Low r = expr(recv, false);
    if (byValue && isGuardType(kivType(recv))) {
      // steal reads the text and then assigns zero to it, so the text must already be a settled
      // place. After the move the callee is the owner, as dropParams expects.
      if (!r.settled) fix(recv, r);
      r.text = steal(r.text, ctypeOf(recv));
    } else if (byValue && (anyImpure(args, 0) || movedFrom(args, 0)) && !(fixedText(r) && stable(recv, r))) {
      fix(recv, r);
    }
    parts.push_back(r.text);
  }
  for (size_t j = 0; j < args.size(); j++) {
    Low a = expr(args[j], false);
    if (isGuardType(kivType(args[j]))) {
      if (!a.settled) fix(args[j], a);
      a.text = steal(a.text, ctypeOf(args[j]));
    } else if ((anyImpure(args, j + 1) || movedFrom(args, j + 1)) && !(fixedText(a) && stable(args[j], a))) {
      // Only arguments after j matter. In f(a, g(), c) with g() impure, a is copied unless its
      // text is fixed and stable, while nothing follows c and it stays as it is.
      fix(args[j], a);
    }
    parts.push_back(a.text);
  }
  std::string call = sym + "(";
  for (size_t i = 0; i < parts.size(); i++) call += (i ? ", " : "") + parts[i];
  call = sequenced(seq, call + ")");
  if (top || (!type && !err)) return {call, false};
  return {spill(err ? pairName(type) : ctype(type), call), true};
}

Low emitter::externCall(const kv::Fn* fn, const std::vector<kv::Expr*>& args, bool top) {
  if (inline_) return externInline(fn, args);
  std::vector<std::string> parts = externParts(fn->Params, args);
  std::string call = fn->Name + "(";
  for (size_t i = 0; i < parts.size(); i++) call += (i ? ", " : "") + parts[i];
  call += ")";
  // The C function returns a kiv_raw, from which the slice is rebuilt with 0 as its third member.
  // The test stands before the one for top, so even an unused span result gets its temporary.
  if (isSpan(fn->Result)) {
    std::string r = fresh();
    preExec("    kiv_raw " + r + " = " + call + ";\n");
    return {"(kiv_slice){" + r + ".p, " + r + ".n, 0}", true};
  }
  if (top || !fn->Result) return {call, false};
  return {spill(ctype(fn->Result), call), true};
}

// The result can be longer than args, because a span fills two C parameters: an integer and a byte
// slice give three parts.
std::vector<std::string> emitter::externParts(const std::vector<kv::Param>& params,
                                              const std::vector<kv::Expr*>& args) {
  std::vector<std::string> out;
  for (size_t i = 0; i < args.size(); i++) {
    Low a = expr(args[i], false);
    int k = spanKind(i < params.size() ? params[i].Type : nullptr);
    bool later = anyImpure(args, i + 1);
    if (k > 0) {
      std::string s = a.text;
      // The text is used twice, for .p and for .n, so anything but a bare identifier is spilled to
      // be evaluated once. Even an identifier is copied when a later argument is impure.
      if (later || !bareIdent(s)) s = spill("kiv_slice", s);
      out.push_back(std::string(k == 1 ? "(const uint8_t *)(" : "(uint8_t *)(") + s + ").p");
      out.push_back("(" + s + ").n");
    } else {
      // A single value is written once, so its temporary serves only to keep the order of effects.
      if (later || impure(args[i])) a.text = spill(ctypeOf(args[i]), a.text);
      out.push_back(a.text);
    }
  }
  return out;
}

// Builds a single comma expression, such as (t1 = a, t2 = s, f(t1, (const uint8_t *)(t2).p,
// (t2).n)) for an integer and a string. The comma operator keeps the order of the arguments; only
// the declarations of the temporaries are hoisted out.
Low emitter::externInline(const kv::Fn* fn, const std::vector<kv::Expr*>& args) {
  std::vector<std::string> assigns, cargs;
  for (size_t i = 0; i < args.size(); i++) {
    Low a = expr(args[i], false);
    std::string t = fresh();
    int k = spanKind(i < fn->Params.size() ? fn->Params[i].Type : nullptr);
    if (k > 0) {
      hoist("    kiv_slice " + t + ";\n");
      assigns.push_back(t + " = " + a.text);
      cargs.push_back(std::string(k == 1 ? "(const uint8_t *)(" : "(uint8_t *)(") + t + ").p");
      cargs.push_back("(" + t + ").n");
    } else {
      hoist("    " + ctypeOf(args[i]) + " " + t + ";\n");
      assigns.push_back(t + " = " + a.text);
      cargs.push_back(t);
    }
  }
  std::string call = fn->Name + "(";
  for (size_t i = 0; i < cargs.size(); i++) call += (i ? ", " : "") + cargs[i];
  call += ")";
  std::string value = call;
  if (isSpan(fn->Result)) {
    std::string r = fresh();
    hoist("    kiv_raw " + r + ";\n");
    assigns.push_back(r + " = " + call);
    value = "(kiv_slice){" + r + ".p, " + r + ".n, 0}";
  }
  if (assigns.empty()) return {value, false};
  std::string out = "(";
  for (const std::string& a : assigns) out += a + ", ";
  // Returned as not settled: the text contains the call itself, so using it twice would run the
  // call twice.
  return {out + value + ")", false};
}

}  // namespace kiv::emitc
