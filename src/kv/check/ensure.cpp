// Snapshots of the per-function state and the out-of-turn check of a callee.
#include "kv/check/checker.h"

namespace kiv::kv {

flowSnap checker::snap() const { return flowSnap{curPath, *this}; }

void checker::restore(const flowSnap& s) {
  curPath = s.curPath;
  static_cast<fnState&>(*this) = s.state;
}

void checker::ensure(Fn* fn) {
  if (!fn) return;
  // Also a function whose check the driver started: mutual recursion reads its summary as it stands.
  // A check out of turn is under way exactly while its checkBody is, so checking holds it too.
  bool busy = fn == curFn || checking.count(fn);
  reads->before(fn, busy);
  if (!fn->Extern && !fn->Done && !busy && !fn->Template) checkOutOfTurn(fn);
  reads->after(fn);
}

void checker::checkOutOfTurn(Fn* fn) {
  // The caller's state is parked in the spare of this nesting depth, left by an earlier nested
  // check, and the spare takes its place: checkBody resets it first, emptying its maps where
  // nothing else holds them, so a nested check makes no new maps and the caller's stay
  // untouched. By index: a deeper check may add spares and move them.
  size_t depth = outOfTurnDepth++;
  if (spareStates.size() <= depth) spareStates.emplace_back();
  static_cast<fnState&>(*this).swap(spareStates[depth]);
  std::string wasPath = curPath;
  bool wasGeneric = generic;
  Ref<Map<std::string, std::string>> wasParams = tparams;
  generic = false;
  tparams = nullptr;
  checkBody(fn);
  generic = wasGeneric;
  tparams = wasParams;
  curPath = std::move(wasPath);
  static_cast<fnState&>(*this).swap(spareStates[depth]);
  outOfTurnDepth--;
}

}  // namespace kiv::kv
