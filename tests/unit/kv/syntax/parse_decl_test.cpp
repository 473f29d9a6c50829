// Parser tests for files, declarations and types: imports, structures, interfaces,
// functions with receivers, extern, templates with bounds, every type form and the messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parse_util.h"

namespace kiv::kv {
namespace {

using testing::errorEn;
using testing::errorFr;
using testing::fileOf;

// Runs short declaration sources through the parser and compares the outcome with an expected
// string. Accepted sources go through checkRows and fileOf, which give the tree as parenthesized
// text; refused ones go through errorEn or errorFr, which give one message with path, line and
// column. The printed tree shows neither positions nor fields such as Pair and Err, so a few tests
// parse with parseIn and read the File nodes directly. Those tests assert that the parse succeeded
// before they touch the tree.
struct Row {
  std::string src;
  std::string want;
};

// EXPECT_EQ lets the remaining rows run after a mismatch. The source is added to the message
// because every row fails at this same line.
void checkRows(const std::vector<Row>& rows) {
  for (const Row& r : rows) EXPECT_EQ(fileOf(r.src), r.want) << "source: " << r.src;
}

TEST(ParseDecl, EmptyFiles) {
  for (const char* src : {"", "\n\n", "// only a comment\n\n// and another", "\r\n\r\n"}) {
    testing::Parsed p = testing::parseIn("en", src);
    // A refused source must stop the test here, since the lines below read through the File
    // pointer.
    ASSERT_TRUE(p.res.ok()) << src;
    const File* f = p.file();
    EXPECT_EQ(f->Path, "t.kv");
    EXPECT_TRUE(f->Imports.empty() && f->Structs.empty() && f->Ifaces.empty() && f->Decls.empty());
    EXPECT_TRUE(f->Warns.empty());
  }
}

TEST(ParseDecl, Imports) {
  // The third row puts an import after a function, yet the printed text has both imports first.
  // The output is grouped by kind, so it cannot show how imports and functions were interleaved in
  // the source.
  checkRows({
      {"import \"lib\" lib", "(import \"lib\" lib)\n"},
      {"import \"../a/b\"\n  b", "(import \"../a/b\" b)\n"},
      {"import \"x\" x\nfunc f() {}\nimport \"y\" y", "(import \"x\" x)\n(import \"y\" y)\n(func f() {})\n"},
  });
  testing::Parsed p = testing::parseIn("en", "\n  import \"lib\" l");
  ASSERT_TRUE(p.res.ok());
  EXPECT_EQ(p.file()->Imports[0].Pos, (Pos{2, 3}));
}

TEST(ParseDecl, Structures) {
  // Names that share a type become separate fields: "a, b int" prints as (a int) (b int). Fields
  // may be parted by a comma, a line break or just a space, as in "e entree[int] s sortie[int]".
  // The word garde sets two marks at once, :guard and :arena, and may follow the template
  // parameters.
  checkRows({
      {"struct S garde { c chan[int] }", "(struct S :guard :arena (c chan[int]))\n"},
      {"struct S { a, b int, c bool }", "(struct S (a int) (b int) (c bool))\n"},
      {"struct S {\n  a int\n  b *S\n}", "(struct S (a int) (b *S))\n"},
      {"struct S { e entree[int] s sortie[int] }", "(struct S (e entree[int]) (s sortie[int]))\n"},
      {"struct S {}", "(struct S)\n"},
      {"struct A {} struct B {}", "(struct A)\n(struct B)\n"},
      {"struct P[T Ord, U] { x T\n  y U }", "(struct P[T Ord, U] (x T) (y U))\n"},
      {"struct P[\n  T,\n  U\n] garde\n{ x T }", "(struct P[T, U] :guard :arena (x T))\n"},
      {"struct S {\n  a,\n  b int\n}", "(struct S (a int) (b int))\n"},
  });
}

TEST(ParseDecl, Interfaces) {
  // Methods may be separated by a line break or a comma, and the first row mixes both. A method
  // without a result prints nothing after its parameters.
  checkRows({
      {"interface I { m(a int) int\n  n() (int, error), o() }",
       "(interface I (m(a int) int) (n() (int, error)) (o()))\n"},
      {"interface Ord {\n  less(o Ord) bool\n}", "(interface Ord (less(o Ord) bool))\n"},
  });
}

TEST(ParseDecl, Functions) {
  // An extern function ends at its signature and prints no braces, so the next func starts a new
  // declaration. Line breaks are accepted after extern, inside the receiver's parentheses, between
  // receiver and name, and before the body's brace.
  checkRows({
      {"func f() {}", "(func f() {})\n"},
      {"func main() int {\n  return 0\n}", "(func main() int {(return 0)})\n"},
      {"func (me *T) m(a, b int) (int, error) { return }",
       "(func (me *T) m(a int, b int) (int, error) {(return)})\n"},
      {"func (me T)\n  m() {}", "(func (me T) m() {})\n"},
      {"func (\n  me *T\n) m() {}", "(func (me *T) m() {})\n"},
      {"extern func f(s string) int", "(func extern f(s string) int)\n"},
      {"extern\nfunc f()\nfunc g() {}", "(func extern f())\n(func g() {})\n"},
      {"func g[T Ord, U](x T) T { return x }", "(func g[T Ord, U](x T) T {(return x)})\n"},
      {"func f(\n  a int,\n  b, c []u8\n) {}", "(func f(a int, b []u8, c []u8) {})\n"},
      {"func f() Pair[int, bool] {}", "(func f() Pair[int, bool] {})\n"},
      {"func f() *chan[int]\n{}", "(func f() *chan[int] {})\n"},
  });
  // One signature with a receiver and a result pair gives every position a different column: me at
  // 7, the name m at 14 and the parenthesis opening the results at 18. Pos of a function is thus
  // its name, not the func keyword at column 1.
  testing::Parsed p = testing::parseIn("en", "func (me *T) m() (int, error) {}");
  ASSERT_TRUE(p.res.ok());
  const Fn* fn = p.file()->Decls[0];
  EXPECT_EQ(fn->Pos, (Pos{1, 14}));
  EXPECT_EQ(fn->Pair, (Pos{1, 18}));
  EXPECT_TRUE(fn->Err);
  EXPECT_EQ(fn->Recv->Pos, (Pos{1, 7}));
  EXPECT_EQ(fn->Recv->Name, "me");
  EXPECT_FALSE(fn->Extern);
}

TEST(ParseDecl, Types) {
  // Type forms nest without separators: in "map[string][]int" the value type starts right after
  // the bracket. Line breaks inside the brackets, or between a map's key and its value type, leave
  // no trace in the printed type.
  checkRows({
      {"func f(a *Node, xs []int, m map[string][]int, c *chan[int], a2 arena, e entree[Msg]) {}",
       "(func f(a *Node, xs []int, m map[string][]int, c *chan[int], a2 arena, e entree[Msg]) {})\n"},
      {"func f(x [][]*T, y map[int]map[int]u8, z Box[Pair[int, u8]]) {}",
       "(func f(x [][]*T, y map[int]map[int]u8, z Box[Pair[int, u8]]) {})\n"},
      {"func f(m map[\n  int\n]\n  int) {}", "(func f(m map[int]int) {})\n"},
      {"func f(b Box[\n  int,\n  u8\n]) {}", "(func f(b Box[int, u8]) {})\n"},
  });
  // Positions of types: the "*", the "[", "map", else the name or keyword.
  testing::Parsed p = testing::parseIn("en", "func f(a *T, b []int, c map[int]int, d chan[int], e arena) {}");
  ASSERT_TRUE(p.res.ok());
  const auto& ps = p.file()->Decls[0]->Params;
  // One entry for each parameter, in source order. The slice type of b starts at its bracket in
  // column 16, so its element type, checked below, starts two columns later at 18.
  std::vector<Pos> want = {{1, 10}, {1, 16}, {1, 25}, {1, 40}, {1, 53}};
  for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(ps[i].Type->Pos, want[i]) << ps[i].Name;
  EXPECT_EQ(ps[1].Type->Elem->Pos, (Pos{1, 18}));
}

TEST(ParseDecl, Errors) {
  // The column tells when a check happens. For "(int, bool)" it is 20, the closing parenthesis,
  // because the second type is read whole before it is compared with plain error; "(int, error,
  // int)" passes that check and fails at the comma. A wrong count of types for chan is reported on
  // the token after the type, and an empty interface on its keyword, however far away the braces
  // are. End of file counts as one column past the last character, hence 1:13 for a 12-character
  // import.
  const std::vector<Row> rows = {
      {"import lib", "t.kv:1:8: import expects a path"},
      {"import \"lib\"", "t.kv:1:13: expected a name, found end of file"},
      {"struct [T] S {}", "t.kv:1:8: generic: not in this version"},
      {"interface I[T] {}", "t.kv:1:12: generic: not in this version"},
      {"interface [T] I {}", "t.kv:1:11: generic: not in this version"},
      {"interface I {}", "t.kv:1:1: empty interface"},
      {"interface I {\n\n}", "t.kv:1:1: empty interface"},
      {"func (self *T) f() {}", "t.kv:1:7: the receiver is named me"},
      {"func (me: T) f() {}", "t.kv:1:9: the type follows the name"},
      {"func f(a: int) {}", "t.kv:1:9: the type follows the name"},
      {"struct S { a: int }", "t.kv:1:13: the type follows the name"},
      {"func (me *T) f[U]() {}", "t.kv:1:15: generic: not in this version"},
      {"extern func f[T]()", "t.kv:1:14: generic: not in this version"},
      {"func [T] f() {}", "t.kv:1:6: generic: not in this version"},
      {"func f() (int) {}", "t.kv:1:14: multiple results: not in this version"},
      {"func f() (int, bool) {}", "t.kv:1:20: multiple results: not in this version"},
      {"func f() (int, *error) {}", "t.kv:1:22: multiple results: not in this version"},
      {"func f() (int, []error) {}", "t.kv:1:23: multiple results: not in this version"},
      {"func f() (int, error[int]) {}", "t.kv:1:26: multiple results: not in this version"},
      {"func f() (int, error, int) {}", "t.kv:1:21: expected ), found ,"},
      {"extern func f() int {\n}", "t.kv:1:21: extern has no body"},
      {"extern func f() int\n{\n}", "t.kv:2:1: extern has no body"},
      {"func f(a **int) {}", "t.kv:1:11: pointer: not in this version"},
      {"func f(a *[]int) {}", "t.kv:1:11: pointer: not in this version"},
      {"func f(a *map[int]int) {}", "t.kv:1:11: pointer: not in this version"},
      {"func f(a *arena) {}", "t.kv:1:11: pointer: not in this version"},
      {"func f(c chan[int, bool]) {}", "t.kv:1:25: chan expects 1 type"},
      {"func f(c chan) {}", "t.kv:1:14: chan expects 1 type"},
      {"func f(c entree[]) {}", "t.kv:1:17: expected a name, found ]"},
      {"struct S {\n  a int\n", "t.kv:3:1: expected }, found end of file"},
      {"x := 1", "t.kv:1:1: expected func, found x"},
      {"if x {}", "t.kv:1:1: if: not in this version"},
      {"extern extern func f()", "t.kv:1:8: extern: not in this version"},
      {"func f(a int, ) {}", "t.kv:1:15: expected a name, found )"},
      {"func f(\n  a int,\n) {}", "t.kv:3:1: expected a name, found )"},
      {"func g[T,]() {}", "t.kv:1:10: expected a name, found ]"},
      {"func g[]() {}", "t.kv:1:8: expected a name, found ]"},
      {"struct S { a int b }", "t.kv:1:20: expected a name, found }"},
      {"func f()", "t.kv:1:9: expected {, found end of file"},
      {"func f() {} x", "t.kv:1:13: expected func, found x"},
      {"func 1() {}", "t.kv:1:6: expected a name, found 1"},
      {"func f() int int {}", "t.kv:1:14: expected {, found int"},
      {"func f(\ta int) {}", "t.kv:1:8: tab refused"},
  };
  for (const Row& r : rows) EXPECT_EQ(errorEn(r.src), r.want) << "source: " << r.src;
}

TEST(ParseDecl, ErrorsInFrench) {
  // Each source also appears in the English table with the same line and column, so the language
  // may change only the wording. French puts a space before the inner colon but not after the
  // position.
  const std::vector<Row> rows = {
      {"import lib", "t.kv:1:8: import attend un chemin"},
      {"interface I {}", "t.kv:1:1: interface vide"},
      {"func f() (int) {}", "t.kv:1:14: plusieurs résultats : pas dans cette version"},
      {"struct S {\n  a int\n", "t.kv:3:1: attendu }, trouvé fin de fichier"},
      {"func f(c chan) {}", "t.kv:1:14: chan attend 1 type"},
  };
  for (const Row& r : rows) EXPECT_EQ(errorFr(r.src), r.want) << "source: " << r.src;
}

}  // namespace
}  // namespace kiv::kv
