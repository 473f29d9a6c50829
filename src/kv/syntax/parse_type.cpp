// The grammar of types, and the bracket after a name: type arguments or an index.
#include "kv/syntax/parse_impl.h"

namespace kiv::kv {

Type* Parser::typ() {
  Level level(*this);
  Pos pos = cur().pos();
  bool ptr = false;
  if (at(Kind::Mul)) {
    next();
    ptr = true;
    if (at(Kind::Mul)) failf("pointeur : pas dans cette version");
  }
  switch (kind_) {
    case Kind::LBrack: {
      if (ptr) failf("pointeur : pas dans cette version");
      next();
      expect(Kind::RBrack);
      Type* elem = typ();
      Type* t = make<Type>();
      t->Elem = elem;
      t->Pos = pos;
      return t;
    }
    case Kind::Map:
      if (ptr) failf("pointeur : pas dans cette version");
      return mapType(pos);
    case Kind::Arena: {
      if (ptr) failf("pointeur : pas dans cette version");
      next();
      Type* t = make<Type>();
      t->Name = pool_.text("arena");
      t->Pos = pos;
      return t;
    }
    case Kind::Chan:
    case Kind::Entree:
    case Kind::Sortie: return keyedType(pos, ptr, cur().text());
    default: break;
  }
  Tok name = expectIdent();
  Type* t = make<Type>();
  t->Name = text(name);
  t->Ptr = ptr;
  t->Pos = pos;
  if (at(Kind::LBrack)) t->Args = typeArgs();
  return t;
}

std::vector<Type*> Parser::typeArgs() {
  size_t start = i_;
  if (speculating_ > 0) brackets_[start] = BracketRead{};
  Gather<Type*> list(types_);
  expect(Kind::LBrack);
  for (;;) {
    skipNL();
    list.push(typ());
    skipNL();
    if (!accept(Kind::Comma)) break;
  }
  skipNL();
  expect(Kind::RBrack);
  std::vector<Type*> ts = list.take();
  if (speculating_ > 0) brackets_[start] = BracketRead{true, i_, ts};
  return ts;
}

Type* Parser::keyedType(Pos pos, bool ptr, const std::string& name) {
  next();
  if (!at(Kind::LBrack)) failf("%s attend 1 type", name);
  std::vector<Type*> args = typeArgs();
  if (args.size() != 1) failf("%s attend 1 type", name);
  Type* t = make<Type>();
  t->Name = pool_.text(name);
  t->Ptr = ptr;
  t->Args = std::move(args);
  t->Pos = pos;
  return t;
}

Type* Parser::mapType(Pos pos) {
  expect(Kind::Map);
  expect(Kind::LBrack);
  skipNL();
  Type* key = typ();
  skipNL();
  expect(Kind::RBrack);
  skipNL();
  Type* val = typ();
  Type* t = make<Type>();
  t->Key = key;
  t->Elem = val;
  t->Pos = pos;
  return t;
}

// A type argument that also reads as an index expression: a plain name, "*" before a plain
// name, or a plain name with one such argument in brackets (ys[i], keys[k], *p). The
// checker reads an index over a template's name back as a type application.
bool Parser::readsAsIndex(const Type* t) {
  if (t->Elem || t->Key || t->Name.empty()) return false;
  if (t->Name == "arena" || t->Name == "chan" || t->Name == "entree" || t->Name == "sortie") return false;
  if (t->Args.empty()) return true;
  if (t->Ptr || t->Args.size() != 1) return false;
  // Memoised: the arguments of nested brackets are the very records read by the outer one.
  auto it = readable_.find(t);
  if (it != readable_.end()) return it->second;
  bool r = readsAsIndex(t->Args[0]);
  readable_[t] = r;
  return r;
}

Expr* Parser::genericBracket(Name* name) {
  if (!at(Kind::LBrack)) return nullptr;
  size_t start = i_;
  std::optional<Error> saved = err_;
  std::vector<Type*> targs;
  auto known = brackets_.find(start);
  if (known != brackets_.end()) {
    // Read before as part of an enclosing bracket.
    if (!known->second.Done) return nullptr;
    targs = std::move(known->second.Types);
    moveTo(known->second.End);
    brackets_.erase(known);
  } else {
    speculating_++;
    try {
      targs = typeArgs();
    } catch (const Bailout&) {
      clearUnwound(thrownAt_);
      speculating_--;
      moveTo(start);
      err_ = saved;
      return nullptr;
    }
    speculating_--;
    brackets_.erase(start);
  }
  if (at(Kind::LParen)) {
    // Type arguments then "(": a call, whatever its arguments hold. They are read outside
    // the speculative region, so a fault in them is reported once and never re-read.
    std::vector<Expr*> args = argList();
    Call* c = make<Call>();
    c->Name = name->Name;
    c->TArgs = std::move(targs);
    c->Args = std::move(args);
    c->Pos = name->Pos;
    return c;
  }
  if (targs.size() == 1 && readsAsIndex(targs[0])) {
    moveTo(start);
    err_ = saved;
    return nullptr;
  }
  TypeApp* app = make<TypeApp>();
  app->Name = name->Name;
  app->Args = std::move(targs);
  app->Pos = name->Pos;
  return app;
}

}  // namespace kiv::kv
