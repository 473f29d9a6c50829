// Parser tests for statements: every form, the line break that ends a statement, select
// arms, and the messages of the statement rules with their positions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parse_util.h"

namespace kiv::kv {
namespace {

using testing::bodyOf;
using testing::errorEn;
using testing::errorFr;

struct Row {
  // Several statements are separated by \n. The enclosing function is left out, since the loops
  // add it.
  std::string src;
  // For bodyOf, printed statements are joined by \n, with none at the end, and a refusal starts
  // with "error: ". The error tables leave that prefix out because errorEn and errorFr return the
  // bare text.
  std::string want;
};

// pos holds for the whole table: with true the printed nodes carry @line:column, so rows with and
// without positions need separate calls.
void checkRows(const std::vector<Row>& rows, bool pos = false) {
  // EXPECT_EQ lets the later rows run after a mismatch. The source is printed because all rows
  // fail at this same place.
  for (const Row& r : rows) EXPECT_EQ(bodyOf(r.src, pos), r.want) << "source: " << r.src;
}

// A compound assignment has no node of its own: x += 2 comes out as x = x + 2. A break after := or
// = does not end the statement, so the value may stand on the next line. In thread.x = 1 the dot
// makes thread an ordinary name, not the start of a thread statement.
TEST(ParseStmt, LetsAssignmentsAndExpressions) {
  checkRows({
      {"x := 1", "(let x 1)"},
      {"x :=\n  1", "(let x 1)"},
      {"x := f() or return", "(let x (or-return (call f)))"},
      {"x := freeze(y)", "(let x (freeze y))"},
      {"p := Pile[int]", "(let p (index Pile int))"},
      {"xs := []int", "(let xs (zero []int))"},
      {"c := chan[int]", "(let c (type chan[int]))"},
      {"x = 1", "(= x 1)"},
      {"x =\n  y", "(= x y)"},
      {"a.b[i] = c", "(= (index (. a b) i) c)"},
      {"*p = 3", "(= (deref p) 3)"},
      {"x += 2", "(= x (+ x 2))"},
      {"x -= 2", "(= x (- x 2))"},
      {"x *= 2", "(= x (* x 2))"},
      {"x /= 2", "(= x (/ x 2))"},
      {"x %= 2", "(= x (% x 2))"},
      {"f()", "(expr (call f))"},
      {"f() or return", "(expr (or-return (call f)))"},
      {"c.send(1) or return", "(expr (or-return (meth c send 1)))"},
      {"thread.x = 1", "(= (. thread x) 1)"},
      {"true", "(expr true)"},
      {"x := 1\ny := 2\n\n\nz := 3", "(let x 1)\n(let y 2)\n(let z 3)"},
      // An operator at the start of the next line begins a new statement.
      {"x := a\n-b", "(let x a)\n(expr (- b))"},
      {"x := a\n+ b", "error: t.kv:3:1: expected an expression, found +"},
  });
}

// In return f() or return, the trailing or return belongs to the returned value, not to a second
// statement.
TEST(ParseStmt, Returns) {
  checkRows({
      {"return", "(return)"},
      {"return 1", "(return 1)"},
      {"return f() or return", "(return (or-return (call f)))"},
      {"return nil", "(return nil)"},
  });
  // bodyOf puts a line break before the closing brace, so these one-line functions go through
  // fileOf. They show that } ends a statement too, here a return without a value.
  EXPECT_EQ(testing::fileOf("func f() { return }"), "(func f() {(return)})\n");
  EXPECT_EQ(testing::fileOf("func f() int { return 1 }"), "(func f() int {(return 1)})\n");
  EXPECT_EQ(testing::fileOf("func f() { x = 1 }"), "(func f() {(= x 1)})\n");
}

// An else if is stored as an else body holding a single nested if, hence the extra braces in the
// third row. A break may follow else but not precede it: the error table refuses else at the start
// of a line.
TEST(ParseStmt, IfElseChains) {
  checkRows({
      {"if c { return 1 } else { return 2 }", "(if c {(return 1)} {(return 2)})"},
      {"if c {\n}", "(if c {})"},
      {"if a {\n} else if b {\n} else {\n  f()\n}", "(if a {} {(if b {} {(expr (call f))})})"},
      {"if a { } else\n  if b { }", "(if a {} {(if b {})})"},
      {"if\n  x < 1\n  {\n}", "(if (< x 1) {})"},
  });
}

// With one name before in, the index prints as _; with two, the first is the index and the second
// the element. In for in {}, the word in is itself the condition, a plain name.
TEST(ParseStmt, Loops) {
  checkRows({
      {"for n < 10 { n += 1 }", "(for (< n 10) {(= n (+ n 1))})"},
      {"for x in xs { f(x) }", "(for-in _ x xs {(expr (call f x))})"},
      {"for i, x in xs {}", "(for-in i x xs {})"},
      {"for i,\n  x\n  in xs {}", "(for-in i x xs {})"},
      {"for x\n  in m {}", "(for-in _ x m {})"},
      {"for ok {}", "(for ok {})"},
      {"for in {}", "(for in {})"},
  });
}

// shared is taken as a marker before the name, so arena shared s is named s, and arena shared {}
// in the error table lacks a name. By contrast, arena thread {} uses thread as both name and
// marker. thread.f() is a method call, not a thread start.
TEST(ParseStmt, ArenasThreadsAndDefers) {
  checkRows({
      {"arena a { }", "(arena a {})"},
      {"arena shared s {}", "(arena s :shared {})"},
      {"arena thread {}", "(arena thread :thread {})"},
      {"arena\n  a\n  {}", "(arena a {})"},
      {"thread f(x)", "(thread (call f x))"},
      {"thread w.run(1)", "(thread (meth w run 1))"},
      {"thread g[int](x)", "(thread (call g[int] x))"},
      {"defer f()", "(defer (call f))"},
      {"defer me.close()", "(defer (meth me close))"},
      {"thread.f()", "(expr (meth thread f))"},
  });
}

// A recv arm prints the bound name, the channel and the body; a send arm prints the channel, the
// value and the body. The or return after the closing brace is found even across blank lines, so
// the parser must look past line breaks there and still leave f() as the next statement when no or
// follows.
TEST(ParseStmt, Select) {
  checkRows({
      {"select {\ncase v := c.receive() {\n  f(v)\n}\ncase d.send(1) {\n}\n} or return",
       "(select :or (recv v c {(expr (call f v))}) (send d 1 {}))"},
      {"select {\ncase v := me.c.receive() {}\n}\nor return", "(select :or (recv v (. me c) {}))"},
      {"select {\ncase v := a.b.c.receive() {}\n}\n\nor\n\nreturn", "(select :or (recv v (. (. a b) c) {}))"},
      {"select {\ncase\n  c.send(x + 1) {}\n}", "(select (send c (+ x 1) {}))"},
      // Without "or return" the select still parses, and the next statement too.
      {"select {\ncase c.send(1) {}\n}\nf()", "(select (send c 1 {}))\n(expr (call f))"},
  });
  // The arm takes the position of its case word, 3:1, while v and c keep their own columns, 6 and
  // 11.
  checkRows({{"select {\ncase v := c.receive() {}\n}", "(select@2:1 (recv@3:1 v@3:6 c@3:11 {}))"}}, true);
}

// An assignment takes the position of its target, and a field access that of its dot, so a.b = 1
// sits at 2:3. In x += 1 the made-up addition sits at the operator, 2:3, and both copies of x at
// 2:1. Indentation counts in columns, and an empty else prints nothing.
TEST(ParseStmt, Positions) {
  checkRows(
      {
          {"x := 1", "(let@2:1 x 1@2:6)"},
          {"a.b = 1", "(=@2:3 (.@2:3 a@2:1 b) 1@2:7)"},
          {"x += 1", "(=@2:1 x@2:1 (+@2:3 x@2:1 1@2:6))"},
          {"f()", "(expr@2:1 (call@2:1 f))"},
          {"  return 1", "(return@2:3 1@2:10)"},
          {"if c {\n} else {\n}", "(if@2:1 c@2:4 {})"},
          {"for x in s {}", "(for-in@2:1 _ x s@2:10 {})"},
          {"for c {}", "(for@2:1 c@2:5 {})"},
          {"arena a {}", "(arena@2:1 a {})"},
          {"defer f()", "(defer@2:1 (call@2:7 f))"},
          {"thread f()", "(thread@2:1 (call@2:8 f))"},
      },
      true);
}

// The position depends on the rule broken. For thread and defer it is the token after the operand:
// thread f() or return is 20 characters long and fails at column 21. A misused send or receive is
// reported at the method name, another call at case, and an unfit channel at its own expression,
// so xs[0] fails at its bracket, 3:8.
TEST(ParseStmt, Errors) {
  const std::vector<Row> rows = {
      {"x := 1 y := 2", "t.kv:2:8: expected a newline, found y"},
      {"f() g()", "t.kv:2:5: expected a newline, found g"},
      {"return 1 2", "t.kv:2:10: expected a newline, found 2"},
      {"x = 1 \"s\"", "t.kv:2:7: expected a newline, found s"},
      {"if c { } (x)", "t.kv:2:10: expected a newline, found ("},
      {"for c { } [1]", "t.kv:2:11: expected a newline, found ["},
      {"x = 1 (y)", "t.kv:2:5: call: not in this version"},
      {"x = a !b", "t.kv:2:7: expected a newline, found !"},
      {"if c { } y := 1", "t.kv:2:10: expected a newline, found y"},
      {"f() if", "t.kv:2:5: expected a newline, found if"},
      {"a = b = c", "t.kv:2:7: assignment is a statement"},
      {"a = b += c", "t.kv:2:7: assignment is a statement"},
      {"if c {\n}\nelse {\n}", "t.kv:4:1: else without if"},
      {"else", "t.kv:2:1: else without if"},
      {"case x", "t.kv:2:1: case outside select"},
      {"freeze(x)", "t.kv:2:1: freeze expects a :="},
      {"struct", "t.kv:2:1: struct: not in this version"},
      {"map[int]int{}", "t.kv:2:1: map: not in this version"},
      {"chan[int](1)", "t.kv:2:1: chan: not in this version"},
      {"import \"x\" x", "t.kv:2:1: import: not in this version"},
      {"func g() {}", "t.kv:2:1: func: not in this version"},
      {"or return", "t.kv:2:1: or: not in this version"},
      {"for i, x, y in s {}", "t.kv:2:9: in binds the index and the element"},
      {"for i, x on s {}", "t.kv:2:10: expected in, found on"},
      {"for i, x {}", "t.kv:2:10: expected in, found {"},
      {"for {\n}", "t.kv:2:5: expected an expression, found {"},
      {"for x in {\n}", "t.kv:2:10: expected an expression, found {"},
      {"arena {}", "t.kv:2:7: expected a name, found {"},
      {"arena shared {}", "t.kv:2:14: expected a name, found {"},
      {"thread x", "t.kv:2:9: thread expects a call"},
      {"thread f() or return", "t.kv:2:21: thread expects a call"},
      {"defer x", "t.kv:2:8: defer expects a call"},
      {"defer x = 1", "t.kv:2:9: defer expects a call"},
      {"select { }", "t.kv:2:1: select expects an arm"},
      {"select {\n}", "t.kv:2:1: select expects an arm"},
      {"select {\ncase c.receive() {}\n}", "t.kv:3:8: select expects an arm"},
      {"select {\ncase v := c.send(1) {}\n}", "t.kv:3:13: select expects an arm"},
      {"select {\ncase c.send() {}\n}", "t.kv:3:8: select expects an arm"},
      {"select {\ncase v := c.receive(1) {}\n}", "t.kv:3:13: select expects an arm"},
      {"select {\ncase f() {}\n}", "t.kv:3:1: select expects an arm"},
      {"select {\ncase c.close() {}\n}", "t.kv:3:1: select expects an arm"},
      {"select {\ncase v := f().receive() {}\n}", "t.kv:3:11: the arm expects a channel"},
      {"select {\ncase xs[0].receive() {}\n}", "t.kv:3:8: the arm expects a channel"},
      {"select {\ncase (*p).send(1) {}\n}", "t.kv:3:7: the arm expects a channel"},
      {"select {\ncasse v := c.receive() {}\n}", "t.kv:3:1: expected case, found casse"},
      {"select {\ncase c.send(1) {}\nv := 1\n}", "t.kv:4:1: expected case, found v"},
      {"select {\ncase c.send(1) {}\n} or x", "t.kv:4:6: expected return, found x"},
      {"select {\ncase c.send(1) {}\n} f()", "t.kv:4:3: expected a newline, found f"},
      {"select\ncase", "t.kv:3:1: expected {, found case"},
      {"x := 1 & 2", "t.kv:2:8: write &&"},
  };
  // errorEn does not wrap its source, so the function is added here. It returns "" for a text that
  // parses, so a row that stops failing shows up as a mismatch.
  for (const Row& r : rows)
    EXPECT_EQ(errorEn("func f() {\n" + r.src + "\n}\n"), r.want) << "source: " << r.src;
  // Cut short: the arm loop meets the end of the file.
  EXPECT_EQ(errorEn("func f() {\nselect {\ncase c.send(1) {}\n"),
            "t.kv:4:1: expected case, found end of file");
  EXPECT_EQ(errorEn("func f() {\nx := 1\n"), "t.kv:3:1: expected }, found end of file");
}

// These sources also stand in the English table with the same positions: the language changes the
// wording, while words quoted from the source, and in and case, stay as they are.
TEST(ParseStmt, ErrorsInFrench) {
  const std::vector<Row> rows = {
      {"x := 1 y := 2", "t.kv:2:8: attendu un saut de ligne, trouvé y"},
      {"for i, x, y in s {}", "t.kv:2:9: in lie l'indice et l'élément"},
      {"for i, x on s {}", "t.kv:2:10: attendu in, trouvé on"},
      {"select {\ncasse v := c.receive() {}\n}", "t.kv:3:1: attendu case, trouvé casse"},
      {"select {\ncase v := f().receive() {}\n}", "t.kv:3:11: le bras attend un canal"},
  };
  // errorFr calls text() after msg::With has returned, so the rows also need an error to keep the
  // language it was parsed under.
  for (const Row& r : rows)
    EXPECT_EQ(errorFr("func f() {\n" + r.src + "\n}\n"), r.want) << "source: " << r.src;
}

}  // namespace
}  // namespace kiv::kv
