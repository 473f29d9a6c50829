// Channels: opening, send and receive, loops over a channel, select, deferred operations.
#include "emitc/emitter.h"

namespace kiv::emitc {

// Not lowered yet: the unit then names kiv_unlowered, and the host compiler refuses it.
Low emitter::chanOpen(kv::ChanOpen*) { return {"kiv_unlowered", true}; }
Low emitter::chanCall(kv::MethCall*) { return {"kiv_unlowered", true}; }
void emitter::forChan(kv::ForIn*) { b += "    kiv_unlowered;\n"; }
void emitter::selectStmt(kv::SelectStmt*) { b += "    kiv_unlowered;\n"; }
std::string emitter::captureChan(kv::MethCall*) { return "    kiv_unlowered;\n"; }

}  // namespace kiv::emitc
