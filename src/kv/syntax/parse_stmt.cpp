// Statements: blocks, every statement form, and the line break that ends a statement.
#include "kv/syntax/parse_impl.h"

namespace kiv::kv {

// Stopping at the end of the file as well as at the brace keeps an unclosed block from looping for
// ever; the expect after the loop then meets the end of file and reports the missing brace.
std::vector<Stmt*> Parser::block() {
  Level level(*this);
  Gather<Stmt*> list(stmts_);
  expect(Kind::LBrace);
  for (;;) {
    skipNL();
    if (at(Kind::RBrace) || at(Kind::Eof)) break;
    list.push(stmt());
  }
  expect(Kind::RBrace);
  return list.take();
}

Stmt* Parser::stmt() {
  Stmt* s = stmtForm();
  // A statement ends at a line break: a token that could begin another one may not follow.
  Kind k = kind_;
  // The closing brace, the line break and the end of file are not in this list, so "{ x = 1 }" on
  // one line passes, while "a b" fails at b.
  if (k == Kind::Name || k == Kind::Int || k == Kind::String || k == Kind::Not || k == Kind::Sub ||
      k == Kind::LParen || k == Kind::LBrack || keyword(k))
    failf("attendu un saut de ligne, trouvé %s", cur().String());
  return s;
}

// Forms with a leading keyword go to their own method. Everything else is read as an expression
// first, and only the token after it tells an assignment from a bare expression.
Stmt* Parser::stmtForm() {
  switch (kind_) {
    case Kind::If: return ifStmt();
    case Kind::For: return forStmt();
    case Kind::Arena: return arenaStmt();
    case Kind::Defer: return deferStmt();
    case Kind::Select: return selectStmt();
    case Kind::Thread:
      if (peek().Kind != Kind::Dot) return threadStmt();
      break;  // thread.x: the keyword stands for a value
    case Kind::Else: failf("else sans if");
    case Kind::Case: failf("case hors select");
    case Kind::Freeze: failf("freeze attend un :=");
    case Kind::Return: return returnStmt();
    // These three are keywords by number, so without their own cases the default would refuse them
    // as the start of an expression.
    case Kind::Nil:
    case Kind::True:
    case Kind::False: break;
    case Kind::Name:
      // A name alone may also begin an expression, so the token after it decides before anything
      // is consumed.
      if (peek().Kind == Kind::Define) return letStmt();
      break;
    default:
      if (keyword(kind_)) failf("%s : pas dans cette version", cur().Lit());
      break;
  }
  Expr* e = expr();
  if (at(Kind::Assign)) {
    next();
    skipNL();
    Assign* a = make<Assign>();
    a->Target = e;
    a->X = value();
    a->Pos = exprPos(e);
    return a;
  }
  Kind k = kind_;
  // Relies on the five compound operators being numbered in one run, 16 to 20.
  if (k >= Kind::AddAssign && k <= Kind::RemAssign) {
    Tok op = cur();
    next();
    skipNL();
    Expr* v = value();
    // One target node, read both as the place and as the left operand.
    Binary* b = make<Binary>();
    // Each compound operator lies 5 above its plain one: += is 16 and gives + (11), %= is 20 and
    // gives % (15). Renumbering Kind breaks this.
    b->Op = static_cast<Kind>(static_cast<int>(k) - 5);
    b->L = e;
    b->R = v;
    b->Pos = op.pos();
    Assign* a = make<Assign>();
    a->Target = e;
    a->X = b;
    a->Pos = exprPos(e);
    return a;
  }
  ExprStmt* s = make<ExprStmt>();
  s->X = e;
  s->Pos = exprPos(e);
  return s;
}

// Reads an expression where an assignment may not follow, so "a = b = c" and "if a = b" get a
// message of their own.
Expr* Parser::value() {
  Expr* e = expr();
  Kind k = kind_;
  if (k == Kind::Assign || (k >= Kind::AddAssign && k <= Kind::RemAssign))
    failf("l'affectation est une instruction");
  return e;
}

Stmt* Parser::letStmt() {
  Tok name = expectIdent();
  expect(Kind::Define);
  skipNL();
  Let* l = make<Let>();
  l->Name = text(name);
  l->X = value();
  l->Pos = name.pos();
  return l;
}

Stmt* Parser::returnStmt() {
  Tok kw = cur();
  next();
  Return* r = make<Return>();
  r->Pos = kw.pos();
  // A bare return leaves X as make built it.
  if (!at(Kind::Newline) && !at(Kind::RBrace) && !at(Kind::Eof)) r->X = value();
  return r;
}

Stmt* Parser::ifStmt() {
  Level level(*this);  // an else-if nests without a block
  Tok kw = cur();
  next();
  skipNL();
  IfStmt* s = make<IfStmt>();
  s->Pos = kw.pos();
  s->Cond = value();
  skipNL();
  s->Then = block();
  // Line breaks are not skipped before this test: one after the closing brace ends the if.
  if (accept(Kind::Else)) {
    skipNL();
    // An else-if is kept as the single statement of Else. An empty else block leaves Else empty,
    // just as when there is no else.
    if (at(Kind::If))
      s->Else.push_back(ifStmt());
    else
      s->Else = block();
  }
  return s;
}

Stmt* Parser::forStmt() {
  Tok kw = cur();
  next();
  skipNL();
  if (at(Kind::Name) && ahead(1).Kind == Kind::Comma) return forInPair(kw);
  if (at(Kind::Name)) {
    Tok a = ahead(1);
    // "in" is no keyword: it arrives as a name and is known by its text. "for x in xs" is taken
    // here, "for i, x in xs" went to forInPair above, and the rest, such as "for x < 3", is a
    // condition loop.
    if (a.Kind == Kind::Name && a.Lit() == "in") {
      ForIn* f = make<ForIn>();
      f->Pos = kw.pos();
      f->Name = text(expectIdent());
      skipNL();
      next();  // in
      skipNL();
      f->Seq = value();
      skipNL();
      f->Body = block();
      return f;
    }
  }
  ForStmt* f = make<ForStmt>();
  f->Pos = kw.pos();
  f->Cond = value();
  skipNL();
  f->Body = block();
  return f;
}

Stmt* Parser::forInPair(const Tok& forTok) {
  ForIn* f = make<ForIn>();
  f->Pos = forTok.pos();
  f->Index = text(expectIdent());
  skipNL();
  expect(Kind::Comma);
  skipNL();
  f->Name = text(expectIdent());
  skipNL();
  // Tested before the missing "in", so that a third name gets the more precise message.
  if (at(Kind::Comma)) failf("in lie l'indice et l'élément");
  if (!at(Kind::Name) || cur().Lit() != "in") failf("attendu in, trouvé %s", cur().String());
  next();
  skipNL();
  f->Seq = value();
  skipNL();
  f->Body = block();
  return f;
}

Stmt* Parser::arenaStmt() {
  Tok kw = cur();
  next();
  skipNL();
  ArenaStmt* a = make<ArenaStmt>();
  a->Pos = kw.pos();
  if (accept(Kind::Shared)) {
    a->Name = text(expectIdent());
    a->Shared = true;
  } else if (accept(Kind::Thread)) {
    // thread is a keyword, so expectIdent cannot supply this name, and no arena named by an
    // identifier can share it.
    a->Name = pool_.text("thread");
    a->Thread = true;
  } else {
    a->Name = text(expectIdent());
  }
  skipNL();
  a->Body = block();
  return a;
}

Stmt* Parser::threadStmt() {
  Tok kw = cur();
  next();
  skipNL();
  Expr* e = expr();
  if (!is<Call>(e) && !is<MethCall>(e)) failf("thread attend un appel");
  ThreadStmt* t = make<ThreadStmt>();
  t->Call = e;
  t->Pos = kw.pos();
  return t;
}

Stmt* Parser::deferStmt() {
  Tok kw = cur();
  next();
  skipNL();
  Expr* e = expr();
  if (!is<Call>(e) && !is<MethCall>(e)) failf("defer attend un appel");
  DeferStmt* d = make<DeferStmt>();
  d->Call = e;
  d->Pos = kw.pos();
  return d;
}

Stmt* Parser::selectStmt() {
  Tok kw = cur();
  next();
  skipNL();
  expect(Kind::LBrace);
  SelectStmt* s = make<SelectStmt>();
  s->Pos = kw.pos();
  for (;;) {
    skipNL();
    // No test for the end of file is needed: selectArm expects "case" and fails there.
    if (at(Kind::RBrace)) break;
    s->Arms.push_back(selectArm());
  }
  expect(Kind::RBrace);
  if (s->Arms.empty()) failAt(kw.pos(), "select attend un bras");
  // "or return" may follow on a later line; otherwise stay before the line break, which
  // ends the statement.
  if (ahead(0).Kind == Kind::Or) {
    skipNL();
    next();
    skipNL();
    expect(Kind::Return);
    s->Or = true;
  }
  return s;
}

SelectArm* Parser::selectArm() {
  Tok first = cur();
  // Valid arms begin with "case"; anything else is named, not taken for it.
  expect(Kind::Case);
  skipNL();
  SelectArm* arm = make<SelectArm>();
  arm->Pos = first.pos();
  if (at(Kind::Name) && peek().Kind == Kind::Define) {
    Tok v = expectIdent();
    arm->Var = text(v);
    arm->VarPos = v.pos();
    next();
    skipNL();
  }
  Expr* op = value();
  MethCall* mc = as<MethCall>(op);
  if (!mc || (mc->Name != "send" && mc->Name != "receive")) failAt(first.pos(), "select attend un bras");
  if (!chanBase(mc->X)) failAt(exprPos(mc->X), "le bras attend un canal");
  // With a variable only receive without arguments is valid; without one, only send with a single
  // argument. So "case c.receive()" and "case v := c.send(1)" are both refused.
  bool ok = arm->Var.empty() ? (mc->Name == "send" && mc->Args.size() == 1)
                             : (mc->Name == "receive" && mc->Args.empty());
  if (!ok) failAt(mc->Pos, "select attend un bras");
  skipNL();
  arm->Body = block();
  arm->Chan = mc->X;
  arm->Send = arm->Var.empty();
  // Args[0] exists because the check above required exactly one argument for a send.
  if (arm->Send) arm->Val = mc->Args[0];
  return arm;
}

// Follows field selections down to the name they start from: a.b.c gives a. The result is null
// when the chain starts from anything else, such as a call, and selectArm then refuses the arm.
const Name* chanBase(const Expr* e) {
  while (const Select* s = as<Select>(e)) e = s->X;
  return as<Name>(e);
}

}  // namespace kiv::kv
