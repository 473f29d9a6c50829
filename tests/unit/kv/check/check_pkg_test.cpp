// Checker tests for the package driver: error order and repeats, body passes and the summary
// fixed point, warnings across passes, on-demand checks, recursion and the snapshot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check_util.h"

namespace kiv::kv {
namespace {

using testing::Src;

// Counts the body passes of every Check made while it lives, and drives the fixed point.
struct hookScope {
  int passes = 0;
  explicit hookScope(std::function<bool(Fn*, Fn*, const std::vector<int>&)> compose = nullptr) {
    testHooks().onPass = [this](int) { passes++; };
    testHooks().compose = std::move(compose);
  }
  ~hookScope() { testHooks() = checkHooks{}; }
};

// An interface call with an implementation: the driver runs a second pass for it.
const char* kIfaceCall =
    "interface Shape { area() int }\n"
    "struct Sq { n int }\n"
    "func (me Sq) area() int {\n"
    "  return me.n\n"
    "}\n"
    "func total(s Shape) int {\n"
    "  return s.area()\n"
    "}\n";

// A name past the columns a node holds in place is reported where it stands, as is one at the
// last column held in place (lines past those held take the same way aside; a source of 16M
// lines to show it is slow to check).
TEST(CheckPkg, FarPositionsReportedExactly) {
  for (size_t spaces : {(size_t{1} << 23) + 3, (size_t{1} << 23) - 12}) {
    std::string src = "func main() int {\n    return" + std::string(spaces, ' ') + "y\n}\n";
    testing::Checked c = testing::checkEn(src);
    size_t col = 4 + 6 + spaces + 1;
    EXPECT_EQ(c.errTexts(), std::vector<std::string>{"t.kv:2:" + std::to_string(col) + ": unknown y"})
        << spaces;
  }
}

TEST(CheckPkg, EmptyPackage) {
  hookScope h;
  EXPECT_TRUE(Check({}).empty());
  EXPECT_EQ(h.passes, 1);
}

TEST(CheckPkg, PassCount) {
  struct Row {
    std::string name;
    std::string src;
    int passes;
  };
  std::vector<Row> rows = {
      {"no interface call", "func f() int {\n  return 1\n}\n", 1},
      {"an interface call with an implementation", kIfaceCall, 2},
      {"an interface call without implementation",
       "interface Shape { area() int }\nfunc total(s Shape) int {\n  return s.area()\n}\n", 1},
  };
  for (const Row& r : rows) {
    hookScope h;
    testing::Checked c = testing::checkEn(r.src);
    ASSERT_EQ(c.parseErr, "") << r.name;
    EXPECT_TRUE(c.errs.empty()) << r.name << ": " << text(c.errs);
    EXPECT_EQ(h.passes, r.passes) << r.name;
  }
}

// Pass 1 prunes the dead code and warns; the re-run sees the pruned body.
TEST(CheckPkg, WarningsSurviveReRuns) {
  hookScope h;
  testing::Checked c = testing::checkEn(std::string(kIfaceCall) +
                                        "func f() int {\n  return 1\n  x := 2\n}\n"
                                        "func g(c bool) {\n  if false {\n    g(c)\n  }\n}\n");
  ASSERT_EQ(c.parseErr, "");
  EXPECT_EQ(h.passes, 2);
  EXPECT_TRUE(c.errs.empty()) << text(c.errs);
  EXPECT_EQ(c.warnTexts(),
            (std::vector<std::string>{"t.kv:11:3: unreachable code", "t.kv:15:5: unreachable code"}));
  EXPECT_EQ(c.fn("f")->Body.size(), 1u);
}

TEST(CheckPkg, RepeatedBodyErrorsReportedOnce) {
  hookScope h;
  testing::Checked c = testing::checkEn(std::string(kIfaceCall) + "func f() {\n  x := y\n}\n");
  ASSERT_EQ(c.parseErr, "");
  EXPECT_EQ(h.passes, 2);
  EXPECT_EQ(c.errTexts(), (std::vector<std::string>{"t.kv:10:8: unknown y"}));
}

TEST(CheckPkg, ErrorOrder) {
  testing::Checked c = testing::checkIn(
      "en", {{"a.kv",
              "func f() {\n  x := y\n}\nstruct E {}\nstruct A { b B }\ninterface I { m(x Nope) }\n"
              "func (me A) m() int {}\n"},
             {"b.kv", "struct B { a A }\nfunc f() {}\nfunc g() {\n  z := w\n}\n"}});
  ASSERT_EQ(c.parseErr, "");
  EXPECT_EQ(c.errTexts(), (std::vector<std::string>{
                              // registration
                              "b.kv:2:6: f is already declared",
                              // field checks, then the package record's passes
                              "a.kv:4:1: empty struct",
                              "b.kv:1:12: A: recursive struct",
                              "a.kv:6:19: unknown type Nope",
                              // the bodies, file by file
                              "a.kv:2:8: unknown y",
                              "a.kv:7:13: missing return",
                              "b.kv:4:8: unknown w",
                          }));
}

TEST(CheckPkg, DropRepeat) {
  Errors in = {{"a.kv", 1, 2, "x"},  {"a.kv", 1, 2, "y"},  {"a.kv", 1, 2, "x"}, {"b.kv", 1, 2, "x"},
               {"a.kv", 12, 2, "x"}, {"a.kv", 1, 22, "x"}, {"", 0, 0, "z"},     {"", 0, 0, "z"}};
  Errors want = {{"a.kv", 1, 2, "x"},  {"a.kv", 1, 2, "y"},  {"b.kv", 1, 2, "x"},
                 {"a.kv", 12, 2, "x"}, {"a.kv", 1, 22, "x"}, {"", 0, 0, "z"}};
  EXPECT_EQ(dropRepeat(in), want);
}

// A SinkUse on f so that the fixed point has something to compose.
testing::Checked withSinkUse(const std::string& lang) {
  testing::Checked c;
  msg::With(lang, [&] {
    ParseResult a = Parse("a.kv", "func f() {\n  g()\n}\nfunc g() {}\n", *c.pool);
    ParseResult b = Parse("b.kv", "func h() {}\n", *c.pool);
    ASSERT_TRUE(a.ok() && b.ok());
    a.File->Decls[0]->SinkUses.push_back(SinkUse{a.File->Decls[1], {}});
    c.files = {a.File, b.File};
    c.errs = Check(c.files);
  });
  return c;
}

TEST(CheckPkg, FixedPointConverges) {
  int calls = 0;
  hookScope h([&](Fn*, Fn*, const std::vector<int>&) { return ++calls <= 3; });
  testing::Checked c = withSinkUse("en");
  EXPECT_TRUE(c.errs.empty()) << text(c.errs);
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(h.passes, 4);
}

TEST(CheckPkg, FixedPointGivesUp) {
  hookScope h([](Fn*, Fn*, const std::vector<int>&) { return true; });
  testing::Checked c = withSinkUse("en");
  EXPECT_EQ(h.passes, summaryRounds);
  EXPECT_EQ(c.errTexts(),
            (std::vector<std::string>{"a.kv: call-summary analysis did not converge within 64 iterations"}));
  hookScope h2([](Fn*, Fn*, const std::vector<int>&) { return true; });
  testing::Checked fr = withSinkUse("fr");
  EXPECT_EQ(fr.errTexts(),
            (std::vector<std::string>{"a.kv: le résumé des appels ne converge pas en 64 itérations"}));
}

TEST(CheckPkg, CalleeCheckedOnDemandOnce) {
  testing::Checked c = testing::checkEn(
      "func f() int {\n  x := 1\n  g()\n  return x\n  y := 1\n}\n"
      "func g() int {\n  return 2\n  z := 2\n}\n");
  ASSERT_EQ(c.parseErr, "");
  EXPECT_TRUE(c.errs.empty()) << text(c.errs);
  // g's warning comes first: it was checked at the call, and not again at its turn.
  EXPECT_EQ(c.warnTexts(),
            (std::vector<std::string>{"t.kv:9:3: unreachable code", "t.kv:5:3: unreachable code"}));
}

TEST(CheckPkg, MutualRecursionChecksEachBodyOnce) {
  hookScope h;
  testing::Checked c = testing::checkEn(std::string(kIfaceCall) +
                                        "func f() int {\n  g()\n  return 1\n  x := 1\n}\n"
                                        "func g() int {\n  f()\n  return 2\n  y := 2\n}\n");
  ASSERT_EQ(c.parseErr, "");
  EXPECT_EQ(h.passes, 2);
  EXPECT_TRUE(c.errs.empty()) << text(c.errs);
  EXPECT_EQ(c.warnTexts(),
            (std::vector<std::string>{"t.kv:17:3: unreachable code", "t.kv:12:3: unreachable code"}));
  EXPECT_TRUE(c.fn("f")->Done);
  EXPECT_TRUE(c.fn("g")->Done);
}

TEST(CheckPkg, OnDemandCheckReportsInTheCalleesFile) {
  testing::Checked c = testing::checkIn(
      "en", {{"a.kv", "func f() {\n  g()\n  x := y\n}\n"}, {"b.kv", "func g() {\n  z := w\n}\n"}});
  ASSERT_EQ(c.parseErr, "");
  EXPECT_EQ(c.errTexts(), (std::vector<std::string>{"b.kv:2:8: unknown w", "a.kv:3:8: unknown y"}));
}

TEST(CheckPkg, SnapshotHoldsTheCallersMaps) {
  checker c;
  (*c.vars)["x"] = named("int");
  c.blockDepth = 2;
  c.storageSeq = 5;
  auto vars = c.vars;
  flowSnap s = c.snap();
  c.resetFlow();
  (*c.vars)["y"] = named("bool");
  c.storageSeq = 1;
  EXPECT_EQ(c.blockDepth, 0);
  EXPECT_EQ(*c.groupDepths, std::vector<int>{0});
  EXPECT_FALSE(c.preLoop);
  c.restore(s);
  EXPECT_EQ(c.vars, vars);
  EXPECT_EQ(c.vars->count("x"), 1u);
  EXPECT_EQ(c.vars->count("y"), 0u);
  EXPECT_EQ(c.blockDepth, 2);
  EXPECT_EQ(c.storageSeq, 5);
}

TEST(CheckPkg, LifeIdsGrowOverTheFunctionsOfARecord) {
  testing::Checked parsed;
  ParseResult r =
      Parse("t.kv", "func f() {\n  arena a {\n  }\n}\nfunc g() {\n  arena b {\n  }\n}\n", *parsed.pool);
  ASSERT_TRUE(r.ok());
  checker c;
  c.pool = parsed.pool.get();
  for (Fn* f : r.File->Decls) (*c.pkgFuncs)[f->Name] = f;
  c.checkBody(r.File->Decls[0]);
  EXPECT_EQ(c.lifeSeq, 1);
  c.checkBody(r.File->Decls[1]);
  EXPECT_EQ(c.lifeSeq, 2);
  EXPECT_EQ(c.lifeDepth.at(1), 1);
  EXPECT_EQ(c.lifeDepth.at(2), 1);
  EXPECT_TRUE(c.errs.empty());
}

}  // namespace
}  // namespace kiv::kv
