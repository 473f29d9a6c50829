// Maps: pair sets of key and value types, map literals and map indexing.
#include "emitc/emitter.h"

namespace kiv::emitc {

// One pair set per combination of key C type, value C type and string key, numbered in the
// order the unit first meets them, so every function and package shares it.
emitter::pairSet emitter::ensurePair(const kv::Type* k, const kv::Type* v) {
  std::string kt = ctype(k), vt = ctype(v);
  bool str = isPlain(k, "string");
  std::string combo = kt + "|" + vt + "|" + (str ? "s" : "i");
  auto it = u.pairs.find(combo);
  std::string n;
  if (it != u.pairs.end()) {
    n = it->second;
  } else {
    n = std::to_string(u.pairs.size());
    u.pairs[combo] = n;
  }
  pairSet ps{own("qpair" + n), own("qfind" + n), own("qput" + n)};
  if (it != u.pairs.end()) return ps;
  std::string eq = str ? "kiv_bytes_eq(p[i].k, k)" : "p[i].k == k";
  std::string& h = u.help;
  h += "typedef struct { " + kt + " k; " + vt + " v; } " + ps.P + ";\n";
  h += "static intptr_t " + ps.F + "(const char *at, kiv_slice m, " + kt + " k) {\n";
  h += "    " + ps.P + " *p = (" + ps.P + " *)m.p;\n";
  h += "    for (intptr_t i = 0; i < m.n; i++) {\n";
  h += "        if (" + eq + ") return i;\n";
  h += "    }\n";
  h += "    kiv_fault(at, " + faultQuote("clé absente") + ");\n";
  h += "    return 0;\n}\n";
  h += "static intptr_t " + ps.U + "(" + ps.P + " *p, intptr_t n, " + kt + " k, " + vt + " v) {\n";
  h += "    for (intptr_t i = 0; i < n; i++) {\n";
  h += "        if (" + eq + ") { p[i].v = v; return n; }\n";
  h += "    }\n";
  h += "    p[n].k = k;\n";
  h += "    p[n].v = v;\n";
  h += "    return n + 1;\n}\n\n";
  return ps;
}

// Entries are put in source order, key before value; a repeated key keeps its first place
// and takes the last value, so the count may end below the array's size.
Low emitter::mapLit(kv::MapLit* m) {
  size_t n = m->Elts.size();
  if (n == 0) return {"(kiv_slice){0, 0}", true};
  pairSet ps = ensurePair(m->Key, m->Val);
  std::string kt = ctype(m->Key), vt = ctype(m->Val);
  std::string setup;
  std::string arr = litStore(m, ps.P, n, m->Pos, setup);
  std::string cnt = fresh();
  hoist("    intptr_t " + cnt + ";\n");
  std::string value = "(kiv_slice){" + arr + ", " + cnt + "}";
  if (!inline_) {
    if (!setup.empty()) preExec("    " + setup + ";\n");
    preExec("    " + cnt + " = 0;\n");
    for (const kv::MapElem& el : m->Elts) {
      Low key = expr(el.K, true);
      std::string k = fresh();
      preExec("    " + kt + " " + k + " = (" + key.text + ");\n");
      Low val = expr(el.V, true);
      std::string v = fresh();
      preExec("    " + vt + " " + v + " = (" + val.text + ");\n");
      preExec("    " + cnt + " = " + ps.U + "(" + arr + ", " + cnt + ", " + k + ", " + v + ");\n");
    }
    return {value, true};
  }
  std::string out = "(";
  if (!setup.empty()) out += setup + ", ";
  out += cnt + " = 0";
  for (const kv::MapElem& el : m->Elts) {
    Low key = expr(el.K, false);
    Low val = expr(el.V, false);
    std::string k = fresh(), v = fresh();
    hoist("    " + kt + " " + k + ";\n");
    hoist("    " + vt + " " + v + ";\n");
    out += ", " + k + " = (" + key.text + "), " + v + " = (" + val.text + "), " + cnt + " = " + ps.U + "(" +
           arr + ", " + cnt + ", " + k + ", " + v + ")";
  }
  return {out + ", " + value + ")", false};
}

// The result designates the entry's value, for reading and as an assignment target; an
// absent key faults before anything is read or stored. With addr set the result is the
// entry's address, so that a comma expression of inline mode still designates the entry.
Low emitter::mapIndex(kv::Index* ix, bool addr) {
  Low x = expr(ix->X, false);
  pairSet ps = ensurePair(ix->Key, ix->Type);
  std::string at = atLit(ix->Pos);
  std::string amp = addr ? "&" : "";
  if (inline_) {
    std::string t = fresh();
    hoist("    kiv_slice " + t + ";\n");
    Low key = expr(ix->I, false);
    return {"(" + t + " = (" + x.text + "), " + amp + "(((" + ps.P + " *)" + t + ".p)[" + ps.F + "(" + at +
                ", " + t + ", (" + key.text + "))].v))",
            false};
  }
  if (impure(ix->X) || x.text.find('.') != std::string::npos || x.text.find('(') != std::string::npos)
    x.text = spill("kiv_slice", x.text);
  Low key = expr(ix->I, false);
  std::string idx = fresh();
  preExec("    intptr_t " + idx + " = " + ps.F + "(" + at + ", " + x.text + ", (" + key.text + "));\n");
  return {amp + "(((" + ps.P + " *)" + x.text + ".p)[" + idx + "].v)", true};
}

}  // namespace kiv::emitc
