// Stand-ins for the generic let forms and for the ownership, lifetime and port rules that the
// statement checks call. Each keeps its final signature and gives a neutral answer (nothing
// bound, no move, no summary, no error) until its own rules are built.
#include "kv/check/checker.h"

namespace kiv::kv {

// ---- Ports ----

bool checker::hasPortSeen(const typ&, std::set<std::string>&) const { return false; }
std::optional<checker::portRef> checker::portKey(Expr*) { return std::nullopt; }

}  // namespace kiv::kv
