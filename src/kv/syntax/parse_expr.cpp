// Expressions: precedence climbing, prefix and postfix forms, literals and constructors.
#include "kv/syntax/parse_impl.h"

namespace kiv::kv {

// Turns tokens into expression trees by recursive descent, with numeric levels deciding how binary
// operators group. An operand passes from unary through atom to primary, then postfix wraps it in
// selections, indexes, windows and calls, and prec folds operands together. The "or return" suffix
// is taken here, around the finished binary expression. Depth is counted by the Level and Chain
// guards and lists are gathered on the shared exprs_ stack; both are restored when a rule throws.
Expr* Parser::expr() {
  Expr* e = prec(1);
  if (!at(Kind::Or) || !orReturnAhead()) return e;
  Tok orTok = cur();
  next();
  skipNL();
  expect(Kind::Return);
  OrReturn* o = make<OrReturn>();
  o->X = e;
  o->Pos = orTok.pos();
  return o;
}

// At an "or": "return" follows at once or on the next line; nothing is consumed.
bool Parser::orReturnAhead() const {
  if (!has(i_ + 1)) return false;
  Kind k1 = tok(i_ + 1).Kind;
  if (k1 == Kind::Return) return true;
  // One Newline token is looked through, no more: with two before "return" the answer is false and
  // orInfix fails.
  return k1 == Kind::Newline && has(i_ + 2) && tok(i_ + 2).Kind == Kind::Return;
}

// The binary level of the current token, 0 for none. Inline: prec asks it after every
// operand.
inline int Parser::infix() {
  // A higher level binds tighter. Equality sits below ordering, so "a < b == c" reads as "(a < b)
  // == c".
  switch (kind_) {
    case Kind::OrOr: return 1;
    case Kind::AndAnd: return 2;
    case Kind::Eq:
    case Kind::Ne: return 3;
    case Kind::Lt:
    case Kind::Le:
    case Kind::Gt:
    case Kind::Ge: return 4;
    case Kind::Add:
    case Kind::Sub: return 5;
    case Kind::Mul:
    case Kind::Div:
    case Kind::Rem: return 6;
    case Kind::Or: return orInfix();
    default: return 0;
  }
}

// "or" stands after an operand only before "return".
int Parser::orInfix() {
  if (!orReturnAhead()) failf("%s : pas dans cette version", "or");
  // Level 0 ends every prec still open, so in "a + b or return" the suffix reaches expr with the
  // whole sum as its operand.
  return 0;
}

// The right side is read one level up, which makes equal operators group to the left. In "a - b -
// c" the call prec(6) returns b at the second "-", whose level is 5, and the loop folds "(a - b) -
// c"; in "a + b * c" the same call takes "b * c" whole. A newline is skipped after an operator but
// ends the expression before one.
Expr* Parser::prec(int min) {
  Expr* left = unary();
  Chain chain(*this);
  for (;;) {
    int level = infix();
    if (level == 0 || level < min) return left;
    Tok op = cur();
    next();
    skipNL();
    Expr* right = prec(level + 1);
    Binary* b = make<Binary>();
    b->Op = op.Kind;
    b->L = left;
    b->R = right;
    b->Pos = op.pos();
    left = b;
    // The tree grows one level deeper on the left at each pass without any recursion, so a long
    // flat chain has to be counted here to be held to maxNesting.
    chain.link();
  }
}

Expr* Parser::unary() {
  // Held until the operand is complete, so prefix operators add up: at x in "- - x" three levels
  // are open.
  Level level(*this);
  Kind k = kind_;
  if (k != Kind::Sub && k != Kind::Not && k != Kind::Mul) return atom();
  Tok op = cur();
  next();
  skipNL();
  // The operand includes its postfix forms but no binary operator: "-a.b * c" is "(-(a.b)) * c".
  Expr* x = unary();
  if (k == Kind::Mul) {
    Deref* d = make<Deref>();
    d->X = x;
    d->Pos = op.pos();
    return d;
  }
  Unary* u = make<Unary>();
  u->Op = k;
  u->X = x;
  u->Pos = op.pos();
  return u;
}

Expr* Parser::atom() {
  Expr* x = primary();
  // Most operands have no postfix form: no call for them.
  return postfixAhead() ? postfix(x) : x;
}

Expr* Parser::primary() {
  // A copy, because the next calls below may move the window.
  const Tok t = cur();
  switch (t.Kind) {
    case Kind::Name:
    case Kind::Thread: {
      next();
      if (at(Kind::LParen)) {
        // A call at once: no name node made only to be dropped.
        Call* c = make<Call>();
        c->Name = text(t);
        c->Pos = t.pos();
        c->Args = argList();
        return c;
      }
      Name* n = make<Name>();
      n->Name = t.Kind == Kind::Thread ? pool_.text("thread") : text(t);
      n->Pos = t.pos();
      return n;
    }
    case Kind::Int: {
      next();
      IntLit* n = make<IntLit>();
      // The literal stays as text; nothing is converted here, so its range is not checked at this
      // point.
      n->Val = text(t);
      n->Pos = t.pos();
      return n;
    }
    case Kind::String: {
      next();
      StrLit* n = make<StrLit>();
      n->Val = text(t);
      n->Pos = t.pos();
      return n;
    }
    case Kind::Nil: {
      next();
      NilLit* n = make<NilLit>();
      n->Pos = t.pos();
      return n;
    }
    case Kind::True:
    case Kind::False: {
      next();
      BoolLit* n = make<BoolLit>();
      n->Val = t.Kind == Kind::True;
      n->Pos = t.pos();
      return n;
    }
    // Parentheses leave no node of their own, the grouping living on in the shape of the tree. So
    // "(f)(x)" reaches postfix as a plain name followed by a call.
    case Kind::LParen: {
      next();
      skipNL();
      Expr* v = value();
      skipNL();
      expect(Kind::RParen);
      return v;
    }
    case Kind::LBrack: return sliceLit();
    case Kind::Map: return mapExpr();
    case Kind::Freeze: return freezeExpr();
    case Kind::Chan: return chanExpr();
    case Kind::Entree:
    case Kind::Sortie: return portExpr();
    case Kind::Eq:
    case Kind::Ne:
    case Kind::Lt:
    case Kind::Le:
    case Kind::Gt:
    case Kind::Ge: failf("comparaison : pas dans cette version");
    // failf does not return, so the switch cannot be left without a value.
    default:
      if (keyword(t.Kind)) failf("%s : pas dans cette version", t.Lit());
      failf("expression attendue, trouvé %s", t.String());
  }
}

Expr* Parser::postfix(Expr* x) {
  Chain chain(*this);
  for (bool first = true;; first = false) {
    if (!postfixAhead()) return x;
    // The first form adds no link; each later one wraps the node before it. "a.b.c.d" has three
    // forms and counts two links.
    if (!first) chain.link();
    switch (kind_) {
      case Kind::Dot: {
        next();
        Tok name = expectIdent();
        if (at(Kind::LParen)) {
          // A method call at once: no selection node made only to be dropped.
          MethCall* m = make<MethCall>();
          m->X = x;
          m->Name = text(name);
          m->Pos = name.pos();
          m->Args = argList();
          x = m;
          break;
        }
        Select* s = make<Select>();
        s->X = x;
        s->Name = text(name);
        s->Pos = name.pos();
        x = s;
        break;
      }
      case Kind::LBrack: {
        // After a name the bracket may hold type arguments. A null answer means an index or a
        // window, and the cursor must then still be on the "[", which is read again below.
        if (Name* n = as<Name>(x)) {
          if (Expr* g = genericBracket(n)) {
            x = g;
            break;
          }
        }
        Tok lb = cur();
        next();
        if (at(Kind::Colon)) {
          x = window(x, lb.pos(), nullptr);
          break;
        }
        // The low bound of a window and an index start alike, so the expression is read first and
        // the token after it decides.
        Expr* idx = expr();
        skipNL();
        if (at(Kind::Colon)) {
          x = window(x, lb.pos(), idx);
          break;
        }
        expect(Kind::RBrack);
        Index* ix = make<Index>();
        ix->X = x;
        ix->I = idx;
        ix->Pos = lb.pos();
        x = ix;
        break;
      }
      // Calls written directly after a name or a selected name are handled earlier; this case
      // serves callees such as "(f)" and "(a.b)", rebuilt as an ordinary call or method call. For
      // "f(x)(y)" the arguments are read before the refusal, so an error inside them is reported
      // first.
      case Kind::LParen: {
        Pos callee = exprPos(x);
        std::vector<Expr*> args = argList();
        if (Select* s = as<Select>(x)) {
          MethCall* m = make<MethCall>();
          m->X = s->X;
          m->Name = s->Name;
          m->Args = std::move(args);
          m->Pos = s->Pos;
          x = m;
        } else if (Name* n = as<Name>(x)) {
          Call* c = make<Call>();
          c->Name = n->Name;
          c->Args = std::move(args);
          c->Pos = n->Pos;
          x = c;
        } else {
          failAt(callee, "appel : pas dans cette version");
        }
        break;
      }
      default: return x;
    }
  }
}

// Must be entered on the ":". A missing bound stays null: "x[2:]" has Lo 2 and a null Hi, and
// "x[:]" has both null.
Expr* Parser::window(Expr* x, Pos pos, Expr* lo) {
  next();  // ":"
  skipNL();
  if (at(Kind::Colon)) failf("fenêtre à trois bornes : pas dans cette version");
  Expr* hi = nullptr;
  if (!at(Kind::RBrack)) {
    hi = expr();
    skipNL();
    if (at(Kind::Colon)) failf("fenêtre à trois bornes : pas dans cette version");
  }
  expect(Kind::RBrack);
  SliceExpr* s = make<SliceExpr>();
  s->X = x;
  s->Lo = lo;
  s->Hi = hi;
  s->Pos = pos;
  return s;
}

Expr* Parser::sliceLit() {
  Tok lb = cur();
  next();
  expect(Kind::RBrack);
  Type* elem = typ();
  auto sliceOf = [&] {
    Type* t = make<Type>();
    t->Elem = elem;
    t->Pos = lb.pos();
    return t;
  };
  // Looks past newlines without consuming them: a "(" or "{" on a later line still belongs to this
  // type, while otherwise the newlines are left for the caller.
  Kind la = ahead(0).Kind;
  if (la == Kind::LParen) {
    skipNL();
    next();
    skipNL();
    Expr* v = value();
    skipNL();
    expect(Kind::RParen);
    Convert* c = make<Convert>();
    c->Type = sliceOf();
    c->X = v;
    c->Pos = lb.pos();
    return c;
  }
  if (la == Kind::LBrace) {
    skipNL();
    expect(Kind::LBrace);
    SliceLit* s = make<SliceLit>();
    s->Elem = elem;
    s->Pos = lb.pos();
    // A nested list gives the stack back to its own mark before its node is pushed here, so the
    // entries above this mark belong to this list alone.
    Gather<Expr*> elts(exprs_);
    for (;;) {
      skipNL();
      if (at(Kind::RBrace) || at(Kind::Eof)) break;
      elts.push(value());
      skipNL();
      // The loop tests for the brace again after a comma, so "[]int{1, 2,}" is accepted with two
      // elements.
      if (!accept(Kind::Comma)) break;
    }
    expect(Kind::RBrace);
    s->Elts = elts.take();
    return s;
  }
  Zero* z = make<Zero>();
  z->Type = sliceOf();
  z->Pos = lb.pos();
  return z;
}

Expr* Parser::mapExpr() {
  Tok kw = cur();
  Type* t = mapType(kw.pos());
  // Unlike the slice form, the brace must follow on the same line; otherwise the type alone gives
  // a zero value.
  if (!at(Kind::LBrace)) {
    Zero* z = make<Zero>();
    z->Type = t;
    z->Pos = kw.pos();
    return z;
  }
  next();
  MapLit* m = make<MapLit>();
  m->Key = t->Key;
  m->Val = t->Elem;
  m->Pos = kw.pos();
  for (;;) {
    skipNL();
    if (at(Kind::RBrace) || at(Kind::Eof)) break;
    MapElem el;
    el.K = value();
    skipNL();
    expect(Kind::Colon);
    skipNL();
    el.V = value();
    // Entries keep their source order, and repeated keys are not looked for here.
    m->Elts.push_back(el);
    skipNL();
    if (!accept(Kind::Comma)) break;
  }
  expect(Kind::RBrace);
  return m;
}

// In "f(g(a), b)" the inner call pushes a, copies it out and shrinks the stack, then the outer one
// gathers g(a) and b. take copies before the guard's destructor runs. After a comma another value
// is read, so there is no allowance for a trailing one.
std::vector<Expr*> Parser::argList() {
  Gather<Expr*> args(exprs_);
  expect(Kind::LParen);
  skipNL();
  if (!at(Kind::RParen)) {
    for (;;) {
      skipNL();
      args.push(value());
      skipNL();
      if (!accept(Kind::Comma)) break;
    }
  }
  skipNL();
  expect(Kind::RParen);
  return args.take();
}

Expr* Parser::chanExpr() {
  Tok kw = cur();
  Type* t = keyedType(kw.pos(), false, "chan");
  if (!at(Kind::LParen)) {
    TypeUse* u = make<TypeUse>();
    u->Type = t;
    u->Pos = kw.pos();
    return u;
  }
  std::vector<Expr*> args = argList();
  // The closing parenthesis is already consumed, so the error is placed on the token after the
  // list.
  if (args.size() != 1) failf("chan : %d arguments, attendu 1", args.size());
  ChanOpen* c = make<ChanOpen>();
  // Relies on keyedType having put the element type first in Args.
  c->Elem = t->Args[0];
  c->N = args[0];
  c->Type = t;
  c->Pos = kw.pos();
  return c;
}

Expr* Parser::portExpr() {
  Tok kw = cur();
  // kw.text() passes on whichever of the two keywords was written, so one rule serves both.
  Type* t = keyedType(kw.pos(), false, kw.text());
  if (at(Kind::LParen)) failf("pas dans cette version");
  TypeUse* u = make<TypeUse>();
  u->Type = t;
  u->Pos = kw.pos();
  return u;
}

Expr* Parser::freezeExpr() {
  Tok kw = cur();
  next();
  if (!at(Kind::LParen)) failf("freeze attend une valeur");
  std::vector<Expr*> args = argList();
  // An empty list and a list of several values fail with the same message as a missing
  // parenthesis.
  if (args.size() != 1) failf("freeze attend une valeur");
  Freezed* f = make<Freezed>();
  f->X = args[0];
  f->Pos = kw.pos();
  return f;
}

}  // namespace kiv::kv
