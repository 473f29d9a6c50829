// The parser's entry, its small operations, and the top level: imports and declarations.
#include "kv/syntax/parse.h"

#include "kv/bigstack.h"
#include "kv/syntax/lex.h"
#include "kv/syntax/parse_impl.h"

namespace kiv::kv {

// Runs the parse of one source text on a large stack and defines the rules for the top level, from
// imports down to groups of parameters and fields. The rules pull tokens through a shared cursor,
// i_ with its cached kind_ and window pointers, and build their nodes in the caller's pool. A rule
// that cannot go on throws Bailout, which unwinds to Parse. Parse then has the rest of the text
// lexed, so a lexing error even at its end outranks a syntax error found earlier.
ParseResult Parse(std::string_view path, std::string_view src, Pool& pool) {
  ParseResult res;
  pool.expect(Pool::treeOf(src.size()));
  runBigStack([&] {
    TokenReader toks(path, src);
    Parser p(std::string(path), toks, pool);
    File* f = nullptr;
    try {
      f = p.parseFile();
    } catch (const Bailout&) {
      clearUnwound(p.thrownAt());
    }
    // This test must come first: when lexFailed threw, err_ is empty and f is still null, and the
    // lexer's error is the sole record of the failure.
    if (const std::optional<Error>& e = toks.finish()) {
      res.Err = e;
      return;
    }
    if (p.err()) {
      res.Err = p.err();
      return;
    }
    f->Path = std::string(path);
    f->Pool = &pool;
    res.File = f;
  });
  return res;
}

// ---- small operations ----

const Tok& Parser::tokAhead(size_t j) const {
  // t outlives the sync: token i_ is already in the window, so sync's own get lexes nothing and
  // moves nothing.
  const Tok* t = toks_.get(j);
  sync();
  if (!t) lexFailed();
  return *t;
}

// A null token has two meanings: past the end-of-file token the answer is false, but after a
// lexing error the whole parse is abandoned, even when the current rule had no need of token j.
bool Parser::hasAhead(size_t j) const {
  const Tok* t = toks_.get(j);
  sync();
  if (t) return true;
  if (toks_.failed()) lexFailed();
  return false;
}

// The slow path of next, for when the current token is the last one in the window. On the
// end-of-file token nothing moves, so next is then a no-op and loops over tokens must test for Eof
// themselves. i_ advances before sync because sync points at_ to token i_.
void Parser::nextAhead() {
  const Tok* t = toks_.get(i_ + 1);
  if (t) i_++;
  sync();
  if (t)
    kind_ = t->Kind;
  else if (toks_.failed())
    lexFailed();
}

bool Parser::accept(Kind k) {
  if (!at(k)) return false;
  next();
  return true;
}

Tok Parser::peek() const {
  if (has(i_ + 1)) return tok(i_ + 1);
  return Tok{};
}

// Counts from the current token, passing over newlines: on "," in "a, newline b", ahead(0) is the
// comma and ahead(1) is b. The result is a copy, since lexing further may move the window.
Tok Parser::ahead(size_t n) const {
  for (size_t j = i_; has(j); j++) {
    if (tok(j).Kind == Kind::Newline) continue;
    if (n == 0) return tok(j);
    n--;
  }
  return Tok{};
}

void Parser::expectFailed(Kind k) { failf("attendu %s, trouvé %s", String(k), cur().String()); }

void Parser::identFailed() { failf("attendu un nom, trouvé %s", cur().String()); }

// ---- file and declarations ----

File* Parser::parseFile() {
  File* f = make<File>();
  moveTo(0);
  skipNL();
  while (!at(Kind::Eof)) {
    // No declaration looks back into the one before.
    toks_.drop(i_);
    // drop moves the window, so at_ and end_ are stale until this call; kind_ is held by value and
    // stays right.
    sync();
    switch (kind_) {
      case Kind::Import: f->Imports.push_back(importDecl()); break;
      case Kind::Struct: f->Structs.push_back(structDecl()); break;
      case Kind::Interface: f->Ifaces.push_back(ifaceDecl()); break;
      default: f->Decls.push_back(decl()); break;
    }
    skipNL();
  }
  return f;
}

Import Parser::importDecl() {
  // The keyword is copied, as are the tokens kept by the other rules, because next may lex more
  // and leave a reference dangling.
  Tok kw = cur();
  next();
  if (!at(Kind::String)) failf("import attend un chemin");
  Tok path = cur();
  next();
  skipNL();
  Tok name = expectIdent();
  return Import{path.text(), name.text(), kw.pos()};
}

Struct* Parser::structDecl() {
  Tok kw = cur();
  next();
  // A bracket is refused before the name but read as type parameters after it.
  if (at(Kind::LBrack)) failf("générique : pas dans cette version");
  Struct* s = make<Struct>();
  s->Name = text(expectIdent());
  if (at(Kind::LBrack)) s->Params = typeParams();
  bool garde = accept(Kind::Garde);
  skipNL();
  expect(Kind::LBrace);
  for (;;) {
    skipNL();
    // Stopping at Eof leaves the complaint to the expect below, which names the missing brace
    // rather than a missing field name.
    if (at(Kind::RBrace) || at(Kind::Eof)) break;
    fieldGroup(s->Fields);
    skipNL();
    // The comma is optional between groups and allowed after the last one.
    accept(Kind::Comma);
  }
  expect(Kind::RBrace);
  s->Guard = garde;
  s->Arena = garde;
  s->Pos = kw.pos();
  return s;
}

Iface* Parser::ifaceDecl() {
  Tok kw = cur();
  next();
  if (at(Kind::LBrack)) failf("générique : pas dans cette version");
  Iface* it = make<Iface>();
  it->Name = text(expectIdent());
  if (at(Kind::LBrack)) failf("générique : pas dans cette version");
  skipNL();
  expect(Kind::LBrace);
  for (;;) {
    skipNL();
    if (at(Kind::RBrace) || at(Kind::Eof)) break;
    Tok name = expectIdent();
    Signature sig = signature();
    // sig.Pair is not carried over: an interface method keeps Err but not the position of its
    // result pair.
    it->Methods.push_back(Sig{text(name), std::move(sig.Params), sig.Result, sig.Err, name.pos()});
    skipNL();
    accept(Kind::Comma);
  }
  expect(Kind::RBrace);
  if (it->Methods.empty()) failAt(kw.pos(), "interface vide");
  it->Pos = kw.pos();
  return it;
}

Fn* Parser::decl() {
  Fn* fn = make<Fn>();
  if (accept(Kind::Extern)) {
    skipNL();
    fn->Extern = true;
  }
  // A reserved word in place of func is named in the message; any other wrong token falls to
  // expect, which says what was wanted.
  if (keyword(kind_) && !at(Kind::Func)) failf("%s : pas dans cette version", cur().Lit());
  expect(Kind::Func);
  if (at(Kind::LBrack)) failf("générique : pas dans cette version");
  if (at(Kind::LParen)) {
    fn->Recv = receiver();
    skipNL();
  }
  Tok name = expectIdent();
  if (at(Kind::LBrack)) {
    // Type parameters are accepted on plain functions, not on extern ones or on those with a
    // receiver.
    if (fn->Extern || fn->Recv) failf("générique : pas dans cette version");
    fn->TParams = typeParams();
  }
  Signature sig = signature();
  skipNL();
  if (!fn->Extern) {
    fn->Body = block();
  } else if (at(Kind::LBrace)) {
    failf("extern n'a pas de corps");
  }
  fn->Name = text(name);
  fn->Params = std::move(sig.Params);
  fn->Result = sig.Result;
  fn->Err = sig.Err;
  fn->Pair = sig.Pair;
  fn->Pos = name.pos();
  return fn;
}

// Reads "[K a, V]" as K with bound a and V with an empty bound. At least one name is needed, and a
// trailing comma fails because a name must follow it.
std::vector<TypeParam> Parser::typeParams() {
  std::vector<TypeParam> ps;
  expect(Kind::LBrack);
  for (;;) {
    skipNL();
    Tok name = expectIdent();
    Text bound;
    if (at(Kind::Name)) {
      bound = text(cur());
      next();
    }
    ps.push_back(TypeParam{text(name), bound, name.pos()});
    skipNL();
    if (!accept(Kind::Comma)) break;
  }
  skipNL();
  expect(Kind::RBrack);
  return ps;
}

Param* Parser::receiver() {
  expect(Kind::LParen);
  skipNL();
  Tok name = expectIdent();
  if (name.Lit() != "me") failAt(name.pos(), "le receveur s'appelle me");
  if (at(Kind::Colon)) failf("le type suit le nom");
  Type* t = typ();
  skipNL();
  expect(Kind::RParen);
  Param* p = make<Param>();
  p->Name = pool_.text("me");
  p->Type = t;
  p->Pos = name.pos();
  return p;
}

// For "(a, b int) (int, error)" this gives two parameters, Result int, Err true and Pair at the
// second parenthesis. A lone result type goes through typ and leaves Err false.
Parser::Signature Parser::signature() {
  Signature sig;
  expect(Kind::LParen);
  skipNL();
  if (!at(Kind::RParen)) {
    for (;;) {
      skipNL();
      paramGroup(sig.Params);
      skipNL();
      if (!accept(Kind::Comma)) break;
    }
  }
  skipNL();
  expect(Kind::RParen);
  // No newline is skipped before this test, so a result type must start on the line of the closing
  // parenthesis; a newline here means there is no result.
  switch (kind_) {
    case Kind::Newline:
    case Kind::LBrace:
    case Kind::RBrace:
    case Kind::Eof: break;
    case Kind::LParen: {
      Tok lp = cur();
      next();
      skipNL();
      Type* t = typ();
      skipNL();
      if (!at(Kind::Comma)) failf("plusieurs résultats : pas dans cette version");
      next();
      skipNL();
      Type* second = typ();
      // error[...] is no error type: taking it for one would drop what was written.
      if (second->Name != "error" || second->Ptr || second->Elem || second->Key || !second->Args.empty())
        failf("plusieurs résultats : pas dans cette version");
      skipNL();
      expect(Kind::RParen);
      sig.Result = t;
      sig.Err = true;
      sig.Pair = lp.pos();
      break;
    }
    default: sig.Result = typ(); break;
  }
  return sig;
}

Parser::Group Parser::nameTypeList() {
  Group g;
  names_.push_back(expectIdent());
  // A comma goes on with the group while a name follows it. In "a, b int, c T" the first group
  // takes a and b and stops after int, and the caller consumes the next comma.
  while (at(Kind::Comma) && ahead(1).Kind == Kind::Name) {
    next();
    skipNL();
    names_.push_back(expectIdent());
    skipNL();
  }
  if (at(Kind::Colon)) failf("le type suit le nom");
  g.Type = typ();
  return g;
}

void Parser::paramGroup(std::vector<Param>& out) {
  Gather<Tok> names(names_);
  Group g = nameTypeList();
  // The names of one group share a single Type node, so changing it through one parameter changes
  // it for the others.
  for (size_t i = names.mark; i < names_.size(); i++)
    out.push_back(Param{text(names_[i]), g.Type, names_[i].pos()});
}

void Parser::fieldGroup(std::vector<Field>& out) {
  Gather<Tok> names(names_);
  Group g = nameTypeList();
  for (size_t i = names.mark; i < names_.size(); i++)
    out.push_back(Field{text(names_[i]), g.Type, names_[i].pos()});
}

}  // namespace kiv::kv
