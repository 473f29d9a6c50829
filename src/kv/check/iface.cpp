// Interfaces: signature agreement, structural satisfaction, and the values interfaces hold.
#include "kv/check/checker.h"

namespace kiv::kv {

namespace {

// The type as checked: a named type is an interface exactly when the package registers one of
// that name, whether or not the written type was already marked by the type checks (a method
// whose body has not been checked yet still has unmarked parameter types).
typ sigTyp(const Type* t, const IfaceMap& ifaces) {
  if (!t) return typ{};
  if (t->Key) return mapOf(sigTyp(t->Key, ifaces), sigTyp(t->Elem, ifaces));
  if (t->Elem) return sliceOf(sigTyp(t->Elem, ifaces));
  typ r;
  r.name = t->Name;
  r.ptr = t->Ptr;
  r.iface = t->Iface || (!t->Ptr && t->Args.empty() && ifaces.count(t->Name) > 0);
  for (const Type* a : t->Args) r.args.push_back(sigTyp(a, ifaces));
  return r;
}

}  // namespace

std::string checker::sigText(const std::string& name, const std::vector<Param>& params, const Type* result,
                             bool err, const std::vector<Param>& iparams, const Type* iresult,
                             bool ierr) const {
  if (params.size() != iparams.size())
    return msg::Fmt("%s : %d paramètres, attendu %d", name, static_cast<long long>(params.size()),
                    static_cast<long long>(iparams.size()));
  for (size_t i = 0; i < params.size(); i++)
    if (!same(sigTyp(params[i].Type, *pkgIfaces), sigTyp(iparams[i].Type, *pkgIfaces)))
      return msg::Fmt("%s : paramètre %d", name, static_cast<long long>(i + 1));
  if (result && iresult) {
    typ r = sigTyp(result, *pkgIfaces), ir = sigTyp(iresult, *pkgIfaces);
    if (!same(r, ir)) return msg::Fmt("%s : résultat %s, attendu %s", name, r.String(), ir.String());
  }
  if (bool(result) != bool(iresult) || err != ierr) return msg::Fmt("%s : résultat", name);
  return "";
}

std::string checker::sigMismatch(const Fn* m, const Sig& s) const {
  return sigText(m->Name, m->Params, m->Result, m->Err, s.Params, s.Result, s.Err);
}

bool checker::implements(const std::string& strct, const std::string& iface) const {
  auto in = pkgIfaces->find(iface);
  if (in == pkgIfaces->end() || !pkgStructs->count(strct)) return false;
  auto ms = pkgMeths->find(strct);
  if (ms == pkgMeths->end() || ms->second.empty()) return false;
  for (const Sig& sig : in->second->Methods) {
    auto m = ms->second.find(sig.Name);
    if (m == ms->second.end() || !sigMismatch(m->second, sig).empty()) return false;
  }
  return true;
}

bool checker::satisfies(const std::string& strct, const std::string& iface, Pos pos) {
  auto in = pkgIfaces->find(iface);
  if (in == pkgIfaces->end()) {
    error(pos, "type %s inconnu", iface);
    return false;
  }
  auto ms = pkgMeths->find(strct);
  bool ok = true;
  for (const Sig& sig : in->second->Methods) {
    const Fn* m = nullptr;
    if (ms != pkgMeths->end()) {
      auto f = ms->second.find(sig.Name);
      if (f != ms->second.end()) m = f->second;
    }
    if (!m) {
      error(pos, "%s n'a pas %s", strct, sig.Name);
      ok = false;
      continue;
    }
    std::string text = sigMismatch(m, sig);
    if (!text.empty()) {
      error(pos, "%s", text);
      ok = false;
    }
  }
  return ok;
}

std::vector<Fn*> checker::ifaceImpls(const std::string& iface, const Sig& sig) {
  // The names first: checking an implementation may add instances to the tables.
  std::vector<std::string> names;
  for (const auto& [name, ms] : *pkgMeths)
    if (implements(name, iface)) names.push_back(name);
  std::vector<Fn*> impls;
  for (const std::string& name : names) {
    Fn* fn = (*pkgMeths)[name][sig.Name];
    ensure(fn);
    impls.push_back(fn);
  }
  return impls;
}

Fn* checker::ifaceEscape(const std::string& iface, const Sig& sig) {
  std::vector<Fn*> impls = ifaceImpls(iface, sig);
  if (impls.empty()) return nullptr;
  const Fn* first = impls[0];
  for (const Fn* f : impls)
    if (f->RetEscapes != first->RetEscapes || f->RetParam != first->RetParam ||
        f->RetRecv != first->RetRecv || f->RetFrom != first->RetFrom)
      return nullptr;
  return first->RetEscapes || first->RetRecv ? impls[0] : nullptr;
}

namespace {

// The slot path of a value: guardPath, else the plain slot text.
std::optional<std::string> slotOf(checker& c, Expr* e) {
  if (auto p = c.guardPath(e)) return p;
  return ptrSlot(e);
}

}  // namespace

void checker::noteIfaceHold(Expr* target, Expr* value) {
  std::optional<std::string> path = guardPath(target);
  if (!path || path->empty()) return;
  if (!ifaceHolds) ifaceHolds = fresh<Map<std::string, ifaceHold>>();
  if (Box* b = as<Box>(value); b && !b->Concrete.empty()) {
    if (std::optional<std::string> slot = slotOf(*this, b->X)) {
      (*ifaceHolds)[*path] = ifaceHold{*slot, b->X, b->Concrete};
      return;
    }
  }
  if (std::optional<std::string> from = slotOf(*this, value)) {
    auto it = ifaceHolds->find(*from);
    if (it != ifaceHolds->end()) {
      ifaceHold copy = it->second;
      (*ifaceHolds)[*path] = copy;
      return;
    }
  }
  ifaceHolds->erase(*path);
}

std::optional<ifaceHold> checker::heldIface(Expr* x) {
  if (!ifaceHolds) return std::nullopt;
  std::optional<std::string> path = slotOf(*this, x);
  if (!path) return std::nullopt;
  auto it = ifaceHolds->find(*path);
  if (it == ifaceHolds->end()) return std::nullopt;
  return it->second;
}

}  // namespace kiv::kv
