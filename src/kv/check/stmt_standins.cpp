// Stand-ins for the generic let forms and for the ownership, lifetime and port rules that the
// statement checks call. Each keeps its final signature and gives a neutral answer (nothing
// bound, no move, no summary, no error) until its own rules are built.
#include "kv/check/checker.h"

namespace kiv::kv {

// ---- Generic let forms ----

// ---- Zero values, copies and channel origins ----

std::optional<std::string> checker::valueCopyRootDepth(Expr*, int) { return std::nullopt; }
void checker::noteValueFrom(const std::string&, const std::string&, const typ&) {}
void checker::bindLitElems(const std::string&, Expr*) {}
void checker::bindLitZeros(const std::string&, Expr*) {}

// ---- Stores ----

void checker::noteNilPointeeValue(const std::string&, const std::string&, const typ&) {}
bool checker::hasPortSeen(const typ&, std::set<std::string>&) const { return false; }
std::optional<checker::portRef> checker::portKey(Expr*) { return std::nullopt; }

// ---- Returns and loops ----

}  // namespace kiv::kv
