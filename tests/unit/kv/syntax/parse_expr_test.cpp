// Parser tests for expressions: precedence, prefix and postfix forms, literals, windows,
// channel and port values, freeze, the bracket after a name, positions and messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parse_util.h"

namespace kiv::kv {
namespace {

using testing::errorEn;
using testing::errorFr;
using testing::exprOf;

struct Row {
  std::string src;
  std::string want;
};

// With pos set, the printed nodes carry "@line:column"; only the Positions test asks for it. A row
// can also expect a failure, because exprOf then returns "error: " followed by the message.
void checkRows(const std::vector<Row>& rows, bool pos = false) {
  for (const Row& r : rows) EXPECT_EQ(exprOf(r.src, pos), r.want) << "source: " << r.src;
}

TEST(ParseExpr, PrecedenceAndAssociativity) {
  // From loosest to tightest the rows show ||, &&, comparisons, + and -, then *, / and %. Equal
  // levels group to the left: "a / b % c * d" divides first, then takes the remainder, then
  // multiplies. Parentheses only steer the grouping and leave no node, so "((a))" prints as a.
  checkRows({
      {"1 + 2 * 3", "(+ 1 (* 2 3))"},
      {"a - b - c", "(- (- a b) c)"},
      {"a / b % c * d", "(* (% (/ a b) c) d)"},
      {"a || b && c", "(|| a (&& b c))"},
      {"a && b || c && d", "(|| (&& a b) (&& c d))"},
      {"(a + b) * c", "(* (+ a b) c)"},
      {"((a))", "a"},
      {"a < b < c", "(< (< a b) c)"},
      {"a == b != c", "(!= (== a b) c)"},
      {"a + b < c * d && e == f || g", "(|| (&& (< (+ a b) (* c d)) (== e f)) g)"},
      {"a <= b", "(<= a b)"},
      {"a >= b", "(>= a b)"},
      {"a > b - 1", "(> a (- b 1))"},
      // A line break may follow an operator.
      {"a +\n  b", "(+ a b)"},
      {"a ||\n\n  b", "(|| a b)"},
  });
}

TEST(ParseExpr, PrefixOperators) {
  // A prefix operator binds looser than a postfix form and tighter than a binary operator. So
  // "-x.f" negates the field, "*p.f" dereferences the field rather than p, and "-a * b" multiplies
  // the negated a.
  checkRows({
      {"-x.f", "(- (. x f))"},
      {"*p.f", "(deref (. p f))"},
      {"-*p", "(- (deref p))"},
      {"!!b", "(! (! b))"},
      {"-a * b", "(* (- a) b)"},
      {"!f(x) && y", "(&& (! (call f x)) y)"},
      {"*T", "(deref T)"},
      {"- \n  1", "(- 1)"},
  });
}

TEST(ParseExpr, OrReturnBindsTheWholeExpression) {
  // The suffix takes everything to its left, even across ||, and only parentheses narrow it. One
  // line break may stand between the two words; with a blank line between them the source is
  // refused, as the Errors table shows.
  checkRows({
      {"f() or return", "(or-return (call f))"},
      {"a + f() or return", "(or-return (+ a (call f)))"},
      {"x.m(1) || g() or return", "(or-return (|| (meth x m 1) (call g)))"},
      {"f() or\n  return", "(or-return (call f))"},
      {"(f() or return) + 1", "(+ (or-return (call f)) 1)"},
  });
}

TEST(ParseExpr, PostfixForms) {
  // A name after a dot followed by arguments makes one meth node, not a call of a field:
  // "me.c.receive()" has (. me c) as its receiver. Windows print "_" for an absent bound, which
  // keeps "xs[:2]" and "xs[1:]" apart.
  checkRows({
      {"x.f.g", "(. (. x f) g)"},
      {"x.m(1, 2)", "(meth x m 1 2)"},
      {"me.c.receive()", "(meth (. me c) receive)"},
      {"f(a, b)", "(call f a b)"},
      {"f()", "(call f)"},
      {"f(\n  a,\n  b\n)", "(call f a b)"},
      {"(f)(x)", "(call f x)"},
      {"f(x).g", "(. (call f x) g)"},
      {"f(x).m()", "(meth (call f x) m)"},
      {"xs[i][j]", "(index (index xs i) j)"},
      {"a.b[i].c", "(. (index (. a b) i) c)"},
      {"thread", "thread"},
      {"thread.x", "(. thread x)"},
      {"xs[1:2]", "(window xs 1 2)"},
      {"xs[:2]", "(window xs _ 2)"},
      {"xs[1:]", "(window xs 1 _)"},
      {"xs[:]", "(window xs _ _)"},
      {"s.f[i + 1:n]", "(window (. s f) (+ i 1) n)"},
  });
}

TEST(ParseExpr, Literals) {
  // Braces decide the meaning: "[]int" alone is a zero value, while "[]int{}" is a slice literal
  // without elements. Unlike call arguments, literal elements may end with a comma. Integers keep
  // their source spelling, so 007 does not become 7.
  checkRows({
      {"nil", "nil"},
      {"true", "true"},
      {"false", "false"},
      {"007", "007"},
      {"\"a b\"", "\"a b\""},
      {"\"\"", "\"\""},
      {"[]int", "(zero []int)"},
      {"[]int{}", "(slice int)"},
      {"[]int{1, 2,}", "(slice int 1 2)"},
      {"[]int{\n  1,\n  2\n}", "(slice int 1 2)"},
      {"[][]int{[]int{1}}", "(slice []int (slice int 1))"},
      {"[]*Node{nil}", "(slice *Node nil)"},
      {"[]u8(\"abc\")", "(convert []u8 \"abc\")"},
      {"map[string]int", "(zero map[string]int)"},
      {"map[int]int{1: 2}", "(map int int (1 2))"},
      {"map[int]int{}", "(map int int)"},
      {"map[string][]int{\n  \"a\": []int{1},\n  \"b\": []int,\n}",
       "(map string []int (\"a\" (slice int 1)) (\"b\" (zero []int)))"},
  });
}

TEST(ParseExpr, ChannelsPortsAndFreeze) {
  // A parenthesized argument turns a chan type into a channel value; without it the same text
  // stays a type. The port types entree and sortie have only the type form.
  checkRows({
      {"chan[int](4)", "(chan int 4)"},
      {"chan[[]u8](n + 1)", "(chan []u8 (+ n 1))"},
      {"chan[int]", "(type chan[int])"},
      {"entree[int]", "(type entree[int])"},
      {"sortie[Msg]", "(type sortie[Msg])"},
      {"freeze(x)", "(freeze x)"},
      {"freeze(f(x))", "(freeze (call f x))"},
  });
}

// The bracket after a bare name: type arguments, or an index when it reads as one.
TEST(ParseExpr, BracketAfterAName) {
  // The contents decide first. A lone name, a number or "*T" can be an index and is kept as one,
  // so "Pile[int]" prints like "xs[i]". Contents that cannot be an index, such as "[]int", arena
  // or two entries, give a typeapp, and this carries outward: "Box[Pair[arena]]" is a typeapp but
  // "Box[Pair[int]]" is an index. A following "(" turns contents that read as types into type
  // arguments, even in "xs[i](1)". After a field, as in "a.f[int]", the bracket is an index.
  checkRows({
      {"xs[i]", "(index xs i)"},
      {"xs[0]", "(index xs 0)"},
      {"xs[i+1]", "(index xs (+ i 1))"},
      {"Pile[int]", "(index Pile int)"},
      {"Pair[int, bool]", "(typeapp Pair[int, bool])"},
      {"Box[[]int]", "(typeapp Box[[]int])"},
      {"Box[arena]", "(typeapp Box[arena])"},
      {"Box[map[int]int]", "(typeapp Box[map[int]int])"},
      {"Box[chan[int]]", "(typeapp Box[chan[int]])"},
      {"Box[Pair[int, bool]]", "(typeapp Box[Pair[int, bool]])"},
      {"Box[Pair[arena]]", "(typeapp Box[Pair[arena]])"},
      // Nested indexes stay indexes; the checker reads them back as types over a template.
      {"xs[ys[i]]", "(index xs (index ys i))"},
      {"m[keys[k]]", "(index m (index keys k))"},
      {"xs[ys[zs[i]]]", "(index xs (index ys (index zs i)))"},
      {"xs[*p]", "(index xs (deref p))"},
      {"Box[*T]", "(index Box (deref T))"},
      {"Box[Pair[int]]", "(index Box (index Pair int))"},
      {"Box[Pair[*T]]", "(index Box (index Pair (deref T)))"},
      {"xs[ys[i]].f", "(. (index xs (index ys i)) f)"},
      {"xs[ys[i]:]", "(window xs (index ys i) _)"},
      {"xs[\n  i]", "error: t.kv:2:9: expected an expression, found newline"},
      // Type arguments followed by "(" make a call.
      {"f[int](1)", "(call f[int] 1)"},
      {"f[int, bool](x)", "(call f[int, bool] x)"},
      {"f[*T]()", "(call f[*T])"},
      {"f[T](g[U](x))", "(call f[T] (call g[U] x))"},
      {"xs[i](1)", "(call xs[i] 1)"},
      {"f[Pair[int]](x)", "(call f[Pair[int]] x)"},
      {"a.f[int]", "(index (. a f) int)"},
  });
}

TEST(ParseExpr, Positions) {
  // Nodes with a left operand are placed at their operator, dot or bracket: in "a + b * c" the +
  // is at column 8 and the * at 12. Plain calls are placed at the start of the callee, and prefix,
  // literal and type forms at their first character.
  checkRows(
      {
          {"a + b * c", "(+@2:8 a@2:6 (*@2:12 b@2:10 c@2:14))"},
          {"-x.f", "(-@2:6 (.@2:9 x@2:7 f))"},
          {"x.m(1)", "(meth@2:8 x@2:6 m 1@2:10)"},
          {"f(1)", "(call@2:6 f 1@2:8)"},
          {"xs[i]", "(index@2:8 xs@2:6 i@2:9)"},
          {"xs[1:]", "(window@2:8 xs@2:6 1@2:9 _)"},
          {"[]int{1}", "(slice@2:6 int 1@2:12)"},
          {"[]u8(s)", "(convert@2:6 []u8 s@2:11)"},
          {"[]int", "(zero@2:6 []int)"},
          {"map[int]int{1: 2}", "(map@2:6 int int (1@2:18 2@2:21))"},
          {"*p", "(deref@2:6 p@2:7)"},
          {"f() or return", "(or-return@2:10 (call@2:6 f))"},
          {"chan[int](1)", "(chan@2:6 int 1@2:16)"},
          {"freeze(x)", "(freeze@2:6 x@2:13)"},
          {"entree[int]", "(type@2:6 entree[int])"},
          {"Pair[int, u8]", "(typeapp@2:6 Pair[int, u8])"},
          {"nil", "nil@2:6"},
          {"true", "true@2:6"},
          {"\"s\"", "\"s\"@2:6"},
      },
      true);
}

// exprPos gives the node's own position, except for the four nodes whose messages have none.
TEST(ParseExpr, ExprPos) {
  struct PosRow {
    std::string src;
    Pos want;
  };
  // Freeze, channel, type and typeapp nodes expect {0, 0} here although the Positions test prints
  // 2:6 for the same forms. The zero comes from exprPos, not from the nodes, so a caller cannot
  // use it to locate them.
  const std::vector<PosRow> rows = {
      {"a + b", {2, 8}},          {"x.m()", {2, 8}},     {"x.f", {2, 8}},         {"xs[1]", {2, 8}},
      {"f() or return", {2, 10}}, {"-x", {2, 6}},        {"map[int]int", {2, 6}}, {"freeze(x)", {0, 0}},
      {"chan[int](1)", {0, 0}},   {"chan[int]", {0, 0}}, {"sortie[int]", {0, 0}}, {"Pair[int, u8]", {0, 0}},
  };
  for (const PosRow& r : rows) {
    testing::Parsed p = testing::parseIn("en", "func f() {\nv := " + r.src + "\n}\n");
    ASSERT_TRUE(p.res.ok()) << r.src;
    EXPECT_EQ(exprPos(p.file()->Decls[0]->Body[0]->as<Let>()->X), r.want) << r.src;
  }
  // A null expression is accepted and gives the default position.
  EXPECT_EQ(exprPos(nullptr), Pos{});
}

TEST(ParseExpr, Errors) {
  // Inside an open bracket the line break is skipped, so "xs[i" fails on the closing brace at 3:1,
  // whereas "x." fails on the line break itself at 2:8. A refused second call is reported at the
  // position of the node being called: 2:6 for "f()()", but the bracket at 2:8 for "xs[0]()".
  // Wrong argument counts for chan are reported on the token after the closing parenthesis, hence
  // 2:21 for "chan[int](1, 2)". In a window the second colon is the one reported.
  const std::vector<Row> rows = {
      {"x or y", "t.kv:2:8: or: not in this version"},
      {"f() or\n\n  return", "t.kv:2:10: or: not in this version"},
      {"== b", "t.kv:2:6: comparison: not in this version"},
      {"< b", "t.kv:2:6: comparison: not in this version"},
      {"if", "t.kv:2:6: if: not in this version"},
      {"}", "t.kv:2:6: expected an expression, found }"},
      {"f()()", "t.kv:2:6: call: not in this version"},
      {"xs[0]()", "t.kv:2:8: call: not in this version"},
      {"xs[1:2:3]", "t.kv:2:12: three-bound window: not in this version"},
      {"xs[1: :]", "t.kv:2:12: three-bound window: not in this version"},
      {"xs[: :]", "t.kv:2:11: three-bound window: not in this version"},
      {"xs[:\n  :]", "t.kv:3:3: three-bound window: not in this version"},
      // Two colons together are refused by the lexer first.
      {"xs[1::]", "t.kv:2:10: write func"},
      {"xs[i", "t.kv:3:1: expected ], found }"},
      {"chan[int](1, 2)", "t.kv:2:21: chan: 2 arguments, expected 1"},
      {"chan[int]()", "t.kv:2:17: chan: 0 arguments, expected 1"},
      {"chan", "t.kv:2:10: chan expects 1 type"},
      {"chan[int, bool]", "t.kv:2:21: chan expects 1 type"},
      {"entree[int](c)", "t.kv:2:17: not in this version"},
      {"sortie", "t.kv:2:12: sortie expects 1 type"},
      {"freeze(x, y)", "t.kv:2:18: freeze expects a value"},
      {"freeze()", "t.kv:2:14: freeze expects a value"},
      {"freeze x", "t.kv:2:13: freeze expects a value"},
      {"f(a, )", "t.kv:2:11: expected an expression, found )"},
      {"f(x = 1)", "t.kv:2:10: assignment is a statement"},
      {"x = 1", "t.kv:2:8: assignment is a statement"},
      {"x += 1", "t.kv:2:8: assignment is a statement"},
      {"(x", "t.kv:3:1: expected ), found }"},
      {"x.", "t.kv:2:8: expected a name, found newline"},
      {"x.1", "t.kv:2:8: expected a name, found 1"},
      {"[]int(x", "t.kv:3:1: expected ), found }"},
      {"[int", "t.kv:2:7: expected ], found int"},
      {"map[int]int{1 2}", "t.kv:2:20: expected :, found 2"},
      {"map[int]int{1: 2 3: 4}", "t.kv:2:23: expected }, found 3"},
      {"[]int{1 2}", "t.kv:2:14: expected }, found 2"},
      {"f[int](x y)", "t.kv:2:15: expected ), found y"},
      {"f[int, bool](x y)", "t.kv:2:21: expected ), found y"},
  };
  for (const Row& r : rows)
    EXPECT_EQ(errorEn("func f() {\nv := " + r.src + "\n}\n"), r.want) << "source: " << r.src;
}

TEST(ParseExpr, ErrorsInFrench) {
  // These sources repeat rows of the English table at the same positions, so only the wording
  // differs, including the names of tokens such as "saut de ligne".
  const std::vector<Row> rows = {
      {"x or y", "t.kv:2:8: or : pas dans cette version"},
      {"}", "t.kv:2:6: expression attendue, trouvé }"},
      {"x.", "t.kv:2:8: attendu un nom, trouvé saut de ligne"},
      {"xs[i", "t.kv:3:1: attendu ], trouvé }"},
      {"chan[int](1, 2)", "t.kv:2:21: chan : 2 arguments, attendu 1"},
  };
  for (const Row& r : rows)
    EXPECT_EQ(errorFr("func f() {\nv := " + r.src + "\n}\n"), r.want) << "source: " << r.src;
}

// A discarded reading of a bracket leaves no error behind.
TEST(ParseExpr, DiscardedBracketLeavesNoError) {
  // None of these contents reads as a type, so each bracket must end up as an index.
  for (const char* src : {"xs[i+1]", "xs[0]", "xs[f(x)]", "xs[\"k\"]", "xs[-1]", "xs[a.b]"}) {
    testing::Parsed p = testing::parseIn("en", std::string("func f() {\nv := ") + src + "\n}\n");
    EXPECT_TRUE(p.res.ok()) << src << ": " << (p.res.Err ? p.res.Err->text() : "");
    // Success alone would not prove the choice of reading, so the node kind is checked as well.
    EXPECT_TRUE(p.file()->Decls[0]->Body[0]->as<Let>()->X->is<Index>()) << src;
  }
}

}  // namespace
}  // namespace kiv::kv
