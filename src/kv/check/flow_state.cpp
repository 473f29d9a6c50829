// Guard states with their stamps, the frozen queries, and the pointer chase of slot paths.
#include "kv/check/checker.h"

namespace kiv::kv {

namespace {

// Every rewrite of a chase is bounded: bindings may point at each other.
constexpr int chaseRewrites = 8;

bool hasBinds(const Ref<Map<std::string, ptrBind>>& b) { return b && !b->empty(); }

}  // namespace

// The plain slot text of ptrSlot is never needed as a fallback: a name, selector and index
// chain always has a guard path, and it is the same text.
std::optional<std::string> checker::slotPath(Expr* e) { return guardPath(e); }

std::optional<std::string> checker::chasedSlot(Expr* e) {
  std::optional<std::string> p = slotPath(e);
  if (p) *p = chase(*p);
  return p;
}

// ---- Pointer chase ----

namespace {

// One rewrite of path by the binding of its longest bound prefix, into out; false when none
// applies. A rewrite never gives path back: the bound slot differs from the prefix it replaces.
bool rewriteOnce(const Map<std::string, ptrBind>& binds, const std::string& path, const std::string& skip,
                 std::string& out) {
  size_t n = path.size();
  std::string prefix;
  for (;;) {
    prefix.assign(path, 0, n);
    auto it = binds.find(prefix);
    if (it != binds.end()) {
      const ptrBind& b = it->second;
      bool usable = !b.slot.empty() && b.slot != prefix && !b.chanBorrow;
      bool notSkipped = prefix != skip;
      // An element slot bound to another element slot rewrites even when skipped.
      bool elemToElem = prefix == skip && n == path.size() && prefix.size() >= 2 &&
                        prefix.compare(prefix.size() - 2, 2, "[]") == 0 &&
                        b.slot.find("[]") != std::string::npos;
      if (usable && (notSkipped || elemToElem)) {
        out.assign(b.slot).append(path, n, std::string::npos);
        return true;
      }
    }
    size_t dot = prefix.rfind('.');
    if (dot != std::string::npos && dot >= 1) {
      n = dot;
      continue;
    }
    if (n > 2 && prefix.compare(n - 2, 2, "[]") == 0) {
      n -= 2;
      continue;
    }
    return false;
  }
}

}  // namespace

std::string checker::chaseSkip(const std::string& path, const std::string& skip) const {
  if (!hasBinds(ptrBinds) || path.empty()) return path;
  std::string out;
  return rewriteOnce(*ptrBinds, path, skip, out) ? out : path;
}

std::string checker::chaseOnce(const std::string& path) const { return chaseSkip(path, ""); }

std::string checker::chase(const std::string& path) const {
  if (!hasBinds(ptrBinds) || path.empty()) return path;
  std::string p = path, next;
  for (int i = 0; i < chaseRewrites && rewriteOnce(*ptrBinds, p, "", next); i++) p.swap(next);
  return p;
}

// ---- Guard states ----

int checker::prefixGen(const std::string& path) const {
  if (!reseats || reseats->empty() || path.empty()) return 0;
  int sum = 0;
  std::string p = path;
  for (;;) {
    auto it = reseats->find(p);
    if (it != reseats->end()) sum += it->second;
    std::optional<std::string> up = dotParent(p);
    if (!up) break;
    p = *up;
  }
  return sum;
}

void checker::setGuard(const std::string& path, guardState state) {
  if (path.empty()) return;
  (*guardStates)[path] = state;
  (*guardStamps)[path] = prefixGen(path);
}

guardState checker::guardAt(const std::string& path) const {
  if (path.empty() || !guardStates) return guardState::live;
  auto it = guardStates->find(path);
  if (it == guardStates->end()) return guardState::live;
  int stamp = 0;
  if (guardStamps) {
    auto s = guardStamps->find(path);
    if (s != guardStamps->end()) stamp = s->second;
  }
  return stamp >= prefixGen(path) ? it->second : guardState::live;
}

void checker::dropGuard(const std::string& path) {
  guardStates->erase(path);
  guardStamps->erase(path);
}

void checker::reopenSlot(const std::string& path) {
  if (path.empty()) return;
  switch (guardAt(path)) {
    case guardState::moved:
    case guardState::empty: dropGuard(path); break;
    case guardState::maybeMoved:
      if (!frozenViaStorage(path)) dropGuard(path);
      break;
    default: break;
  }
}

// ---- Frozen queries ----

bool checker::frozenUp(const std::string& path) const {
  if (noGuardStates()) return false;
  std::optional<std::string> p = path;
  while (p && !p->empty()) {
    if (guardAt(*p) == guardState::frozen) return true;
    p = parentSlot(*p);
  }
  return false;
}

bool checker::frozenViaStorage(const std::string& path) const {
  if (!frozenStorage || frozenStorage->empty() || path.empty()) return false;
  std::optional<std::string> p = path;
  while (p && !p->empty()) {
    for (int id : idsAt(*p)) {
      auto f = frozenStorage->find(id);
      if (f != frozenStorage->end() && f->second) return true;
    }
    p = parentSlot(*p);
  }
  return false;
}

bool checker::frozenPath(const std::string& path) const { return frozenUp(path) || frozenViaStorage(path); }

bool checker::sourceFrozen(Expr* e) {
  if (!e) return false;
  if (is<Freezed>(e)) return true;
  return sourceFrozenAt(e, chasedSlot(e));
}

bool checker::sourceFrozenAt(Expr* e, const std::optional<std::string>& chased) {
  if (chased && frozenPath(*chased)) return true;
  std::optional<std::string> root = valueRoot(e);
  return root && !root->empty() && guardAt(*root) == guardState::frozen;
}

}  // namespace kiv::kv
