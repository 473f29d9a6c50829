// Guard owners and their lives, the move queries, and the use check of every name and field.
#include "kv/check/checker.h"

namespace kiv::kv {

namespace {

bool gone(guardState s) { return s == guardState::moved || s == guardState::maybeMoved; }

// A chain of selectors and indexes down to a name: its slot path is read off the tree and
// computing it changes nothing.
bool plainChain(const Expr* e) {
  for (;;) {
    if (const Select* s = as<Select>(e))
      e = s->X;
    else if (const Index* i = as<Index>(e))
      e = i->X;
    else
      return is<Name>(e);
  }
}

}  // namespace

void checker::bindGuard(const std::string& name) {
  auto v = vars->find(name);
  if (v == vars->end()) return;
  const typ& t = v->second;
  const Struct* s = nullptr;
  if (!t.elem && !t.key && !t.iface && !t.name.empty()) {
    auto st = pkgStructs->find(t.name);
    if (st != pkgStructs->end() && st->second->Guard) s = st->second;
  }
  bool guard = chanTyp(t) || s;
  if (!guard) return;
  // A pointer owns a life only when its pointee owns an arena.
  if (t.ptr && !(s && s->Arena)) return;
  (*places)[name] = place{placeLife(name), arefNone};
}

int checker::placeLife(const std::string& path) {
  auto it = pathLife->lower_bound(path);
  if (it != pathLife->end() && it->first == path) return it->second;
  int id = ++lifeSeq;
  std::string root = headOf(path);
  auto d = declDepth->find(root);
  // Ids only grow over the record: a new one goes last in every map keyed by ids.
  lifeDepth.emplace_hint(lifeDepth.end(), id, d == declDepth->end() ? 0 : d->second);
  pathLife->emplace_hint(it, path, id);
  lifePath->emplace_hint(lifePath->end(), id, path);
  return id;
}

// ---- Move queries ----

bool checker::spent(Expr* e) {
  std::optional<std::string> p = guardPath(e);
  // Without any guard state every slot is live.
  if (!p || noGuardStates()) return false;
  if (gone(guardAt(*p))) return true;
  auto upGone = [this](const std::string& t) {
    std::optional<std::string> at = t;
    while (at && !at->empty()) {
      if (gone(guardAt(*at))) return true;
      at = parentSlot(*at);
    }
    return false;
  };
  if (upGone(chase(*p))) return true;
  for (const std::string& t : mayTargets(*p))
    if (upGone(t)) return true;
  return false;
}

bool checker::parentSpent(Expr* e) {
  std::optional<std::string> p = guardPath(e);
  if (!p || noGuardStates()) return false;
  std::optional<std::string> at = parentSlot(chase(*p));
  while (at && !at->empty()) {
    if (gone(guardAt(*at))) return true;
    at = parentSlot(*at);
  }
  return false;
}

bool checker::ownerMoved(int life) const {
  if (life == 0 || noGuardStates()) return false;
  auto it = lifePath->find(life);
  if (it == lifePath->end()) return false;
  std::optional<std::string> at = it->second;
  while (at && !at->empty()) {
    if (gone(guardAt(*at))) return true;
    at = parentSlot(*at);
  }
  return false;
}

void checker::touch(Expr* e, Pos pos) {
  // A slot is live while no slot has a guard state: nothing to look up.
  if (noGuardStates() && plainChain(e)) return;
  bool bad = false;
  if (inTarget) {
    // Re-filling a moved slot is allowed; a slot under a moved parent is not there to fill.
    bad = parentSpent(e);
  } else {
    bad = spent(e);
    if (!bad)
      if (Name* n = as<Name>(e)) {
        auto p = places->find(n->Name);
        bad = p != places->end() && ownerMoved(p->second.life);
      }
  }
  if (bad) error(pos, "garde déplacée");
}

// ---- Frozen chain ----

bool checker::frozenChain(const std::string& path) const { return frozenUp(path); }

}  // namespace kiv::kv
