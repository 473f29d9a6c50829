// The read log of the body passes: what each check read of other summaries, and whether a later
// pass may keep the check as it was.
#include "kv/check/checker.h"

namespace kiv::kv {

void readLog::before(const Fn* fn, bool underCheck) {
  if (frames.empty()) return;
  // A summary still being made is read half made.
  if (underCheck) {
    frames.back().open = true;
    return;
  }
  if (fn->Done || fn->Extern || fn->Template) return;
  // A declared function checked out of turn: an earlier read in this check may have found it
  // unchecked. Only an instance this check has just made cannot have been read before.
  auto it = fns.find(fn);
  if (it == fns.end() || it->second.original || it->second.checks > 0) frames.back().open = true;
}

void readLog::after(const Fn* fn) {
  if (frames.empty()) return;
  std::vector<dep>& deps = frames.back().deps;
  unsigned long ver = fns[fn].ver;
  for (const dep& d : deps)
    if (d.fn == fn && d.ver == ver) return;
  deps.push_back(dep{fn, ver});
}

void readLog::begin(const Fn* fn, size_t errs, size_t warns, bool generic) {
  frames.push_back(frame{fn, generic, errs, warns, tableStamp.load(std::memory_order_relaxed), {}});
}

void readLog::end(const Fn* fn, size_t errs, size_t warns) {
  frame f = std::move(frames.back());
  frames.pop_back();
  entry& e = fns[fn];
  e.checks++;
  // A check that reported anything, or under which the tables moved, is made again: the
  // reports of a pass are gathered anew, and a table read may not read the same twice.
  e.keepable = !f.open && f.fn == fn && errs == f.errs && warns == f.warns &&
               f.stamp == tableStamp.load(std::memory_order_relaxed);
  e.left = e.ver;
  e.deps = std::move(f.deps);
}

bool readLog::keep(const Fn* fn) const {
  auto it = fns.find(fn);
  if (it == fns.end() || !it->second.keepable || it->second.left != it->second.ver) return false;
  for (const dep& d : it->second.deps) {
    auto at = fns.find(d.fn);
    if (at == fns.end() || at->second.ver != d.ver) return false;
  }
  return true;
}

}  // namespace kiv::kv
