// Checker tests for function bodies: scopes and name rules, termination, "missing return",
// pruning of unreachable code with its warning, and the results that statements drop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check_util.h"

namespace kiv::kv {
namespace {

struct Row {
  std::string name;
  std::string src;
  std::vector<std::string> errs;   // English, in order
  std::vector<std::string> warns;  // English, in order
};

void checkRows(const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    testing::Checked c = testing::checkEn(r.src);
    ASSERT_EQ(c.parseErr, "") << r.name;
    EXPECT_EQ(c.errTexts(), r.errs) << r.name;
    EXPECT_EQ(c.warnTexts(), r.warns) << r.name;
  }
}

TEST(CheckBody, Termination) {
  checkRows({
      {"return", "func f() int {\n  return 1\n}\n", {}, {}},
      {"if without else",
       "func f(c bool) int {\n  if c {\n    return 1\n  }\n}\n",
       {"t.kv:1:6: missing return"},
       {}},
      {"if and else both return",
       "func f(c bool) int {\n  if c {\n    return 1\n  } else {\n    return 2\n  }\n}\n",
       {},
       {}},
      {"only one branch returns",
       "func f(c bool) int {\n  if c {\n    return 1\n  } else {\n    x := 2\n  }\n}\n",
       {"t.kv:1:6: missing return"},
       {}},
      {"if true drops its else",
       "func f() int {\n  if true {\n    return 1\n  } else {\n    x := 2\n  }\n}\n",
       {},
       {"t.kv:5:5: unreachable code"}},
      {"if false keeps its else",
       "func f() int {\n  if false {\n    x := 1\n  } else {\n    return 2\n  }\n}\n",
       {},
       {"t.kv:3:5: unreachable code"}},
      {"if false without else",
       "func f() {\n  if false {\n    f()\n  }\n}\n",
       {},
       {"t.kv:3:5: unreachable code"}},
      {"for true that returns", "func f() int {\n  for true {\n    return 1\n  }\n}\n", {}, {}},
      {"for true that does not return",
       "func f() int {\n  for true {\n  }\n}\n",
       {"t.kv:1:6: missing return"},
       {}},
      {"for with a condition",
       "func f(x int) int {\n  for x < 3 {\n    return 1\n  }\n}\n",
       {"t.kv:1:6: missing return"},
       {}},
      {"for false", "func f() {\n  for false {\n    x := 1\n  }\n}\n", {}, {"t.kv:3:5: unreachable code"}},
      {"arena body that returns", "func f() int {\n  arena a {\n    return 1\n  }\n}\n", {}, {}},
      {"no result, no return", "func f() {\n  x := 1\n}\n", {}, {}},
      {"bare return and a value",
       "func f() {\n  return 1\n}\nfunc g() int {\n  return\n}\n",
       {"t.kv:2:3: return with a value", "t.kv:5:3: return without a value"},
       {}},
  });
}

TEST(CheckBody, PrunesUnreachableCode) {
  checkRows({
      {"two statements after return, neither checked",
       "func f() int {\n  return 1\n  x := y\n  z := w\n}\n",
       {},
       {"t.kv:3:3: unreachable code"}},
      {"in a nested block",
       "func f(c bool) {\n  if c {\n    return\n    x := y\n  }\n  z := 1\n}\n",
       {},
       {"t.kv:4:5: unreachable code"}},
      {"after an if whose branches both return",
       "func f(c bool) int {\n  if c {\n    return 1\n  } else {\n    return 2\n  }\n  return 3\n}\n",
       {},
       {"t.kv:7:3: unreachable code"}},
  });
  testing::Checked c = testing::checkEn("func f() int {\n  return 1\n  x := y\n  z := w\n}\n");
  ASSERT_TRUE(c.fn("f"));
  EXPECT_EQ(c.fn("f")->Body.size(), 1u);
  testing::Checked d =
      testing::checkEn("func f() int {\n  if true {\n    return 1\n  } else {\n    x := 2\n  }\n}\n");
  ASSERT_TRUE(d.fn("f"));
  EXPECT_TRUE(d.fn("f")->Body[0]->as<IfStmt>()->Else.empty());
  testing::Checked e = testing::checkEn("func f() {\n  for false {\n    x := 1\n  }\n}\n");
  ASSERT_TRUE(e.fn("f"));
  EXPECT_TRUE(e.fn("f")->Body[0]->as<ForStmt>()->Body.empty());
}

TEST(CheckBody, ParameterNames) {
  ImportContext ic;
  ic.Names["lib"] = true;
  testing::Checked c = testing::checkIn("en",
                                        {{"t.kv",
                                          "struct S { n int }\nfunc (me S) m() {}\n"
                                          "func f(int bool, S int, m int, lib int, a int, a bool) {}\n"
                                          "func (me S) g(me int) {}\n"}},
                                        &ic);
  ASSERT_EQ(c.parseErr, "");
  EXPECT_EQ(c.errTexts(), (std::vector<std::string>{
                              "t.kv:3:8: int: name hides another",
                              "t.kv:3:18: S: name hides another",
                              "t.kv:3:25: m: name hides another",
                              "t.kv:3:32: lib: name hides another",
                              "t.kv:3:48: a is already declared",
                              "t.kv:4:15: me is already declared",
                          }));
}

TEST(CheckBody, LocalNames) {
  checkRows({
      {"a local hides a parameter in a branch",
       "func f(x int, c bool) {\n  if c {\n    x := 1\n  }\n}\n",
       {"t.kv:3:5: x: name hides another"},
       {}},
      // Parameters are declared at the body's own depth.
      {"a local of a parameter's name at the top, the right side still checked",
       "func f(x int) {\n  x := y\n}\n",
       {"t.kv:2:3: x is already declared", "t.kv:2:8: unknown y"},
       {}},
      {"declared twice in one block",
       "func f() {\n  x := 1\n  x := 2\n}\n",
       {"t.kv:3:3: x is already declared"},
       {}},
      {"an inner block may not hide an outer local",
       "func f(c bool) {\n  x := 1\n  if c {\n    x := 2\n  }\n}\n",
       {"t.kv:4:5: x: name hides another"},
       {}},
      {"a branch's local is gone after it",
       "func f(c bool) {\n  if c {\n    y := 1\n  } else {\n    y := 2\n  }\n  z := y\n}\n",
       {"t.kv:7:8: unknown y"},
       {}},
      {"a local named like a package name",
       "struct S { n int }\nfunc (me S) m() {}\nfunc g() {}\nfunc f() {\n  m := 1\n  g := 2\n  string := "
       "3\n}\n",
       {"t.kv:5:3: m: name hides another", "t.kv:6:3: g: name hides another",
        "t.kv:7:3: string: name hides another"},
       {}},
      {"the same name again after the branch",
       "func f(c bool) {\n  if c {\n    y := 1\n  }\n  y := 2\n  z := y\n}\n",
       {},
       {}},
  });
}

TEST(CheckBody, LoopNames) {
  checkRows({
      {"index and element of one name",
       "func f(xs []int) {\n  for i, i in xs {\n  }\n}\n",
       {"t.kv:2:3: i is already declared"},
       {}},
      {"loop variable hiding a parameter",
       "func f(x int, xs []int) {\n  for x in xs {\n  }\n}\n",
       {"t.kv:2:3: x: name hides another"},
       {}},
      {"loop variable gone after the loop",
       "func f(xs []int) {\n  for x in xs {\n  }\n  y := x\n}\n",
       {"t.kv:4:8: unknown x"},
       {}},
      {"loop variable typed from the sequence",
       "func f(xs []bool) int {\n  for i, x in xs {\n    if x {\n      return i\n    }\n  }\n  return 0\n}\n",
       {},
       {}},
  });
}

TEST(CheckBody, DroppedResults) {
  checkRows({
      {"pair, error and int results dropped",
       "func p() (int, error) {\n  return 1\n}\nfunc e() error {\n  return nil\n}\nfunc i() int {\n  return "
       "1\n}\n"
       "func f() {\n  p()\n  e()\n  i()\n}\n",
       {"t.kv:11:3: or return expected", "t.kv:12:3: ignored error"},
       {}},
  });
}

TEST(CheckBody, FrenchTexts) {
  testing::Checked c =
      testing::checkIn("fr", {{"t.kv",
                               "func f(x int) int {\n  if x == 1 {\n    x := 1\n    return 1\n  }\n"
                               "}\nfunc g() {\n  return\n  g()\n}\n"}});
  ASSERT_EQ(c.parseErr, "");
  EXPECT_EQ(c.errTexts(),
            (std::vector<std::string>{"t.kv:3:5: x : surcharge de nom", "t.kv:1:6: il manque return"}));
  EXPECT_EQ(c.warnTexts(), (std::vector<std::string>{"t.kv:9:3: code non exécuté"}));
}

}  // namespace
}  // namespace kiv::kv
