// Stand-ins for the ownership, lifetime, arena, thread and port rules that the checks call.
//
// Each keeps its final signature and gives a neutral answer (no lifetime, no move, no summary,
// no error) until its own rules are built.
#include "kv/check/checker.h"

namespace kiv::kv {

// ---- Ownership flow: parameters and end-of-body summaries (to be built) ----

void checker::noteRetargets() {}

}  // namespace kiv::kv
