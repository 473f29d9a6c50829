// Snapshots of the per-function state and the out-of-turn check of a callee.
#include "kv/check/checker.h"

namespace kiv::kv {

flowSnap checker::snap() const { return flowSnap{curPath, *this}; }

void checker::restore(const flowSnap& s) {
  curPath = s.curPath;
  static_cast<fnState&>(*this) = s.state;
}

void checker::ensure(Fn* fn) {
  if (!fn || fn->Extern || fn->Done || fn == curFn || fn->Template) return;
  // Also a function whose check the driver started: mutual recursion reads its summary as it stands.
  if (ensuring.count(fn) || checking.count(fn)) return;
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
