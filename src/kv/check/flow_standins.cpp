// Stand-ins of the later ownership-flow rules that moves, paths and zero values call.
//
// Each keeps its final signature and gives a neutral answer (no source, no summary record, no
// binding) until its own rules are built.
#include "kv/check/checker.h"

namespace kiv::kv {

// ---- Guard returns, re-filled slots, the operation log and alternatives ----

void checker::addAlt(const std::string&, int, const std::string&, bool) {}
bool checker::altVacant(const std::string&) { return false; }
bool checker::noteAltMoves(const std::string&) { return false; }

}  // namespace kiv::kv
