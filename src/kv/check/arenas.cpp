// Arena blocks and the []u8 copy that lives in the innermost one.
#include "kv/check/checker.h"

namespace kiv::kv {

// Whole: the block, its life and its name; what allocates in it is still to come.
bool checker::arena(ArenaStmt* s) {
  const std::string& name = s->Name;
  bool clash = visible(name) || outer(name);
  if (clash) {
    error(s->Pos, "%s : surcharge de nom", name);
    pushDepth(true);
    auto [body, term] = stmts(s->Body);
    s->Body = std::move(body);
    popDepth(true);
    return term;
  }
  pushDepth(true);
  int life = lifeOutlives;
  if (!s->Thread) {
    life = ++lifeSeq;
    lifeDepth[life] = blockDepth;
    if (s->Shared) sharedLives[life] = true;
  }
  (*vars)[name] = named("arena");
  note(name);
  tag(name, life, arefNone);
  arenas->push_back(arenaFrame{name, life, blockDepth});
  auto [body, term] = stmts(s->Body);
  s->Body = std::move(body);
  arenas->pop_back();
  popDepth(true);
  return term;
}

val checker::convert(Convert* c) {
  const Type* t = c->Type;
  bool bytes = t && t->Name.empty() && t->Elem && !t->Key && !t->Ptr && t->Elem->Name == "u8" &&
               !t->Elem->Ptr && !t->Elem->Elem && !t->Elem->Key && t->Elem->Args.empty();
  if (!bytes) {
    error(c->Pos, "conversion : pas dans cette version");
    expr(c->X);
    return val{};
  }
  val x = expr(c->X);
  if (!x.ok) return val{};
  if (x.pair) {
    error(exprPos(c->X), "or return attendu");
    return val{};
  }
  if (!same(x.t, named("string"))) {
    error(c->Pos, "[]u8 attend une chaîne");
    return val{};
  }
  val r = unowned(sliceOf(named("u8")));
  // The copy lives in the innermost open arena block, else in the frame.
  if (arenas && !arenas->empty()) {
    const arenaFrame& a = arenas->back();
    c->Arena = a.name;
    r.life = a.life;
  } else {
    c->Arena = "";
    r.local = true;
  }
  return r;
}

}  // namespace kiv::kv
