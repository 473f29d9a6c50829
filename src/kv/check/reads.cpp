// The read log of the body passes: what each check read of other summaries, and whether a later
// pass may keep the check as it was.
#include <algorithm>

#include "kv/check/checker.h"

namespace kiv::kv {

void readLog::before(const Fn* fn, bool underCheck) {
  if (!live) return;
  // A summary still being made is read half made.
  if (underCheck) {
    top().open = true;
    return;
  }
  if (fn->Done || fn->Extern || fn->Template) return;
  // A declared function checked out of turn: an earlier read in this check may have found it
  // unchecked. Only an instance this check has just made cannot have been read before. Such a
  // read saw what the check leaves unless the check moves the summary's version (the tables
  // that grounding may change are stamped): after() tells.
  auto it = fns.find(fn);
  if (it == fns.end() || it->second.original || it->second.checks > 0)
    top().outOfTurn.push_back(dep{fn, it == fns.end() ? 0 : it->second.ver});
}

namespace {

// Up to this many reads a check's list is searched in line; past it through the index.
constexpr size_t depScan = 16;

size_t depHash(const Fn* fn, unsigned long ver) {
  return reinterpret_cast<uintptr_t>(fn) ^ (ver * 0xff51afd7ed558ccdULL);
}

}  // namespace

void readLog::after(const Fn* fn) {
  if (!live) return;
  frame& f = top();
  std::vector<dep>& deps = f.deps;
  unsigned long ver = fns[fn].ver;
  if (!f.outOfTurn.empty() && f.outOfTurn.back().fn == fn) {
    if (f.outOfTurn.back().ver != ver) f.open = true;
    f.outOfTurn.pop_back();
  }
  if (deps.size() <= depScan) {
    for (const dep& d : deps)
      if (d.fn == fn && d.ver == ver) return;
    deps.push_back(dep{fn, ver});
    if (deps.size() > depScan)
      for (size_t at = 0; at < deps.size(); at++)
        f.depIdx.place(depHash(deps[at].fn, deps[at].ver), static_cast<uint32_t>(at));
    return;
  }
  size_t h = depHash(fn, ver);
  auto same = [&](uint32_t at) { return deps[at].fn == fn && deps[at].ver == ver; };
  if (f.depIdx.locate(h, same) != probeIndex<uint32_t>::npos) return;
  deps.push_back(dep{fn, ver});
  f.depIdx.place(h, static_cast<uint32_t>(deps.size() - 1));
}

void readLog::begin(const Fn* fn, size_t errs, size_t warns, bool generic) {
  // A template's check is never kept, and its sink uses go in at once: an instance made
  // during it copies them.
  // A frame left by an earlier check keeps the room of its lists.
  if (live == frames.size()) frames.emplace_back();
  frame& f = frames[live++];
  f.deps.clear();
  f.outOfTurn.clear();
  f.uses.clear();
  f.lists.clear();
  f.fn = fn;
  f.open = generic;
  f.errs = errs;
  f.warns = warns;
  f.stamp = tableStamp.load(std::memory_order_relaxed);
  f.holdsUses = !generic;
}

std::vector<SinkUse>* readLog::heldUses(const Fn* fn) {
  if (!live || top().fn != fn || !top().holdsUses) return nullptr;
  return &top().uses;
}

void readLog::end(Fn* fn, size_t errs, size_t warns) {
  frame& f = frames[--live];
  // The uses of a function's first check make its list, exactly as long.
  if (fn->SinkUses.empty()) fn->SinkUses.reserve(f.uses.size());
  for (SinkUse& u : f.uses) fn->SinkUses.push_back(std::move(u));
  entry& e = fns[fn];
  e.checks++;
  // A check that reported anything, or under which the tables moved, is made again: the
  // reports of a pass are gathered anew, and a table read may not read the same twice.
  e.keepable = !f.open && f.fn == fn && errs == f.errs && warns == f.warns &&
               f.stamp == tableStamp.load(std::memory_order_relaxed);
  e.left = e.ver;
  e.deps.assign(f.deps.data(), f.deps.size());
  e.lists.assign(f.lists.data(), f.lists.size());
  // An index is made only for a check of many reads: a frame that keeps one would clear it
  // slot by slot at every check after.
  if (f.depIdx.used()) f.depIdx = probeIndex<uint32_t>();
}

void readLog::readImpls(const std::string& iface, const Sig& sig,
                        const std::shared_ptr<const std::vector<Fn*>>& list, unsigned long stamp) {
  if (!live) return;
  auto [at, made] = listIds.try_emplace({iface, sig.Name.str()}, static_cast<uint32_t>(lists.size()));
  if (made) lists.push_back(implList{iface, sig, nullptr, 0, 0});
  uint32_t l = at->second;
  relist(l, list, stamp);
  std::vector<listDep>& read = top().lists;
  unsigned long ver = lists[l].ver;
  for (const listDep& d : read)
    if (d.list == l && d.ver == ver) return;
  read.push_back(listDep{l, ver});
}

void readLog::relist(uint32_t l, const std::shared_ptr<const std::vector<Fn*>>& list, unsigned long stamp) {
  implList& il = lists[l];
  il.stamp = stamp;
  if (il.fns == list) return;
  bool same = il.fns && list && *il.fns == *list;
  il.fns = list;
  if (same) return;
  il.ver++;
  if (!list) return;
  // A list linked for the first time is in no member's links but through a repeat here, which
  // is then its last: a package of many interfaces links each of thousands of members to each.
  bool fresh = !il.linked;
  il.linked = true;
  // A member that leaves the list keeps its link: it only moves the version more often.
  for (const Fn* m : *list) {
    std::vector<uint32_t>& in = inLists[m];
    if (fresh ? in.empty() || in.back() != l : std::find(in.begin(), in.end(), l) == in.end())
      in.push_back(l);
  }
}

bool readLog::keep(const Fn* fn) const {
  auto it = fns.find(fn);
  if (it == fns.end() || !it->second.keepable || it->second.left != it->second.ver) return false;
  for (const dep& d : it->second.deps) {
    auto at = fns.find(d.fn);
    if (at == fns.end() || at->second.ver != d.ver) return false;
  }
  // A list found at another table stamp may not be what the tables give now.
  for (const listDep& d : it->second.lists) {
    const implList& l = lists[d.list];
    if (l.ver != d.ver || l.stamp != tableStamp.load(std::memory_order_relaxed)) return false;
  }
  return true;
}

}  // namespace kiv::kv
