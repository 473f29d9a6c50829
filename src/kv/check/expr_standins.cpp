// Neutral stand-ins for the ownership-flow services the expression checks call.
//
// Final signatures, neutral answers (no move, no lifetime, no error) until their
// own rules are built and take their place.
#include "kv/check/checker.h"

namespace kiv::kv {

// ---- Ownership flow (to be built) ----

void checker::touch(Expr*, Pos) {}
int checker::placeLife(const std::string&) { return 0; }
void checker::noteGuardField(Select*, val&, const typ&) {}
bool checker::pointeeMoved(Expr*) const { return false; }
void checker::consume(Expr*) {}
bool checker::chanFieldDead(Expr*, const typ&) const { return false; }
bool checker::vacantChan(Expr*) const { return false; }
bool checker::guardPlace(Expr*) const { return false; }
int checker::tempGuardLife() { return 0; }
bool checker::closeCalls(Pos, Fn*, Expr*, const std::vector<Expr*>&) { return false; }
void checker::noteLitArg(Expr*, const Type*) {}
std::optional<std::string> checker::guardPath(Expr*) { return std::nullopt; }
bool checker::frozenChain(const std::string&) const { return false; }

}  // namespace kiv::kv
