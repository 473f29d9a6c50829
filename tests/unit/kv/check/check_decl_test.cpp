// Checker tests for declarations: registration and name clashes across files, reserved names,
// signatures, main's and extern's rules, receivers, interfaces, fields and structure cycles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check_util.h"

namespace kiv::kv {
namespace {

using testing::Src;

struct Row {
  std::string name;
  std::vector<Src> files;
  std::vector<std::string> want;  // the errors in English, in order
};

void checkRows(const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    testing::Checked c = testing::checkIn("en", r.files);
    ASSERT_EQ(c.parseErr, "") << r.name;
    EXPECT_EQ(c.errTexts(), r.want) << r.name;
  }
}

TEST(CheckDecl, MainRules) {
  checkRows({
      {"main returns int", {{"a.kv", "func main() int {\n  return 0\n}\n"}}, {}},
      {"main returns nothing", {{"a.kv", "func main() {}\n"}}, {}},
      {"main returns a pair",
       {{"a.kv", "func main() (int, error) {}\n"}},
       {"a.kv:1:14: main returns int", "a.kv:1:6: missing return"}},
      {"main returns bool",
       {{"a.kv", "func main() bool {}\n"}},
       {"a.kv:1:13: main returns int", "a.kv:1:6: missing return"}},
      {"main returns a slice",
       {{"a.kv", "func main() []int {}\n"}},
       {"a.kv:1:13: main returns int", "a.kv:1:6: missing return"}},
      {"main returns a pointer",
       {{"a.kv", "func main() *int {}\n"}},
       {"a.kv:1:13: main returns int", "a.kv:1:6: missing return"}},
      {"main with parameters", {{"a.kv", "func main(n int) {}\n"}}, {"a.kv:1:6: main has no parameters"}},
      {"main as a method",
       {{"a.kv", "struct S { n int }\nfunc (me S) main() {}\n"}},
       {"a.kv:2:13: main has no receiver"}},
      {"extern main", {{"a.kv", "extern func main()\n"}}, {"a.kv:1:13: main is not extern"}},
      {"template main", {{"a.kv", "func main[T]() {}\n"}}, {"a.kv:1:6: main has no parameters"}},
  });
}

TEST(CheckDecl, ExternRules) {
  checkRows({
      {"passable types",
       {{"a.kv",
         "extern func f(a int, b string, c []u8) []u8\nextern func g() string\nextern func h() int\n"}},
       {}},
      {"bool parameter",
       {{"a.kv", "extern func f(a int, b bool)\n"}},
       {"a.kv:1:24: extern expects int, string, or []u8"}},
      {"u8 result", {{"a.kv", "extern func f() u8\n"}}, {"a.kv:1:17: extern expects int, string, or []u8"}},
      {"pair result",
       {{"a.kv", "extern func f() (int, error)\n"}},
       {"a.kv:1:17: extern expects int, string, or []u8"}},
      {"slice of int",
       {{"a.kv", "extern func f(a []int)\n"}},
       {"a.kv:1:17: extern expects int, string, or []u8"}},
      {"pointer", {{"a.kv", "extern func f(a *int)\n"}}, {"a.kv:1:17: extern expects int, string, or []u8"}},
      {"parameters named like outer names are refused",
       {{"a.kv", "struct S { n int }\nextern func f(S int)\n"}},
       {"a.kv:2:15: S: name hides another"}},
  });
}

TEST(CheckDecl, Receivers) {
  checkRows({
      {"method on an unknown type, body never checked",
       {{"a.kv", "func (me Nope) m() {\n  x := y\n}\nfunc (me *Nope) n() {}\n"}},
       {"a.kv:1:10: unknown type Nope", "a.kv:4:10: unknown type Nope"}},
      {"method on int",
       {{"a.kv", "func (me int) m() {\n  x := y\n}\n"}},
       {"a.kv:1:10: the receiver is a struct"}},
      {"method on an interface",
       {{"a.kv", "interface I { m() }\nfunc (me I) n() {}\n"}},
       {"a.kv:2:10: the receiver is a struct"}},
      {"receiver written as a first parameter",
       {{"a.kv", "struct T { n int }\nfunc f(me T) {}\nfunc g() {\n  t := T\n  f(t)\n}\n"}},
       {"a.kv:2:8: the receiver is written (me T) before the name"}},
      {"first parameter me of a plain type", {{"a.kv", "func f(me int) {}\n"}}, {}},
      {"method declared twice on one structure",
       {{"a.kv", "struct S { n int }\nfunc (me S) m() {}\nfunc (me *S) m() {}\n"}},
       {"a.kv:3:14: m is already declared"}},
      {"same method name on two structures",
       {{"a.kv", "struct S { n int }\nstruct T { n int }\nfunc (me S) m() {}\nfunc (me T) m() {}\n"}},
       {}},
  });
}

// The parser refuses another receiver name itself; a tree that has one is still refused.
TEST(CheckDecl, ReceiverNamedOtherwise) {
  testing::Checked c;
  msg::With("en", [&] {
    ParseResult r = Parse("a.kv", "struct S { n int }\nfunc (me S) m() {}\n", *c.pool);
    ASSERT_TRUE(r.ok());
    r.File->Decls[0]->Recv->Name = "x";
    c.files.push_back(r.File);
    c.errs = Check(c.files);
  });
  EXPECT_EQ(c.errTexts(), (std::vector<std::string>{"a.kv:2:7: the receiver is named me"}));
}

TEST(CheckDecl, NamesAtTopLevel) {
  checkRows({
      {"two declarations named me",
       {{"a.kv", "struct me { n int }\nfunc me() {}\n"}},
       {"a.kv:1:1: me: name hides another", "a.kv:2:6: me is already declared"}},
      {"a method named me",
       {{"a.kv", "struct S { n int }\nfunc (me S) me() {}\n"}},
       {"a.kv:2:13: me: name hides another"}},
      {"reserved names",
       {{"a.kv",
         "struct int { n int }\ninterface bool { m() }\nfunc string() {}\nstruct S { n int }\n"
         "func (me S) error() {}\n"}},
       {"a.kv:2:1: bool is a type", "a.kv:1:1: int is a type", "a.kv:3:6: string is a type",
        "a.kv:5:13: error is a type"}},
      {"a structure and a function of one name",
       {{"a.kv", "struct S { n int }\nfunc S() {}\n"}},
       {"a.kv:2:6: S is already declared"}},
      {"an interface and a structure of one name",
       {{"a.kv", "struct I { n int }\ninterface I { m() }\n"}},
       {"a.kv:1:1: I is already declared"}},
      {"method before a function of the same name",
       {{"a.kv", "struct S { n int }\nfunc (me S) run() {}\nfunc run() {}\n"}},
       {"a.kv:3:6: run: name hides another"}},
      {"function before a method of the same name",
       {{"a.kv", "struct S { n int }\nfunc run() {}\nfunc (me S) run() {}\n"}},
       {"a.kv:3:13: run: name hides another"}},
      {"method named like an interface or a structure",
       {{"a.kv", "struct S { n int }\ninterface I { m() }\nfunc (me S) I() {}\nfunc (me S) S() {}\n"}},
       {"a.kv:3:13: I: name hides another", "a.kv:4:13: S: name hides another"}},
      {"function named like an interface",
       {{"a.kv", "interface I { m() }\nfunc I() {}\n"}},
       {"a.kv:2:6: I is already declared"}},
      {"function declared twice, the second never checked",
       {{"a.kv", "func f() {}\nfunc f() {\n  x := y\n}\n"}},
       {"a.kv:2:6: f is already declared"}},
  });
}

TEST(CheckDecl, NamesAcrossFiles) {
  checkRows({
      {"one structure in two files",
       {{"a.kv", "struct S { n int }\n"}, {"b.kv", "struct S { }\n"}},
       {"b.kv:1:1: S is already declared"}},
      {"one function in two files, the kept one checked",
       {{"a.kv", "func f() int {\n  return 1\n}\n"}, {"b.kv", "func f() {\n  x := y\n}\n"}},
       {"b.kv:1:6: f is already declared"}},
      {"a method in one file clashes with a later function in another",
       {{"a.kv", "struct S { n int }\nfunc (me S) go2() {}\n"}, {"b.kv", "func go2() {}\n"}},
       {"b.kv:1:6: go2: name hides another"}},
  });
}

TEST(CheckDecl, ImportNames) {
  ImportContext ic;
  ic.Names["lib"] = true;
  testing::Checked c = testing::checkIn(
      "en",
      {{"a.kv", "struct lib { n int }\nstruct S { n int }\nfunc (me S) lib() {}\nfunc f(lib int) {}\n"}},
      &ic);
  ASSERT_EQ(c.parseErr, "");
  EXPECT_EQ(c.errTexts(), (std::vector<std::string>{"a.kv:1:1: lib is already declared",
                                                    "a.kv:3:13: lib: name hides another",
                                                    "a.kv:4:8: lib: name hides another"}));
}

TEST(CheckDecl, Interfaces) {
  checkRows({
      {"method declared twice",
       {{"a.kv", "interface I { m()\n  m(x int) }\n"}},
       {"a.kv:2:3: m is already declared"}},
      {"parameter declared twice",
       {{"a.kv", "interface I { m(x int, x bool) }\n"}},
       {"a.kv:1:24: x is already declared"}},
      {"unknown parameter and result types",
       {{"a.kv", "interface I { m(x Nope) Other }\n"}},
       {"a.kv:1:19: unknown type Nope", "a.kv:1:25: unknown type Other"}},
      {"arena is a parameter type, not a result",
       {{"a.kv", "interface I { m(a arena) arena }\n"}},
       {"a.kv:1:26: arena: not a field"}},
  });
}

TEST(CheckDecl, Fields) {
  checkRows({
      {"empty structure", {{"a.kv", "struct S {}\n"}}, {"a.kv:1:1: empty struct"}},
      {"field declared twice, its type not checked",
       {{"a.kv", "struct S { a int, a Nope, b Nope }\n"}},
       {"a.kv:1:19: a is already declared", "a.kv:1:29: unknown type Nope"}},
      {"channel field by value",
       {{"a.kv", "struct S { c chan[int] }\n"}},
       {"a.kv:1:12: the channel stays a name"}},
      {"pointer to a channel and channel ends",
       {{"a.kv", "struct S { c *chan[int], e entree[int], s sortie[int] }\n"}},
       {}},
      {"arena field", {{"a.kv", "struct S { a arena }\n"}}, {"a.kv:1:14: arena: not a field"}},
      {"guard elements",
       {{"a.kv", "struct G garde { n int }\nstruct S { gs []G }\n"}},
       {"a.kv:2:17: the guard does not copy"}},
  });
}

TEST(CheckDecl, Signatures) {
  checkRows({
      {"arena result",
       {{"a.kv", "func f() arena {}\n"}},
       {"a.kv:1:10: arena: not a result", "a.kv:1:6: missing return"}},
      {"arena parameter", {{"a.kv", "func f(a arena) {}\n"}}, {}},
      {"unknown parameter type",
       {{"a.kv", "func f(a Nope, b []Nope) {}\n"}},
       {"a.kv:1:10: unknown type Nope", "a.kv:1:20: unknown type Nope"}},
  });
}

TEST(CheckDecl, Cycles) {
  checkRows({
      {"two structures holding each other, across files",
       {{"a.kv", "struct A { b B }\n"}, {"b.kv", "struct B {\n  a A\n}\n"}},
       {"b.kv:2:3: A: recursive struct"}},
      {"self through a pointer, slice or map",
       {{"a.kv", "struct A { next *A, all []A, m map[int]A }\n"}},
       {}},
      {"self by value", {{"a.kv", "struct A { n int, me2 A }\n"}}, {"a.kv:1:19: A: recursive struct"}},
      {"each field that closes a cycle",
       {{"a.kv", "struct A { b B, c B }\nstruct B { a A }\n"}},
       {"a.kv:2:12: A: recursive struct"}},
      {"a refused duplicate does not move the kept structure's file",
       {{"a.kv", "struct A { b B }\n"}, {"b.kv", "struct B {\n  a A\n}\n"}, {"c.kv", "struct B { n int }\n"}},
       {"c.kv:1:1: B is already declared", "b.kv:2:3: A: recursive struct"}},
  });
}

TEST(CheckDecl, FrenchTexts) {
  testing::Checked c = testing::checkIn(
      "fr",
      {{"a.kv", "struct me { n int }\nfunc main() bool {\n  return true\n}\nstruct S { c chan[int] }\n"}});
  ASSERT_EQ(c.parseErr, "");
  EXPECT_EQ(c.errTexts(),
            (std::vector<std::string>{"a.kv:1:1: me : surcharge de nom", "a.kv:5:12: le canal reste un nom",
                                      "a.kv:2:13: main rend int"}));
}

}  // namespace
}  // namespace kiv::kv
