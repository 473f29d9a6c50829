// Block frames: what leaving a block does, in order, and its replay at every early exit.
#include "emitc/emitter.h"

namespace kiv::emitc {

void emitter::pushFrame(const std::string& arena, bool join) {
  blockFrame f;
  f.arena = arena;
  f.join = join;
  if (join) {
    f.group = fresh();
    b += "    kiv_group " + f.group + " = {0};\n";
  }
  blocks.push_back(std::move(f));
}

// Channels are closed before the join so that a thread blocked on one of them wakes up;
// deferred calls and drops run after the threads, newest first; channels are freed after
// the drops and the arena last, so both can still be read until then.
void emitter::writeFrame(size_t i) {
  const blockFrame& f = blocks[i];
  for (const std::string& c : f.chans) b += "    kiv_chan_close(" + c + ");\n";
  if (!f.group.empty()) b += "    kiv_join(&" + f.group + ");\n";
  for (size_t k = f.stmts.size(); k-- > 0;) b += f.stmts[k];
  for (const std::string& c : f.chans) b += "    kiv_chan_free(&(" + c + "));\n";
  if (!f.arena.empty()) b += "    kiv_arena_free(" + f.arena + ");\n";
}

void emitter::popFrame() {
  if (!blocks.empty()) blocks.pop_back();
}

void emitter::writeAllFrames() {
  for (size_t i = blocks.size(); i-- > 0;) writeFrame(i);
}

std::string emitter::frameSrc() {
  std::string saved;
  saved.swap(b);
  writeAllFrames();
  std::string out;
  out.swap(b);
  b.swap(saved);
  return out;
}

// The exit code of one frame as text, for exits that are written among the pre-statements.
std::string emitter::frameText(size_t i) {
  std::string saved;
  saved.swap(b);
  writeFrame(i);
  std::string out;
  out.swap(b);
  b.swap(saved);
  return out;
}

}  // namespace kiv::emitc
