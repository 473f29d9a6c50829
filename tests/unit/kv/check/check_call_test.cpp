// Calls and method calls through the package checker, and what they write into the nodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "check_expr_util.h"
#include "check_util.h"

namespace kiv::kv {
namespace {

const char* kPrelude =
    "struct S { n int }\n"
    "struct G garde { n int }\n"
    "interface I { m() int, k() }\n"
    "func (me S) m() int { return me.n }\n"
    "func (me S) k() {}\n"
    "func (me *S) inc() { me.n = me.n + 1 }\n"
    "func h(x int, y int) {}\n"
    "func none() {}\n"
    "func one() int { return 1 }\n"
    "func two() (int, error) { return 2 }\n"
    "func tf[T](v T) {}\n"
    "func mkS() S {\n  x := S\n  return x\n}\n"
    "func mkG() G {\n  x := G\n  return x\n}\n";

// The imported package: one exported function Sum(x int) int, already checked.
struct importFix {
  Pool pool;
  ImportContext ic;
  importFix() {
    Type* it = pool.make<Type>();
    it->Name = "int";
    Fn* sum = pool.make<Fn>();
    sum->Name = "Sum";
    sum->Params.push_back(Param{"x", it, Pos{1, 10}});
    sum->Result = it;
    sum->Done = true;
    sum->Pkg = "p1x";
    ic.Names = {{"lib", true}, {"other", true}};
    ic.Funcs = {{"lib", {{"Sum", sum}}}};
    ic.Prefix = {{"lib", "p1x"}};
  }
};

testing::Checked checkBody(const std::string& body, const ImportContext* ic = nullptr) {
  return testing::checkIn("en", {{"t.kv", testing::withBody("a int, s S, p *S, i I", body, kPrelude)}}, ic);
}

std::string errsOf(const std::string& body, const ImportContext* ic = nullptr) {
  testing::Checked c = checkBody(body, ic);
  if (!c.parseErr.empty()) return "parse: " + c.parseErr;
  return testing::errLines(c.errs);
}

struct row {
  const char* body;
  const char* errs;
};

TEST(CheckCall, Arguments) {
  std::vector<row> rows = {
      {"h(1, 2)", ""},
      // The extra argument is still checked, once, without being adapted.
      {"h(1, 2, zz)", "2:1: h: 3 arguments, expected 2; 2:9: unknown zz"},
      {"h(1)", "2:1: h: 1 arguments, expected 2"},
      {"h(1, two())", "2:6: or return expected"},
      {"h(1, \"a\")", "2:6: h: argument 2: string, expected int"},
      {"h(none(), 1)", "2:3: none returns nothing"},
      {"none()", ""},
      {"one()", ""},
      {"two()", "2:1: or return expected"},
  };
  for (const row& r : rows) EXPECT_EQ(errsOf(r.body), r.errs) << r.body;
}

TEST(CheckCall, Callees) {
  std::vector<row> rows = {
      {"S()", "2:1: S is a type"},
      {"int()", "2:1: int is a type"},
      {"I()", "2:1: I is a type"},
      {"zz()", "2:1: unknown zz"},
      {"inc()", "2:1: inc is a method"},
      {"a()", "2:1: a is not a function"},
      {"a(zz)", "2:1: a is not a function; 2:3: unknown zz"},
      {"one[int]()", "2:1: one expects 0 types"},
      {"tf(1)", "2:1: tf expects 1 type"},
      {"zz(yy)", "2:1: unknown zz; 2:4: unknown yy"},
  };
  for (const row& r : rows) EXPECT_EQ(errsOf(r.body), r.errs) << r.body;
}

TEST(CheckCall, Methods) {
  std::vector<row> rows = {
      {"s.inc()", ""},
      {"p.m()", ""},
      {"p.inc()", ""},
      // A pointer receiver needs a place to take the address of.
      {"mkS().inc()", "2:7: no address"},
      {"mkS().m()", ""},
      {"s.zz()", "2:3: unknown zz"},
      {"s.one()", "2:3: one is not a method of S"},
      {"s.S()", "2:3: S is a type"},
      {"a.m()", "2:3: m is not a method of int"},
      {"zz.m(yy)", "2:1: unknown zz; 2:6: unknown yy"},
      {"i.zz()", "2:3: zz is not a method of I"},
      {"i.zz(yy)", "2:3: zz is not a method of I; 2:6: unknown yy"},
      {"i.k()", ""},
      {"h(i.k(), 1)", "2:5: k returns nothing"},
      {"h(i.m(), 1)", ""},
      {"h(s.k(), 1)", "2:5: k returns nothing"},
      // A guard's own arena is reached through a place only.
      {"mkG().make([]int, 1)", "2:7: no address"},
  };
  for (const row& r : rows) EXPECT_EQ(errsOf(r.body), r.errs) << r.body;
}

TEST(CheckCall, ImportedPackages) {
  importFix imp;
  std::vector<row> rows = {
      {"lib.Sum(1)", ""},
      {"lib.sum()", "2:5: sum: lowercase, not visible outside the package"},
      {"lib.Nope()", "2:5: Nope: unknown function in lib"},
      {"lib.Sum(\"a\")", "2:9: Sum: argument 1: string, expected int"},
      {"other.F()", "2:7: unknown package other"},
      {"lib.sum(zz)", "2:5: sum: lowercase, not visible outside the package; 2:9: unknown zz"},
  };
  for (const row& r : rows) EXPECT_EQ(errsOf(r.body, &imp.ic), r.errs) << r.body;
}

TEST(CheckCall, French) {
  testing::Checked c = testing::checkIn(
      "fr", {{"t.kv", testing::withBody("a int, s S, p *S, i I", "h(1, 2, \"x\")\nmkS().inc()", kPrelude)}});
  EXPECT_EQ(testing::errLines(c.errs), "2:1: h : 3 arguments, attendu 2; 3:7: pas d'adresse");
}

// The fields a call leaves for the back end.
TEST(CheckCall, TreeFields) {
  importFix imp;
  testing::Checked c =
      checkBody("s.inc()\np.m()\np.inc()\ns.m()\nlib.Sum(1)\ni.m()\ntwo() or return\nh(1, 2)", &imp.ic);
  ASSERT_EQ(c.parseErr, "");
  // The or return in f (no error result) is the only message.
  EXPECT_EQ(testing::errLines(c.errs), "8:7: or return: the function does not return error");
  std::vector<Stmt*> body = c.fn("f")->Body;
  ASSERT_EQ(body.size(), 8u);
  auto methAt = [&](size_t k) { return as<MethCall>(as<ExprStmt>(body[k])->X); };

  MethCall* inc = methAt(0);
  ASSERT_TRUE(is<Addr>(inc->Recv));
  EXPECT_EQ(as<Addr>(inc->Recv)->X, inc->X);
  EXPECT_EQ(inc->TypeName, "S");
  EXPECT_EQ(inc->Type, nullptr);

  MethCall* viaPtr = methAt(1);
  Deref* d = as<Deref>(viaPtr->Recv);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->X, viaPtr->X);
  EXPECT_EQ(printType(d->Type), "S");
  EXPECT_EQ(d->Pos, viaPtr->Pos);
  EXPECT_EQ(printType(viaPtr->Type), "int");

  EXPECT_EQ(methAt(2)->Recv, methAt(2)->X);
  EXPECT_EQ(methAt(3)->Recv, methAt(3)->X);

  MethCall* lib = methAt(4);
  EXPECT_EQ(lib->Pkg, "p1x");
  EXPECT_EQ(lib->Recv, nullptr);
  EXPECT_EQ(lib->TypeName, "");
  EXPECT_EQ(printType(lib->Type), "int");

  MethCall* viaIface = methAt(5);
  EXPECT_EQ(viaIface->Recv, viaIface->X);
  EXPECT_EQ(viaIface->Iface, "I");
  EXPECT_EQ(printType(viaIface->Type), "int");
  EXPECT_FALSE(viaIface->Err);

  Call* pair = as<Call>(as<OrReturn>(as<ExprStmt>(body[6])->X)->X);
  EXPECT_TRUE(pair->Err);
  EXPECT_EQ(printType(pair->Type), "int");
  EXPECT_EQ(pair->Pkg, "");

  Call* plain = as<Call>(as<ExprStmt>(body[7])->X);
  EXPECT_EQ(plain->Type, nullptr);
  EXPECT_FALSE(plain->Err);
}

// A call whose arguments are refused still has its callee's result written into the node.
TEST(CheckCall, FieldsWrittenBeforeArguments) {
  testing::Checked c = checkBody("h(one(), \"a\")\ntwo(\"x\")");
  ASSERT_EQ(c.parseErr, "");
  Call* h = as<Call>(as<ExprStmt>(c.fn("f")->Body[0])->X);
  EXPECT_EQ(printType(as<Call>(h->Args[0])->Type), "int");
  Call* pair = as<Call>(as<ExprStmt>(c.fn("f")->Body[1])->X);
  EXPECT_EQ(printType(pair->Type), "int");
  EXPECT_TRUE(pair->Err);
}

// Chains of calls to functions declared later: each callee is checked out of turn, nested as
// deep as the chain, and every caller goes on with its own locals afterwards. A later chain
// runs deeper than the first, so the states set aside grow while callers' are parked.
TEST(CheckCall, NestedChecksKeepEachCallersState) {
  std::vector<int> depths = {3, 6, 2};
  std::string src;
  std::vector<std::string> want;
  int line = 1;
  for (size_t c = 0; c < depths.size(); c++) {
    std::vector<std::string> errs;
    for (int k = 0; k <= depths[c]; k++) {
      std::string name = "c" + std::to_string(c) + "_" + std::to_string(k);
      if (k == depths[c]) {
        src += "func " + name + "(a int) int {\n  return a + zz\n}\n";
        errs.insert(errs.begin(), std::to_string(line + 1) + ":14: unknown zz");
        line += 3;
        continue;
      }
      std::string next = "c" + std::to_string(c) + "_" + std::to_string(k + 1);
      src += "func " + name + "(a int) int {\n  b := a\n  r := " + next + "(b)\n  return b + r + q\n}\n";
      errs.push_back(std::to_string(line + 3) + ":18: unknown q");
      line += 5;
    }
    // The deepest reports first, then each caller as its check resumes, innermost first.
    std::reverse(errs.begin() + 1, errs.end());
    want.insert(want.end(), errs.begin(), errs.end());
  }
  testing::Checked c = testing::checkEn(src);
  ASSERT_EQ(c.parseErr, "");
  std::string joined;
  for (const std::string& w : want) joined += (joined.empty() ? "" : "; ") + w;
  EXPECT_EQ(testing::errLines(c.errs), joined);
}

}  // namespace
}  // namespace kiv::kv
