// The pure joins of the flow maps at branches and loops.
#include "kv/check/checker.h"

namespace kiv::kv {

bool callYieldEmpty(const Expr* e) {
  if (const Call* c = as<Call>(e)) return c->YieldEmpty;
  if (const MethCall* m = as<MethCall>(e)) return m->YieldEmpty;
  if (const OrReturn* o = as<OrReturn>(e)) return callYieldEmpty(o->X);
  if (const Addr* a = as<Addr>(e)) return callYieldEmpty(a->X);
  return false;
}

GuardMap joinGuard(const GuardMap& a, const GuardMap& b) {
  GuardMap out;
  auto state = [](const GuardMap& m, const std::string& k) {
    auto it = m.find(k);
    return it == m.end() ? guardState::live : it->second;
  };
  auto one = [&](const std::string& k) {
    guardState x = state(a, k), y = state(b, k);
    if (x == y) {
      if (x != guardState::live) out[k] = x;
      return;
    }
    // Empty or frozen on one side and live on the other keeps the mark; anything else may be gone.
    guardState lo = std::min(x, y), hi = std::max(x, y);
    if (lo == guardState::live && (hi == guardState::empty || hi == guardState::frozen))
      out[k] = hi;
    else
      out[k] = guardState::maybeMoved;
  };
  for (const auto& [k, v] : a) one(k);
  for (const auto& [k, v] : b)
    if (!a.count(k)) one(k);
  return out;
}

Map<std::string, int> joinDeferred(const Map<std::string, int>& a, const Map<std::string, int>& b) {
  Map<std::string, int> out = a;
  for (const auto& [k, d] : b) {
    auto it = out.find(k);
    if (it == out.end() || d < it->second) out[k] = d;
  }
  return out;
}

Map<std::string, bool> joinIncoming(const Map<std::string, bool>& a, const Map<std::string, bool>& b) {
  Map<std::string, bool> out;
  for (const auto& [k, on] : a)
    if (on) out[k] = true;
  for (const auto& [k, on] : b)
    if (on) out[k] = true;
  return out;
}

Map<std::string, std::string> joinOrigin(const Map<std::string, std::string>& a,
                                         const Map<std::string, std::string>& b) {
  Map<std::string, std::string> out;
  for (const auto& [k, src] : a)
    if (!src.empty()) out[k] = src;
  for (const auto& [k, src] : b) {
    if (src.empty()) continue;
    auto it = out.find(k);
    // Where both sides name different sources, the first one's stays.
    if (it == out.end()) out[k] = src;
  }
  return out;
}

Map<std::string, bool> joinReplaced(const Map<std::string, bool>& p, const Map<std::string, bool>& a,
                                    const Map<std::string, bool>& b) {
  Map<std::string, bool> out = p;
  for (const auto& [k, on] : a) {
    if (!on) continue;
    auto it = b.find(k);
    if (it != b.end() && it->second) out[k] = true;
  }
  return out;
}

Ref<Map<std::string, std::string>> joinPort(const Ref<Map<std::string, std::string>>& a,
                                            const Ref<Map<std::string, std::string>>& b) {
  bool aEmpty = !a || a->empty(), bEmpty = !b || b->empty();
  if (aEmpty && bEmpty) return nullptr;
  auto out = fresh<Map<std::string, std::string>>();
  static const Map<std::string, std::string> none;
  const auto& am = a ? *a : none;
  const auto& bm = b ? *b : none;
  static const std::string unknown = "?";
  for (const auto& [k, tag] : am) {
    auto it = bm.find(k);
    out->emplace(k, it != bm.end() && it->second == tag ? tag : unknown);
  }
  for (const auto& [k, tag] : bm)
    if (!am.count(k)) out->emplace(k, unknown);
  return out;
}

Map<int, bool> joinFrozenSt(const Map<int, bool>& a, const Map<int, bool>& b) {
  Map<int, bool> out;
  for (const auto& [id, on] : a)
    if (on) out[id] = true;
  for (const auto& [id, on] : b)
    if (on) out[id] = true;
  return out;
}

Map<std::string, int> joinStor(const Map<std::string, int>& a, const Map<std::string, int>& b) {
  Map<std::string, int> out = a;
  for (const auto& [k, id] : b) out[k] = id;
  return out;
}

Map<std::string, int> joinStamps(const GuardMap& states, const Map<std::string, int>& a,
                                 const Map<std::string, int>& b) {
  Map<std::string, int> out;
  auto stamp = [](const Map<std::string, int>& m, const std::string& k) {
    auto it = m.find(k);
    return it == m.end() ? 0 : it->second;
  };
  for (const auto& [k, s] : states) {
    int v = std::max(stamp(a, k), stamp(b, k));
    if (v > 0) out[k] = v;
  }
  return out;
}

}  // namespace kiv::kv
