// Neutral stand-ins for the ownership-flow services the expression checks call.
//
// Final signatures, neutral answers (no move, no lifetime, no error) until their
// own rules are built and take their place.
#include "kv/check/checker.h"

namespace kiv::kv {

// ---- Ownership flow (to be built) ----

bool checker::closeCalls(Pos, Fn*, Expr*, const std::vector<Expr*>&) { return false; }

}  // namespace kiv::kv
