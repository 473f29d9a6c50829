// Stand-ins for the generic let forms and for the ownership, lifetime and port rules that the
// statement checks call. Each keeps its final signature and gives a neutral answer (nothing
// bound, no move, no summary, no error) until its own rules are built.
#include "kv/check/checker.h"

namespace kiv::kv {

// ---- Generic let forms ----

// The template rows are final; the plain rows here are interim, with no guard or empty marks.
void checker::letType(Let* let, bool clash, Type* t, Pos pos) {
  Type* g = groundType(t);
  if (!g) return;
  if (auto e = checkType(curPath, g, false, *pkgStructs, *pkgIfaces)) {
    errs.push_back(*e);
    return;
  }
  if (clash) return;
  let->Type = g;
  Zero* z = pool->make<Zero>();
  z->Type = g;
  z->Pos = pos;
  let->X = z;
  (*vars)[let->Name] = typOf(g);
  note(let->Name);
}
void checker::letPointer(Let* let, bool clash, Type* t) {
  if (letPointerTemplate(let, clash, t) || clash) return;
  Type* p = copyType(t);
  p->Ptr = true;
  let->Type = p;
  Zero* z = pool->make<Zero>();
  z->Type = copyType(p);
  z->Pos = let->Pos;
  let->X = z;
  (*vars)[let->Name] = typOf(p);
  note(let->Name);
}
Type* checker::exprAsType(Expr* e) {
  if (Type* t = exprAsTemplateType(e)) return t;
  Name* n = as<Name>(e);
  if (!n || visible(n->Name)) return nullptr;
  if (!reserved(n->Name) && !pkgStructs->count(n->Name) && !pkgIfaces->count(n->Name)) return nullptr;
  Type* t = pool->make<Type>();
  t->Name = n->Name;
  t->Pos = n->Pos;
  return t;
}
bool checker::pointerZero(const Type* t) const {
  if (auto z = pointerZeroTemplate(t)) return *z;
  if (!t || t->Key || t->Elem || t->Ptr || t->Iface || !t->Args.empty()) return false;
  return t->Name == "u8" || t->Name == "int" || t->Name == "bool" || pkgStructs->count(t->Name);
}

// ---- Zero values, copies and channel origins ----

void checker::markChanEmpty(const std::string&, const typ&) {}
bool checker::looseTemp(Pos, const val&) { return false; }
std::optional<std::string> checker::valueCopyRootDepth(Expr*, int) { return std::nullopt; }
void checker::retargetStruct(const std::string&, const std::string&, const typ&) {}
void checker::noteCopiedZero(const std::string&, const std::string&, const typ&) {}
void checker::noteValueFrom(const std::string&, const std::string&, const typ&) {}
void checker::dropNilReseat(const std::string&, const std::string&, const typ&) {}
void checker::publishFields(const std::string&, const std::string&, std::set<std::string>&, int, const typ&) {
}
std::vector<checker::useCarry> checker::snapshotUses(const std::string&, const typ&) { return {}; }
std::vector<chanOrigin> checker::chanOrigins(Expr*) { return {}; }
void checker::carryChanFields(const std::string&, const std::string&, const typ&) {}
void checker::aliasAggregate(const std::string&, Expr*, const typ&) {}
void checker::bindLitElems(const std::string&, Expr*) {}
void checker::bindLitZeros(const std::string&, Expr*) {}

// ---- Stores ----

bool checker::dropsChan(const typ&) const { return false; }
void checker::releaseTarget(Expr*, Pos) {}
std::string checker::canonIndex(const std::string& slot) const { return slot; }
std::string checker::notePtrFrom(const std::string&, const std::string&) { return ""; }
void checker::publishPointee(const std::string&, const std::string&, const typ&) {}
void checker::noteNilPointeeValue(const std::string&, const std::string&, const typ&) {}
void checker::reseatListed(const std::string&, const std::string&) {}
void checker::clearIncomingExpr(Expr*) {}
bool checker::hasPortSeen(const typ&, std::set<std::string>&) const { return false; }
std::optional<checker::portRef> checker::portKey(Expr*) { return std::nullopt; }
std::optional<checker::moveTo> checker::moveDest(Expr*) { return std::nullopt; }
void checker::rememberChan(Expr*, Expr*) {}
void checker::eachChanField(const std::string&, const typ&, const std::function<void(const std::string&)>&) {}
void checker::clearChanEmpty(Expr*) {}
void checker::noteReplaced(Expr*, const std::string&, bool, const typ&) {}

// ---- Returns and loops ----

bool checker::moveGuard(Pos, Expr*, const val&) { return false; }
void checker::noteIncomingUse(Expr*) {}
void checker::pinLoop(const std::string&) {}
void checker::bindLoopElem(const std::string&, Expr*, const typ&) {}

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
