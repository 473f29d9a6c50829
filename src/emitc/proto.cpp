// Function prototypes, and the C calling convention of extern functions.
#include <set>

#include "emitc/emitter.h"

namespace kiv::emitc {

namespace {

// Builds the text of a C function head, with neither body nor semicolon. proto picks the linkage
// and return type, collects the parameters as strings and joins them with commas. For an extern
// function the list comes from externParams, which splits a span into a pointer and a length.
std::string param(const std::string& ct, const std::string& name, bool ptr) {
  return ptr ? ct + name : ct + " " + name;
}

}  // namespace

std::string emitter::proto(const kv::Fn* fn) {
  std::string s;
  if (fn->Extern)
    s = "extern ";
  else if (!(u.lib && !fn->Recv && kv::IsExported(fn->Name)))
    s = "static ";
  if (fn->Err && fn->Result)
    s += pairName(fn->Result) + " ";
  else if (fn->Result)
    s += fn->Extern && isSpan(fn->Result) ? "kiv_raw " : ctype(fn->Result) + " ";
  else
    s += "void ";
  s += symbol(fn) + "(";
  std::vector<std::string> ps;
  if (fn->Extern) {
    ps = externParams(fn->Params);
  } else {
    if (fn->Recv)
      ps.push_back(
          param(ctype(fn->Recv->Type), "v_" + fn->Recv->Name, fn->Recv->Type && fn->Recv->Type->Ptr));
    for (const kv::Param& p : fn->Params)
      ps.push_back(param(ctype(p.Type), "v_" + p.Name, p.Type && p.Type->Ptr));
  }
  // An empty list becomes (void): before C23, bare parentheses leave the parameters of a C
  // function unspecified.
  if (ps.empty()) s += "void";
  for (size_t i = 0; i < ps.size(); i++) s += (i ? ", " : "") + ps[i];
  return s + ")";
}

std::vector<std::string> emitter::externParams(const std::vector<kv::Param>& params) const {
  std::set<std::string> used;
  std::vector<std::string> out;
  // Adds underscores until the name is free. Parameters a_n and a, where a is a span, give v_a_n,
  // v_a and v_a_n_ for the length.
  auto unique = [&](std::string n) {
    while (used.count(n)) n += "_";
    used.insert(n);
    return n;
  };
  for (const kv::Param& p : params) {
    std::string name = unique("v_" + p.Name);
    int k = spanKind(p.Type);
    if (k > 0) {
      out.push_back(std::string(k == 1 ? "const uint8_t *" : "uint8_t *") + name);
      out.push_back("intptr_t " + unique("v_" + p.Name + "_n"));
    } else {
      out.push_back(param(ctype(p.Type), name, p.Type && p.Type->Ptr));
    }
  }
  return out;
}

}  // namespace kiv::emitc
