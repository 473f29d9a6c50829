// Interfaces: method table types, boxing, and calls through an interface value.
#include "emitc/emitter.h"

namespace kiv::emitc {

// Not lowered yet: the unit then names kiv_unlowered, and the host compiler refuses it
// rather than build a program that behaves wrongly.
void emitter::emitIfaceType(std::string&, const kv::Iface*) {}
Low emitter::box(kv::Box*) { return {"kiv_unlowered", true}; }
Low emitter::ifaceCall(kv::MethCall*, bool) { return {"kiv_unlowered", true}; }

}  // namespace kiv::emitc
