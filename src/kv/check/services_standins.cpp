// Stand-ins for the ownership, lifetime, arena, thread and port rules that the checks call.
//
// Each keeps its final signature and gives a neutral answer (no lifetime, no move, no summary,
// no error) until its own rules are built.
#include "kv/check/checker.h"

namespace kiv::kv {

// ---- Ownership flow: parameters and end-of-body summaries (to be built) ----

void checker::noteRetargets() {}

// ---- Sinks (to be built) ----

void checker::applySinks(Pos, Fn*, Expr*, const std::vector<Expr*>&, const std::vector<val>&) {}
void checker::recordSinkUse(Fn*, Expr*, const std::vector<Expr*>&) {}
void checker::noteSink(const std::string&, int) {}
void checker::noteValueSink(Expr*, const val&) {}
void checker::noteStructSink(Expr*, Expr*, const val&) {}
bool composeSinkUse(Fn*, Fn*, const std::vector<int>&) { return false; }

// ---- Places and lifetimes (to be built) ----

checker::lifeRef checker::bindEscape(const std::string&) const { return {}; }
std::optional<int> checker::flowOf(Expr*) const { return std::nullopt; }
bool checker::ifaceStays(Expr*) const { return true; }

// ---- Pointers (to be built) ----

void checker::noteAddr(const std::string&, const std::string&, const std::string&, Pos, const val&) {}
void checker::trackPtr(Pos, const std::string&, Expr*, const val&) {}
void checker::bindRecvPtr(const std::string&, Expr*) {}
void checker::copyStructBinds(const std::string&, const std::string&) {}
void checker::noteFlow(const std::string&, Expr*, const typ&) {}
void checker::markWrite(Expr*, Pos) {}
void checker::holdPtr(Pos, Expr*, Expr*, const val&) {}
bool checker::holdStruct(Pos, Expr*, Expr*, const val&) { return false; }
bool checker::paramStill(const std::string&, const typ&) const { return true; }

// ---- Returns (to be built) ----

bool checker::ifaceLeave(Pos, const val&) { return false; }
void checker::noteReturn(Expr*, const val&) {}

}  // namespace kiv::kv
