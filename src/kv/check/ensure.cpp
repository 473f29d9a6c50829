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
  bool busy = fn == curFn || ensuring.count(fn) || checking.count(fn);
  reads->before(fn, busy);
  if (!fn->Extern && !fn->Done && !busy && !fn->Template) checkOutOfTurn(fn);
  reads->after(fn);
}

void checker::checkOutOfTurn(Fn* fn) {
  ensuring[fn] = true;
  flowSnap s = snap();
  bool wasGeneric = generic;
  Ref<Map<std::string, std::string>> wasParams = tparams;
  generic = false;
  tparams = nullptr;
  checkBody(fn);
  generic = wasGeneric;
  tparams = wasParams;
  restore(s);
  ensuring.erase(fn);
}

}  // namespace kiv::kv
