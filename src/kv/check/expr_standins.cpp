// Neutral stand-ins for the ownership-flow and template services the expression checks call.
//
// Final signatures, neutral answers (no move, no lifetime, no instance, no error) until their
// own rules are built and take their place.
#include "kv/check/checker.h"

namespace kiv::kv {

// ---- Ownership flow (to be built) ----

bool checker::closeCalls(Pos, Fn*, Expr*, const std::vector<Expr*>&) { return false; }
void checker::noteLitArg(Expr*, const Type*) {}

// ---- Templates (to be built) ----

std::pair<Fn*, bool> checker::instFunc(Pos, Fn*, const std::vector<Type*>&) { return {nullptr, false}; }
std::optional<Map<std::string, Type*>> checker::typeEnv(const typ&) { return std::nullopt; }
Type* checker::substType(const Type* t, const Map<std::string, Type*>&) { return const_cast<Type*>(t); }
Fn* checker::substFn(const Fn* fn, const Map<std::string, Type*>&) { return pool->make<Fn>(*fn); }

val checker::paramMeth(MethCall* mc, bool, const typ&) {
  for (Expr* a : mc->Args) expr(a);
  return val{};
}

}  // namespace kiv::kv
