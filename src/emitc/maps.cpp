// Maps: pair sets of key and value types, map literals and map indexing.
#include "emitc/emitter.h"

namespace kiv::emitc {

// Not lowered yet: the unit then names kiv_unlowered, and the host compiler refuses it.
emitter::pairSet emitter::ensurePair(const kv::Type*, const kv::Type*) {
  return {"kiv_unlowered", "kiv_unlowered", "kiv_unlowered"};
}
Low emitter::mapLit(kv::MapLit*) { return {"kiv_unlowered", true}; }
Low emitter::mapIndex(kv::Index*, bool) { return {"kiv_unlowered", true}; }

}  // namespace kiv::emitc
