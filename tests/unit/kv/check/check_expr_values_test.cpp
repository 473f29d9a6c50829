// Expression snippets with their type or their messages, and the places of their values.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "check_expr_util.h"

namespace kiv::kv {
namespace {

using testing::fixture;
using testing::outcome;
using testing::runLast;
using testing::withBody;

const char* kParams =
    "a int, b bool, s S, p *S, xs []int, m map[string]int, str string, e error, i I, w W, ss []S";

const char* kPrelude =
    "struct S { n int, p *S, xs []int }\n"
    "struct W { s S, ss []S }\n"
    "struct T { n int }\n"
    "struct G garde { n int }\n"
    "struct Pair[A, B] { a A, b B }\n"
    "interface I { mv() int }\n"
    "func (me S) mv() int { return me.n }\n"
    "func (me *S) inc() { me.n = me.n + 1 }\n"
    "func one() int { return 1 }\n"
    "func two() (int, error) { return 2 }\n"
    "func ks() (string, error) { return \"k\" }\n"
    "func pr() (S, error) {\n  x := S\n  return x\n}\n"
    "func mk() S {\n  x := S\n  return x\n}\n"
    "func pp() (*S, error) { return nil }\n"
    "func sl() ([]int, error) { return error(\"vide\") }\n"
    "func pf(q *S) *S { return q }\n";

std::string check(const std::string& snippet) {
  auto f = fixture(withBody(kParams, snippet, kPrelude));
  if (!f->parseErr.empty()) return "parse: " + f->parseErr;
  return outcome(runLast(*f));
}

struct row {
  const char* snippet;
  const char* want;
};

void expectRows(const std::vector<row>& rows) {
  for (const row& r : rows) EXPECT_EQ(check(r.snippet), r.want) << r.snippet;
}

TEST(CheckExprValues, LiteralsAndTypeNodes) {
  expectRows({
      {"1", "int"},
      {"9223372036854775807", "int"},
      {"9223372036854775808", "2:1: integer too large"},
      {"true", "bool"},
      {"\"x\"", "string"},
      {"nil", "error"},
      {"[]int", "[]int"},
      {"x := map[string]Nope", "2:17: unknown type Nope"},
      {"x := chan[int]", "2:6: chan[int] is a type"},
      {"Pair[int, u8]", "2:1: Pair[int, u8] is a type"},
      {"x := freeze(s)", "S"},
  });
}

TEST(CheckExprValues, Operators) {
  expectRows({
      {"-a", "int"},
      {"!b", "bool"},
      {"-true", "2:1: expected int"},
      {"!1", "2:1: ! expects a boolean"},
      {"\"a\" + \"b\"", "2:5: expected int"},
      {"a * 2 + 1", "int"},
      {"a % 2 - a / 3", "int"},
      {"a <= 2", "bool"},
      {"a < \"x\"", "2:3: expected int"},
      {"b && a", "2:3: expected bool"},
      {"b || !b", "bool"},
      {"e == nil", "bool"},
      {"s == nil", "2:3: comparison: S and error"},
      {"s != s", "bool"},
      {"xs == xs", "bool"},
      {"p == p", "bool"},
      {"a == b", "2:3: comparison: int and bool"},
      // Both operands are checked, so each fault gives its own message.
      {"zz + yy", "2:1: unknown zz; 2:6: unknown yy"},
  });
}

TEST(CheckExprValues, Names) {
  expectRows({
      {"a", "int"},
      {"S", "2:1: S is a type"},
      {"int", "2:1: int is a type"},
      {"I", "2:1: I is a type"},
      {"one", "2:1: one is a function"},
      {"inc", "2:1: inc is a method"},
      {"zz", "2:1: unknown zz"},
  });
}

TEST(CheckExprValues, SelectorsAndDereferences) {
  expectRows({
      {"s.n", "int"},
      {"p.n", "int"},
      {"w.s.p", "*S"},
      {"w.ss[0].xs", "[]int"},
      {"s.zz", "2:3: unknown field zz"},
      {"a.n", "2:3: int has no field n"},
      {"xs.n", "2:4: []int has no field n"},
      {"*p", "S"},
      {"*pf(p)", "S"},
      {"*s", "2:1: expected a pointer"},
      {"s.mv()", "int"},
      {"p.inc()", "2:3: inc returns nothing"},
  });
}

TEST(CheckExprValues, IndexingAndWindows) {
  expectRows({
      {"xs[0]", "int"},
      {"ss[a].n", "int"},
      {"m[\"k\"]", "int"},
      {"m[1]", "2:3: key: int, expected string"},
      {"str[0]", "u8"},
      {"a[0]", "2:2: index on int"},
      {"xs[\"a\"]", "2:4: expected int"},
      {"xs[1:]", "[]int"},
      {"xs[:a]", "[]int"},
      {"str[1:2]", "string"},
      {"m[1:2]", "2:2: a window expects a slice or a string"},
      // A bound that is not an int is reported; the window is still a slice.
      {"xs[\"a\":2]", "2:4: expected int => []int"},
      {"len(xs)", "int"},
      {"len(m)", "int"},
      {"len(str)", "int"},
      {"len(a)", "2:1: len expects a slice, a string, or a map"},
      {"len(xs, xs)", "2:1: len expects a slice, a string, or a map"},
  });
}

TEST(CheckExprValues, CollectionLiterals) {
  expectRows({
      {"[]int{1, 2}", "[]int"},
      {"[]int{\"a\"}", "2:7: element: string, expected int => []int"},
      {"[]S{s, *p}", "[]S"},
      {"[]*S{s, p}", "[]*S"},
      {"[]*S{mk()}", "2:6: no address => []*S"},
      {"[]I{s}", "[]I"},
      {"[]I{a}", "2:5: element: int, expected I => []I"},
      // The element type itself is checked: a channel is a valid type, not a valid element.
      {"[]chan[int]{}", "2:1: the guard does not copy => []chan[int]"},
      {"[]G{}", "2:1: the guard does not copy => []G"},
      {"x := map[string]G{}", "2:17: the guard does not copy"},
      {"x := map[string]int{\"a\": 1}", "map[string]int"},
      // Keys are never converted: a wrong key is reported and the literal stays valid.
      {"x := map[string]int{1: 1}", "2:21: key: int, expected string => map[string]int"},
      {"x := map[string]I{\"a\": s}", "map[string]I"},
      {"x := map[string]int{\"a\": \"b\"}", "2:26: element: string, expected int => map[string]int"},
      // An invalid map type reports only its own error, whatever the pairs hold.
      {"x := map[string]Nope{1: \"x\"}", "2:17: unknown type Nope"},
  });
}

// A result pair must go through or return before it is a value, wherever it is used.
TEST(CheckExprValues, ResultPairIsNoValue) {
  expectRows({
      {"two() + 1", "2:7: or return expected"},
      {"-two()", "2:1: or return expected"},
      {"*pp()", "2:1: or return expected"},
      {"xs[two()]", "2:4: or return expected"},
      {"m[ks()]", "2:3: or return expected"},
      {"sl()[0]", "2:1: or return expected"},
      {"xs[two():]", "2:4: or return expected"},
      {"xs[:two()]", "2:5: or return expected"},
      {"sl()[1:]", "2:1: or return expected"},
      {"pr().n", "2:1: or return expected"},
      {"pr().mv()", "2:1: or return expected"},
      {"len(sl())", "2:5: or return expected"},
      {"[]int{two()}", "2:7: or return expected => []int"},
      {"x := map[string]int{ks(): 1}", "2:21: or return expected => map[string]int"},
      {"x := map[string]int{\"a\": two()}", "2:26: or return expected => map[string]int"},
  });
}

// What a value says about its place, for the rules that need no ownership flow.
TEST(CheckExprValues, Places) {
  struct placeRow {
    const char* snippet;
    std::function<void(checker&)> setup;
    bool lvalue, local;
    int life, aref;
  };
  auto none = [](checker&) {};
  std::vector<placeRow> rows = {
      {"a", none, true, false, 0, -1},
      {"1", none, false, false, 0, -1},
      {"[]int{1}", none, false, true, 0, -1},
      {"xs",
       [](checker& c) {
         (*c.places)["xs"] = place{-1, 4};
       },
       true, false, -1, 4},
      // A slice parameter refers to caller memory.
      {"xs", [](checker& c) { (*c.locals)["xs"] = true; }, true, true, -1, 4},
      // A window keeps the slice's place and is no place itself.
      {"xs[1:]",
       [](checker& c) {
         (*c.places)["xs"] = place{-1, 0};
       },
       false, false, -1, 0},
      {"str[0]", none, false, false, 0, -1},
      {"xs[0]", none, true, false, 0, -1},
      // A field through a pointer is a place even when the pointer is none.
      {"pf(p).n", none, true, false, 0, -1},
      {"s.n", none, true, false, 0, -1},
      {"*p", none, true, false, -1, 3},
      // A pointer field whose binding points at frame storage is frame-local.
      {"w.s.p",
       [](checker& c) {
         ptrBind b;
         b.root = "x";
         b.stack = true;
         (*c.ptrBinds)["w.s.p"] = b;
       },
       true, true, 0, -1},
      // A pointer field of a by-value parameter holds the caller's memory.
      {"s.p", [](checker& c) { (*c.locals)["s"] = true; }, true, false, -1, 2},
      // A pointer field of a frame-local structure is frame-local.
      {"t.p",
       [](checker& c) {
         (*c.vars)["t"] = c.vars->at("s");
         (*c.locals)["t"] = true;
       },
       true, true, 0, -1},
  };
  for (const placeRow& r : rows) {
    auto f = fixture(withBody(kParams, r.snippet, kPrelude));
    ASSERT_EQ(f->parseErr, "");
    checker& c = f->c;
    Fn* fn = f->fn("f");
    c.resetFlow();
    c.prepare(fn);
    r.setup(c);
    val v = c.expr(as<ExprStmt>(fn->Body.back())->X);
    EXPECT_TRUE(v.ok) << r.snippet;
    EXPECT_EQ(v.lvalue, r.lvalue) << r.snippet;
    EXPECT_EQ(v.local, r.local) << r.snippet;
    EXPECT_EQ(v.life, r.life) << r.snippet;
    EXPECT_EQ(v.aref, r.aref) << r.snippet;
  }
}

// The tree fields that expressions fill in for the back end.
TEST(CheckExprValues, TreeFields) {
  auto f = fixture(withBody(kParams, "a\np.n\nxs[0]\nm[\"k\"]\nstr[0]\nxs[1:]\nstr[:1]\n*p", kPrelude));
  ASSERT_EQ(f->parseErr, "");
  checker& c = f->c;
  Fn* fn = f->fn("f");
  c.resetFlow();
  c.prepare(fn);
  std::vector<Expr*> xs;
  for (Stmt* s : fn->Body) {
    xs.push_back(as<ExprStmt>(s)->X);
    c.expr(xs.back());
  }
  EXPECT_EQ(c.errs.size(), 0u);
  EXPECT_EQ(printType(as<Name>(xs[0])->Type), "int");
  Select* sel = as<Select>(xs[1]);
  EXPECT_TRUE(sel->Ptr);
  EXPECT_EQ(printType(sel->Type), "int");
  EXPECT_EQ(printType(as<Index>(xs[2])->Type), "int");
  EXPECT_EQ(as<Index>(xs[2])->Key, nullptr);
  EXPECT_EQ(printType(as<Index>(xs[3])->Type), "int");
  EXPECT_EQ(printType(as<Index>(xs[3])->Key), "string");
  Index* byte = as<Index>(xs[4]);
  EXPECT_EQ(printType(byte->Type), "u8");
  EXPECT_EQ(byte->Type->Pos, byte->Pos);
  EXPECT_EQ(printType(as<SliceExpr>(xs[5])->Elem), "int");
  EXPECT_FALSE(as<SliceExpr>(xs[5])->Str);
  EXPECT_TRUE(as<SliceExpr>(xs[6])->Str);
  Deref* d = as<Deref>(xs[7]);
  EXPECT_EQ(printType(d->Type), "S");
  EXPECT_EQ(d->Type->Pos, d->Pos);
}

}  // namespace
}  // namespace kiv::kv
