// Template passes: template-method receivers, grounding of structures and interfaces, declarations.
#include "kv/check/checker.h"

namespace kiv::kv {

bool typeHasArgs(const Type* t) {
  if (!t) return false;
  if (t->Name == "chan") {
    for (const Type* a : t->Args)
      if (typeHasArgs(a)) return true;
    return typeHasArgs(t->Elem) || typeHasArgs(t->Key);
  }
  return !t->Args.empty() || typeHasArgs(t->Elem) || typeHasArgs(t->Key);
}

std::string templateRecv(const Fn* fn, const StructMap& structs, Pos& at) {
  const Type* rt = fn->Recv->Type;
  at = rt->Pos;
  const Struct* s = structs.at(rt->Name);
  if (rt->Args.size() != s->Params.size()) return attendMsg(s->Name, s->Params.size());
  for (size_t i = 0; i < rt->Args.size(); i++) {
    const Type* a = rt->Args[i];
    bool bare = a && !a->Ptr && !a->Elem && !a->Key && a->Args.empty();
    if (!bare || a->Name != s->Params[i].Name) return msg::Fmt("pas de spécialisation");
  }
  return "";
}

void checker::groundStructs() {
  grounding = true;
  // Sweeps that instantiate applications come with the template checks.
  markGuards(*pkgStructs);
  grounding = false;
}

void checker::groundIfaces(const std::vector<File*>& files) {
  std::string saved = curPath;
  for (File* file : files) {
    curPath = file->Path;
    for (Iface* in : file->Ifaces) {
      auto it = pkgIfaces->find(in->Name);
      if (it == pkgIfaces->end() || it->second != in) continue;
      for (Sig& m : in->Methods) {
        for (Param& p : m.Params) {
          p.Type = groundType(p.Type);
          if (!typeHasArgs(p.Type)) addErr(checkType(curPath, p.Type, true, *pkgStructs, *pkgIfaces));
        }
        if (m.Result) {
          m.Result = groundType(m.Result);
          if (!typeHasArgs(m.Result)) addErr(checkType(curPath, m.Result, false, *pkgStructs, *pkgIfaces));
        }
      }
    }
  }
  curPath = saved;
}

void checker::checkTemplates(const std::vector<File*>& files) {
  std::string saved = curPath;
  for (File* file : files) {
    curPath = file->Path;
    size_t n = file->Decls.size();  // instances made meanwhile are not visited
    for (size_t i = 0; i < n; i++) {
      Fn* f = file->Decls[i];
      if (!f->Template) continue;
      if (f->Name == "main") {
        error(f->Pos, "main n'a pas de paramètres");
        continue;
      }
      // Parameters, signature and the generic check of a copy of the body: to be built.
    }
  }
  curPath = saved;
}

}  // namespace kiv::kv
