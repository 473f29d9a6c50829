// The write flags of a function composed over its calls, one step of the package fixed point.
#include "kv/check/checker.h"

namespace kiv::kv {

namespace {

// fn writes its slot s (a parameter index, or recvSlot); true when that is new.
bool wrote(Fn* fn, int s) {
  if (s == recvSlot) {
    if (!fn->Recv || fn->WroteRecv) return false;
    fn->WroteRecv = true;
    return true;
  }
  if (s < 0 || static_cast<size_t>(s) >= fn->Params.size()) return false;
  if (fn->WroteParams.size() < fn->Params.size()) fn->WroteParams.resize(fn->Params.size(), false);
  if (fn->WroteParams[s]) return false;
  fn->WroteParams[s] = true;
  return true;
}

}  // namespace

// map gives, for the callee's receiver when it has one and then each argument, the caller's
// slot that the value comes from (recvSlot for the caller's receiver, SinkUse::NoSlot for none).
bool composeWriteUse(Fn* fn, Fn* callee, const std::vector<int>& map) {
  if (!fn || !callee || callee->Extern) return false;
  bool changed = false;
  size_t at = 0;
  if (callee->Recv) {
    if (callee->WroteRecv && !map.empty()) changed = wrote(fn, map[0]) || changed;
    at = 1;
  }
  for (size_t i = 0; i < callee->WroteParams.size(); i++)
    if (callee->WroteParams[i] && at + i < map.size()) changed = wrote(fn, map[at + i]) || changed;
  return changed;
}

}  // namespace kiv::kv
