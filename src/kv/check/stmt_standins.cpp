// Stand-ins for the generic let forms and for the ownership, lifetime and port rules that the
// statement checks call. Each keeps its final signature and gives a neutral answer (nothing
// bound, no move, no summary, no error) until its own rules are built.
#include "kv/check/checker.h"

namespace kiv::kv {

// ---- Generic let forms ----

// ---- Zero values, copies and channel origins ----

bool checker::looseTemp(Pos, const val&) { return false; }
std::optional<std::string> checker::valueCopyRootDepth(Expr*, int) { return std::nullopt; }
void checker::retargetStruct(const std::string&, const std::string&, const typ&) {}
void checker::noteValueFrom(const std::string&, const std::string&, const typ&) {}
void checker::publishFields(const std::string&, const std::string&, std::set<std::string>&, int, const typ&) {
}
std::vector<checker::useCarry> checker::snapshotUses(const std::string&, const typ&) { return {}; }
std::vector<chanOrigin> checker::chanOrigins(Expr*) { return {}; }
void checker::bindLitElems(const std::string&, Expr*) {}
void checker::bindLitZeros(const std::string&, Expr*) {}

// ---- Stores ----

void checker::publishPointee(const std::string&, const std::string&, const typ&) {}
void checker::noteNilPointeeValue(const std::string&, const std::string&, const typ&) {}
void checker::clearIncomingExpr(Expr*) {}
void checker::rememberChan(Expr*, Expr*) {}
void checker::noteReplaced(Expr*, const std::string&, bool, const typ&) {}

// ---- Returns and loops ----

void checker::noteIncomingUse(Expr*) {}

// ---- Joins of the ownership flow ----

void checker::keepJoinRetargets(const Map<std::string, ptrSrc>&, const Map<std::string, ptrSrc>&,
                                const Map<std::string, ptrSrc>&) {}
void checker::keepArmRetargets(const Map<std::string, ptrSrc>&, const Map<std::string, ptrSrc>&) {}

// Bindings and pointer sources fall back to the state before the split.
Ref<Map<std::string, ptrBind>> joinBinds(const Ref<Map<std::string, ptrBind>>& base,
                                         const Ref<Map<std::string, ptrBind>>&,
                                         const Ref<Map<std::string, ptrBind>>&) {
  return base ? std::make_shared<Map<std::string, ptrBind>>(*base) : nullptr;
}

Map<std::string, ptrSrc> joinPtr(const Map<std::string, ptrSrc>& base, const Map<std::string, ptrSrc>&,
                                 const Map<std::string, ptrSrc>&) {
  return base;
}

Map<std::string, std::vector<chanOrigin>> joinChanFrom(
    const std::vector<const Map<std::string, std::vector<chanOrigin>>*>& maps) {
  return maps.empty() || !maps[0] ? Map<std::string, std::vector<chanOrigin>>{} : *maps[0];
}

// Whole: a held value survives a join only where every side holds the same one.
Map<std::string, ifaceHold> joinIfaceHold(const std::vector<const Map<std::string, ifaceHold>*>& maps) {
  Map<std::string, ifaceHold> out;
  if (maps.empty() || !maps[0]) return out;
  for (const auto& [k, h] : *maps[0]) {
    bool all = true;
    for (size_t i = 1; i < maps.size() && all; i++) {
      const auto* m = maps[i];
      auto it = m ? m->find(k) : Map<std::string, ifaceHold>::const_iterator{};
      all = m && it != m->end() && it->second.slot == h.slot && it->second.concrete == h.concrete;
    }
    if (all) out[k] = h;
  }
  return out;
}

std::vector<ChanOp> joinOps(const std::vector<ChanOp>& a, const std::vector<ChanOp>&) { return a; }

Map<std::string, int> joinReseat(const Map<std::string, int>& base, const Map<std::string, int>&,
                                 const Map<std::string, int>&) {
  return base;
}

}  // namespace kiv::kv
