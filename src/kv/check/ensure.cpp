// Snapshots of the per-function state and the out-of-turn check of a callee.
#include "kv/check/checker.h"

namespace kiv::kv {

flowSnap checker::snap() const {
  flowSnap s;
  s.curPath = curPath;
  s.vars = vars;
  s.declDepth = declDepth;
  s.locals = locals;
  s.places = places;
  s.arenas = arenas;
  s.guardStates = guardStates;
  s.pathLife = pathLife;
  s.lifePath = lifePath;
  s.preLoop = preLoop;
  s.ptrBinds = ptrBinds;
  s.flowParam = flowParam;
  s.blockDepth = blockDepth;
  s.groupDepths = groupDepths;
  s.pins = pins;
  s.defers = defers;
  s.sending = sending;
  s.incoming = incoming;
  s.incomingFrom = incomingFrom;
  s.ptrSrcs = ptrSrcs;
  s.replaced = replaced;
  s.yields = yields;
  s.origins = origins;
  s.ifaceHolds = ifaceHolds;
  s.chanOps = chanOps;
  s.reseats = reseats;
  s.guardStamps = guardStamps;
  s.chanAlts = chanAlts;
  s.published = published;
  s.altFields = altFields;
  s.aliases = aliases;
  s.zeroed = zeroed;
  s.storage = storage;
  s.storageSeq = storageSeq;
  s.frozenStorage = frozenStorage;
  s.wroteRecv = wroteRecv;
  s.wroteParams = wroteParams;
  s.returnsFrozen = returnsFrozen;
  s.retFrozenFrom = retFrozenFrom;
  s.valueParam = valueParam;
  s.valuePath = valuePath;
  s.inThread = inThread;
  s.owners = owners;
  s.portKeep = portKeep;
  s.inTarget = inTarget;
  s.hasDest = hasDest;
  s.destDepth = destDepth;
  s.destName = destName;
  s.curFn = curFn;
  return s;
}

void checker::restore(const flowSnap& s) {
  curPath = s.curPath;
  vars = s.vars;
  declDepth = s.declDepth;
  locals = s.locals;
  places = s.places;
  arenas = s.arenas;
  guardStates = s.guardStates;
  pathLife = s.pathLife;
  lifePath = s.lifePath;
  preLoop = s.preLoop;
  ptrBinds = s.ptrBinds;
  flowParam = s.flowParam;
  blockDepth = s.blockDepth;
  groupDepths = s.groupDepths;
  pins = s.pins;
  defers = s.defers;
  sending = s.sending;
  incoming = s.incoming;
  incomingFrom = s.incomingFrom;
  ptrSrcs = s.ptrSrcs;
  replaced = s.replaced;
  yields = s.yields;
  origins = s.origins;
  ifaceHolds = s.ifaceHolds;
  chanOps = s.chanOps;
  reseats = s.reseats;
  guardStamps = s.guardStamps;
  chanAlts = s.chanAlts;
  published = s.published;
  altFields = s.altFields;
  aliases = s.aliases;
  zeroed = s.zeroed;
  storage = s.storage;
  storageSeq = s.storageSeq;
  frozenStorage = s.frozenStorage;
  wroteRecv = s.wroteRecv;
  wroteParams = s.wroteParams;
  returnsFrozen = s.returnsFrozen;
  retFrozenFrom = s.retFrozenFrom;
  valueParam = s.valueParam;
  valuePath = s.valuePath;
  inThread = s.inThread;
  owners = s.owners;
  portKeep = s.portKeep;
  inTarget = s.inTarget;
  hasDest = s.hasDest;
  destDepth = s.destDepth;
  destName = s.destName;
  curFn = s.curFn;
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
