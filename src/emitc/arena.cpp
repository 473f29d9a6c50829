// Arena calls: make and append on an arena or on a guard's own arena, and arena conversions.
#include "emitc/emitter.h"

namespace kiv::emitc {

// Not lowered yet: the unit then names kiv_unlowered, and the host compiler refuses it.
Low emitter::arenaCall(kv::MethCall*) { return {"kiv_unlowered", true}; }
Low emitter::arenaBytes(kv::Convert*, const std::string&) { return {"kiv_unlowered", true}; }

}  // namespace kiv::emitc
