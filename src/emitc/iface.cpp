// Interfaces: method table types, tables and wrappers, boxing, and calls through an interface value.
#include "emitc/emitter.h"

namespace kiv::emitc {

namespace {

std::string counted(const std::string& s) { return std::to_string(s.size()) + "_" + s; }

}  // namespace

// What a method of an interface returns in C: its pair when it fails, else its result.
std::string emitter::sigResult(const kv::Sig& m) {
  if (m.Err && m.Result) return pairName(m.Result);
  if (m.Result) return ctype(m.Result);
  return "void";
}

void emitter::emitIfaceType(std::string& out, const kv::Iface* iface) {
  out += "typedef struct {\n";
  for (const kv::Sig& m : iface->Methods) {
    out += "    " + sigResult(m) + " (*m_" + m.Name + ")(void *";
    for (const kv::Param& p : m.Params) out += ", " + ctype(p.Type);
    out += ");\n";
  }
  out += "} " + ifaceTypeName(iface->Name) + ";\n\n";
}

std::string emitter::wrap(const std::string& concrete, const std::string& iface, const kv::Sig& m) {
  std::string name =
      own(curPkg + "qbox_" + counted(cpart(curPkg, concrete)) + "_" + counted(iface) + "_" + counted(m.Name));
  std::string st = tname(concrete);
  const kv::Fn* fn = findMeth(curPkg, concrete, m.Name);
  bool ptr = fn && fn->Recv && fn->Recv->Type && fn->Recv->Type->Ptr;
  std::string w = "static " + sigResult(m) + " " + name + "(void *p";
  for (const kv::Param& p : m.Params) w += ", " + ctype(p.Type) + " v_" + p.Name;
  w += ") {\n    ";
  if (m.Result) w += "return ";
  w += methodCallSym(curPkg, concrete, m.Name) + "(";
  w += ptr ? "((" + st + " *)p)" : "(*(" + st + " *)p)";
  for (const kv::Param& p : m.Params) w += ", v_" + p.Name;
  w += ");\n}\n";
  u.help += w;
  return name;
}

std::string emitter::ensureBox(const std::string& concrete, const std::string& iface) {
  std::string key = pkey(curPkg, concrete) + "/" + iface;
  auto it = u.boxes.find(key);
  if (it != u.boxes.end()) return it->second;
  std::string name = own(curPkg + "qv_" + counted(cpart(curPkg, concrete)) + "_" + counted(iface));
  u.boxes[key] = name;
  std::vector<std::string> ws;
  auto ifc = u.ifaces.find(pkey(curPkg, iface));
  if (ifc != u.ifaces.end())
    for (const kv::Sig& m : ifc->second->Methods) ws.push_back(wrap(concrete, iface, m));
  std::string t = "static const " + ifaceTypeName(iface) + " " + name + " = {";
  for (size_t i = 0; i < ws.size(); i++) t += (i ? ", " : "") + ws[i];
  u.help += t + "};\n";
  return name;
}

// The boxed copy lives in the function's frame; a box that a loop evaluates again while an
// earlier value may still be held takes a fresh block of the function's arena each time, so
// the earlier value keeps its own copy.
Low emitter::box(kv::Box* bx) {
  std::string table = ensureBox(bx->Concrete, bx->Iface);
  std::string st = tname(bx->Concrete);
  std::string s = fresh();
  bool each = loopLits.count(bx) && !convArena.empty();
  std::string setup;
  if (each) {
    hoist("    " + st + " *" + s + ";\n");
    setup = s + " = (" + st + " *)kiv_alloc(" + atLit(bx->Pos) + ", &" + convArena + ", sizeof(" + st + "))";
  } else {
    hoist("    " + st + " " + s + ";\n");
  }
  std::string slot = each ? "*" + s : s;
  std::string addr = each ? s : "&" + s;
  Low x = expr(bx->X, true);
  std::string v = "(kiv_iface){.p = (void *)" + addr + ", .vt = (void *)&" + table + "}";
  if (inline_) {
    std::string out = "(";
    if (each) out += setup + ", ";
    return {out + slot + " = (" + x.text + "), " + v + ")", false};
  }
  if (each) preExec("    " + setup + ";\n");
  preExec("    " + slot + " = (" + x.text + ");\n");
  return {v, true};
}

Low emitter::ifaceCall(kv::MethCall* mc, bool top) {
  kv::Expr* recv = mc->Recv ? mc->Recv : mc->X;
  std::string tt = ifaceTypeName(mc->Iface);
  const kv::Sig* sig = nullptr;
  auto ifc = u.ifaces.find(pkey(curPkg, mc->Iface.str()));
  if (ifc != u.ifaces.end())
    for (const kv::Sig& m : ifc->second->Methods)
      if (m.Name == mc->Name) sig = &m;
  bool result = mc->Type || mc->Err;
  std::string rt = mc->Err ? pairName(mc->Type) : (mc->Type ? ctype(mc->Type) : "void");
  if (sig) rt = sigResult(*sig), result = sig->Result != nullptr;
  std::string fault = "kiv_fault(" + atLit(mc->Pos) + ", " + faultQuote("interface vide") + ")";
  Low r = expr(recv, false);
  std::string t = fresh();
  std::vector<std::string> parts{t + ".p"};
  if (!inline_) {
    preExec("    kiv_iface " + t + " = " + r.text + ";\n");
    // An argument is fixed when a later one could change what its text reads; the nil test
    // that follows changes nothing.
    for (size_t j = 0; j < mc->Args.size(); j++) {
      kv::Expr* a = mc->Args[j];
      Low l = expr(a, false);
      std::string ct = ctypeOf(a);
      if (isGuardType(kivType(a))) {
        if (!l.settled) l.text = spill(ct, l.text);
        l.text = steal(l.text, ct);
      } else if (anyImpure(mc->Args, j + 1) && !(l.settled && stable(a, l))) {
        l.text = spill(ct, l.text);
      }
      parts.push_back(l.text);
    }
    preExec("    if (" + t + ".p == 0 || " + t + ".vt == 0) " + fault + ";\n");
    std::string call = "((" + tt + " *)" + t + ".vt)->m_" + mc->Name + "(";
    for (size_t i = 0; i < parts.size(); i++) call += (i ? ", " : "") + parts[i];
    call += ")";
    if (top || !result) return {call, false};
    return {spill(rt, call), true};
  }
  // Inline mode: one comma expression, so nothing runs unless C evaluates it.
  hoist("    kiv_iface " + t + ";\n");
  std::string out = "(" + t + " = (" + r.text + ")";
  for (kv::Expr* a : mc->Args) {
    Low l = expr(a, false);
    // A moved argument writes statements, which sends the whole operand to the other form.
    if (isGuardType(kivType(a))) l.text = steal(l.text, ctypeOf(a));
    std::string ti = fresh();
    hoist("    " + ctypeOf(a) + " " + ti + ";\n");
    out += ", " + ti + " = (" + l.text + ")";
    parts.push_back(ti);
  }
  std::string call = "((" + tt + " *)" + t + ".vt)->m_" + mc->Name + "(";
  for (size_t i = 0; i < parts.size(); i++) call += (i ? ", " : "") + parts[i];
  call += ")";
  std::string test = t + ".p == 0 || " + t + ".vt == 0";
  if (result)
    out += ", (" + test + " ? (" + fault + ", (" + rt + "){0}) : " + call + "))";
  else
    out += ", (" + test + " ? " + fault + " : " + call + "))";
  if (top || !result) return {out, false};
  return {spill(rt, out), true};
}

}  // namespace kiv::emitc
