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

namespace {

// Up to this many reads a check's list is searched in line; past it through the index.
constexpr size_t depScan = 16;

size_t depHome(const Fn* fn, unsigned long ver, size_t mask) {
  uint64_t h = (reinterpret_cast<uintptr_t>(fn) ^ (ver * 0xff51afd7ed558ccdULL)) * 0x9e3779b97f4a7c15ULL;
  return static_cast<size_t>(h >> 32) & mask;
}

// The index of f's reads made again, with room for twice as many.
void indexDeps(readLog::frame& f) {
  size_t n = 64;
  while (n < f.deps.size() * 4) n *= 2;
  f.depIdx.assign(n, 0);
  for (size_t at = 0; at < f.deps.size(); at++) {
    size_t i = depHome(f.deps[at].fn, f.deps[at].ver, n - 1);
    while (f.depIdx[i] != 0) i = (i + 1) & (n - 1);
    f.depIdx[i] = static_cast<uint32_t>(at + 1);
  }
}

}  // namespace

void readLog::after(const Fn* fn) {
  if (frames.empty()) return;
  frame& f = frames.back();
  std::vector<dep>& deps = f.deps;
  unsigned long ver = fns[fn].ver;
  if (f.depIdx.empty()) {
    for (const dep& d : deps)
      if (d.fn == fn && d.ver == ver) return;
    deps.push_back(dep{fn, ver});
    if (deps.size() > depScan) indexDeps(f);
    return;
  }
  size_t mask = f.depIdx.size() - 1;
  size_t i = depHome(fn, ver, mask);
  for (; f.depIdx[i] != 0; i = (i + 1) & mask) {
    const dep& d = deps[f.depIdx[i] - 1];
    if (d.fn == fn && d.ver == ver) return;
  }
  deps.push_back(dep{fn, ver});
  f.depIdx[i] = static_cast<uint32_t>(deps.size());
  // At most half full, so that a new read meets a free slot soon.
  if (deps.size() * 2 > f.depIdx.size()) indexDeps(f);
}

void readLog::begin(const Fn* fn, size_t errs, size_t warns, bool generic) {
  frames.push_back(frame{fn, generic, errs, warns, tableStamp.load(std::memory_order_relaxed), {}, {}});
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
