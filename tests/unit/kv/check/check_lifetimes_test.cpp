// Expression paths, referring types, retagging, what dies before what, and arena stores.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kv/check/checker.h"
#include "kv/check/exprpaths.h"
#include "kv/check/path.h"
#include "kv/syntax/parse.h"
#include "msg/msg.h"

namespace kiv::kv {
namespace {

// The expression e in "func f() { y := e }"; a leading "&" wraps it in an Addr.
Expr* parsed(Pool& pool, const std::string& e) {
  // The sign is peeled off here and the rest is parsed by a second call, so &p.a.b becomes an Addr
  // over p.a.b. If the rest does not parse the answer is null, not an Addr without an operand.
  if (!e.empty() && e[0] == '&') {
    Addr* a = pool.make<Addr>();
    a->X = parsed(pool, e.substr(1));
    return a->X ? a : nullptr;
  }
  ParseResult r = Parse("t.kv", "func f() {\n  y := " + e + "\n}\n", pool);
  // The source is only parsed and not checked, so names such as p and xs need no declaration. A
  // failed parse or an empty body gives null, which callers must test for.
  if (!r.ok() || r.File->Decls.empty() || r.File->Decls[0]->Body.empty()) return nullptr;
  const Let* l = r.File->Decls[0]->Body[0]->as<Let>();
  return l ? l->X : nullptr;
}

// A plain text of the walkable kinds, to compare built expressions.
std::string show(const Expr* e) {
  if (is<Name>(e)) return e->as<Name>()->Name;
  if (is<Select>(e)) return show(e->as<Select>()->X) + "." + e->as<Select>()->Name;
  if (is<Index>(e)) {
    const Index* ix = e->as<Index>();
    std::string i = is<IntLit>(ix->I) ? ix->I->as<IntLit>()->Val : "?";
    return show(ix->X) + "[" + i + "]";
  }
  // The parentheses keep (*p).a apart from a deref of p.a. Kinds not handled here, such as the
  // slice xs[1:2], end as a question mark.
  if (is<Deref>(e)) return "(*" + show(e->as<Deref>()->X) + ")";
  if (is<Addr>(e)) return "&" + show(e->as<Addr>()->X);
  return "?";
}

TEST(CheckLifetimes, AddrBase) {
  struct row {
    const char* expr;
    const char* base;
    const char* path;
    bool found;
    const char* index;  // the indexBase node, "" for none
  };
  // The walk stops at the first index it meets from the outside: p.a[i].b has the base p.a[i] and
  // only b as its path, not a[i].b. Addr and deref are stepped over, and *p has no field, so
  // nothing is found.
  std::vector<row> rows = {
      {"p.a[i].b", "p.a[?]", "b", true, "p.a[?]"},
      {"&p.a.b", "p", "a.b", true, ""},
      {"*p", "p", "", false, ""},
      {"(*p).a", "p", "a", true, ""},
      {"xs[0][1].f", "xs[0][1]", "f", true, "xs[0][1]"},
      {"xs[1:2]", "?", "", false, ""},
  };
  for (const row& r : rows) {
    Pool pool;
    Expr* e = parsed(pool, r.expr);
    ASSERT_NE(e, nullptr) << r.expr;
    std::optional<addrChain> b = addrBase(e);
    EXPECT_EQ(b.has_value(), r.found) << r.expr;
    if (b) {
      // Index operands other than literals print as "?".
      EXPECT_EQ(show(b->base), r.base) << r.expr;
      EXPECT_EQ(b->fields, r.path) << r.expr;
    }
    Index* ix = indexBase(e);
    EXPECT_EQ(ix ? show(ix) : "", r.index) << r.expr;
  }
}

TEST(CheckLifetimes, BuiltPaths) {
  struct row {
    const char* path;
    const char* index;
    const char* field;
  };
  // indexExpr turns each pair of brackets into an index by the literal 0. fieldExpr cuts at dots
  // only and leaves brackets in the field name, so [][].f becomes a field named [][] and then f.
  std::vector<row> rows = {
      {"", "x", "x"},
      {"a.b", "x.a.b", "x.a.b"},
      {"[][].f", "x[0][0].f", "x.[][].f"},
      {"a[].b", "x.a[0].b", "x.a[].b"},
  };
  for (const row& r : rows) {
    Pool pool;
    Name* x = pool.make<Name>();
    x->Name = "x";
    EXPECT_EQ(show(indexExpr(pool, x, r.path)), r.index) << r.path;
    EXPECT_EQ(show(fieldExpr(pool, x, r.path)), r.field) << r.path;
    Addr* a = pool.make<Addr>();
    a->X = x;
    // followArg drops the Addr around x and then agrees with indexExpr, even for the empty path,
    // where x alone is left.
    EXPECT_EQ(show(followArg(pool, a, r.path)), r.index) << r.path;
  }
}

// A checker whose package holds the structures of src.
struct fixture {
  // The pool is declared before the checker and so destroyed after it, as the checker keeps a
  // pointer to it and to structures made in it.
  Pool pool;
  checker c;
  explicit fixture(const std::string& src = "") {
    ParseResult r = Parse("t.kv", src, pool);
    EXPECT_TRUE(r.ok());
    if (r.ok())
      for (Struct* s : r.File->Structs) (*c.pkgStructs)[s->Name] = s;
    c.pool = &pool;
  }
};

TEST(CheckLifetimes, Refers) {
  fixture f(
      "struct S {\n  s string\n}\nstruct N {\n  n int\n}\nstruct R {\n  next *R\n}\n"
      "struct W {\n  in S\n}\nstruct L {\n  xs []L\n}\n");
  typ ps = named("S");
  ps.ptr = true;
  struct row {
    typ t;
    bool refers;
  };
  // A string or a pointer to S does not count by itself, yet a structure holding a string or a
  // pointer does, as S and R show. W gets it through its inner structure and N has nothing to pass
  // on. R and L contain their own type, so the walk must also come to an end on a cycle.
  std::vector<row> rows = {
      {named("string"), false},     {ps, false},
      {sliceOf(named("u8")), true}, {mapOf(named("int"), named("int")), true},
      {named("arena"), true},       {named("S"), true},
      {named("N"), false},          {named("R"), true},
      {named("W"), true},           {named("L"), true},
      {named("int"), false},
  };
  for (const row& r : rows) EXPECT_EQ(f.c.refers(r.t), r.refers) << r.t.String();
}

TEST(CheckLifetimes, Retag) {
  fixture f;
  f.c.lifeDepth[1] = 1;
  f.c.lifeDepth[2] = 2;
  struct step {
    int life, aref;
    int wantLife, wantAref;
  };
  // Outer, then inner (kept), outer again (inner kept), caller memory, then an arena again.
  std::vector<step> steps = {{0, 5, 0, 0},  {1, -1, 1, -1}, {2, -1, 2, -1},
                             {1, 3, 2, -1}, {-1, 0, -1, 0}, {1, -1, 1, -1}};
  // The steps build on each other under the one name x, so their order matters. A deeper life
  // replaces a shallower one, so 2 takes over from 1, and the later 1 with aref 3 changes neither
  // number. The caller's -1 replaces whatever was there, and 1 can then be set again.
  for (const step& s : steps) {
    f.c.tag("x", s.life, s.aref);
    // The first step expects 0 and 0 although aref 5 was passed, which is also what a missing
    // entry reads as.
    place p = f.c.places->count("x") ? f.c.places->at("x") : place{};
    EXPECT_EQ(p.life, s.wantLife) << s.life;
    EXPECT_EQ(p.aref, s.wantAref) << s.life;
  }
}

TEST(CheckLifetimes, DiesBefore) {
  fixture f;
  f.c.lifeDepth[1] = 1;
  f.c.lifeDepth[2] = 2;
  auto slice = [](int life, bool local) {
    val v = checked(sliceOf(named("int")));
    v.life = life;
    v.local = local;
    return v;
  };
  struct row {
    int slot;
    val v;
    bool dies;
  };
  // Slot -1 is the caller's memory and outlives everything in the function, so a local slice at
  // life 0 dies before it but not before slot 0. Between arenas the deeper one dies first: life 2
  // is gone before slot 1, not the other way round. An int refers to nothing and gives false even
  // against -1.
  std::vector<row> rows = {
      {-1, slice(1, false), true},  {-1, slice(0, true), true},         {0, slice(1, false), true},
      {0, slice(0, true), false},   {1, slice(2, false), true},         {2, slice(1, false), false},
      {1, slice(-1, false), false}, {-1, checked(named("int")), false},
  };
  for (size_t i = 0; i < rows.size(); i++)
    EXPECT_EQ(f.c.diesBefore(rows[i].slot, rows[i].v), rows[i].dies) << i;
}

TEST(CheckLifetimes, DropForgetsLocals) {
  fixture f;
  (*f.c.vars)["p"] = named("int");
  (*f.c.declDepth)["p"] = 1;
  (*f.c.places)["p"] = place{1, -1};
  (*f.c.ptrBinds)["p.x"] = ptrBind{};
  (*f.c.ptrBinds)["p[]"] = ptrBind{};
  (*f.c.ptrBinds)["p[].y"] = ptrBind{};
  (*f.c.ptrBinds)["q.x"] = ptrBind{};
  // The bindings have no depth of their own: they go because their root p was declared at depth 1,
  // whether a dot or a bracket follows it. q.x has another root and stays.
  f.c.drop(1);
  EXPECT_EQ(f.c.vars->count("p"), 0u);
  EXPECT_EQ(f.c.places->count("p"), 0u);
  EXPECT_EQ(f.c.ptrBinds->size(), 1u);
  EXPECT_EQ(f.c.ptrBinds->count("q.x"), 1u);
}

// keepArena by target kind: a name or a field retags when declared in the block or deeper,
// an element follows its container's life, anything else is refused.
TEST(CheckLifetimes, KeepArenaTargets) {
  struct row {
    const char* target;
    int declDepth;
    int slot;  // Index.Slot of an element target
    bool refused;
    int retag;  // the root's life after the store, 0 for none
  };
  // The value lives in the arena at depth 1. Declared at depth 1 or 2 the root j takes life 1,
  // even when only j.xs is stored to; at depth 0 it would outlast the arena. The element cases are
  // decided by the slot alone, and *j is refused although j is declared deep enough.
  std::vector<row> rows = {
      {"j", 1, 0, false, 1},    {"j", 0, 0, true, 0},     {"j.xs", 2, 0, false, 1}, {"j.xs", 0, 0, true, 0},
      {"j[0]", 1, 1, false, 0}, {"j[0]", 1, -1, true, 0}, {"*j", 1, 0, true, 0},
  };
  for (const row& r : rows) {
    fixture f;
    f.c.lifeDepth[1] = 1;
    Expr* t = parsed(f.pool, r.target);
    ASSERT_NE(t, nullptr) << r.target;
    // The slot is set by hand because the expression was only parsed.
    if (Index* ix = as<Index>(t)) ix->Slot = r.slot;
    (*f.c.vars)["j"] = sliceOf(named("int"));
    (*f.c.declDepth)["j"] = r.declDepth;
    val v = checked(sliceOf(named("int")));
    v.life = 1;
    // The language is chosen around the store, since the refusal is compared below as French text.
    msg::With("fr", [&] { f.c.keepArena(Pos{}, t, v); });
    EXPECT_EQ(!f.c.errs.empty(), r.refused) << r.target << " " << r.declDepth;
    if (r.refused) {
      EXPECT_EQ(f.c.errs[0].Msg, "la tranche ne sort pas") << r.target;
    }
    // A missing entry reads as 0, so the refused rows also show that a refused store leaves the
    // root untagged.
    int life = f.c.places->count("j") ? f.c.places->at("j").life : 0;
    EXPECT_EQ(life, r.retag) << r.target << " " << r.declDepth;
  }
}

}  // namespace
}  // namespace kiv::kv
