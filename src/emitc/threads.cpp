// Thread statements: argument records, entry functions and spawns on the thread pool.
#include "emitc/emitter.h"

namespace kiv::emitc {

// Not lowered yet: the unit then names kiv_unlowered, and the host compiler refuses it.
void emitter::threadStmt(kv::ThreadStmt*) { b += "    kiv_unlowered;\n"; }

}  // namespace kiv::emitc
