// Owned values: which types need a drop, moves, and the registration of owners in frames.
#include "emitc/emitter.h"

namespace kiv::emitc {

bool emitter::isGuardType(const kv::Type* t) const {
  return kv::guardCopied(t, [this](const std::string& name) { return structOf(name); });
}

std::string emitter::guardName(const kv::Expr* e) {
  const kv::Type* t = kivType(e);
  return isGuardType(t) ? t->Name : "";
}

// The place keeps a zero value, which its own release later ignores.
std::string emitter::steal(const std::string& x, const std::string& ct) {
  std::string t = fresh();
  preExec("    " + ct + " " + t + " = " + x + ";\n");
  if (ct == "kiv_chan *")
    preExec("    " + x + " = 0;\n");
  else
    preExec("    " + x + " = (" + ct + "){0};\n");
  return t;
}

// The registrations of owners and the drop functions of guard structures are not lowered
// yet: owned values are moved, but nothing releases them at the end of their block.
void emitter::noteDrop(const std::string&, const std::string&) {}
void emitter::noteDropAt(const std::string&, const std::string&) {}
void emitter::noteDropOwned(const std::string&, const kv::Type*, bool) {}
void emitter::noteStructChans(const std::string&, const kv::Type*) {}
void emitter::dropParams(const kv::Fn*) {}
void emitter::emitDrops(std::string&, const std::vector<kv::Struct*>&) {}
std::string emitter::chanDrop(const kv::Type*) const { return "0"; }

// A call result that needs a drop stays in a temporary, so that moves out of it have a place.
Low emitter::ownGuard(Low l, const kv::Type* t, bool pair) {
  if (!isGuardType(t)) return l;
  if (!l.settled) l.text = spill(pair ? pairName(t) : ctype(t), l.text);
  l.settled = true;
  return l;
}

}  // namespace kiv::emitc
