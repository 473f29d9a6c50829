// Interface satisfaction: sigText, implements, satisfies and the order of implementations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check_expr_util.h"

namespace kiv::kv {
namespace {

using testing::errLines;
using testing::fixture;

// Each row pairs the method S.m with the interface method I.m, both written as the text after the
// name, and expects the message of sigMismatch, empty when they agree. Parameter names do not
// count: (a int) agrees with (b int). Result types are quoted only when both sides have a single
// result; if one side has none, or only one side adds error, the text is just "m: result".
TEST(CheckExprIface, SigText) {
  struct row {
    const char* method;  // the structure's method m, after its name
    const char* iface;   // the interface's method m, after its name
    const char* want;
  };
  std::vector<row> rows = {
      {"(a int)", "(b int)", ""},
      {"(a int) (int, error)", "(b int) (int, error)", ""},
      {"(a int)", "(a string)", "m: parameter 1"},
      {"(a int, b string)", "(a int, b int)", "m: parameter 2"},
      {"(a int, b int)", "(a int)", "m: 2 parameters, expected 1"},
      {"()", "(a int)", "m: 0 parameters, expected 1"},
      {"() (int, error)", "() int", "m: result"},
      {"() int", "() (int, error)", "m: result"},
      {"() string", "() int", "m: result string, expected int"},
      {"() []*S", "() map[string]S", "m: result []*S, expected map[string]S"},
      {"() int", "()", "m: result"},
      {"()", "() int", "m: result"},
      {"(p *S)", "(p S)", "m: parameter 1"},
      // Interface types agree whether or not the method's signature was checked yet.
      {"(x J) J", "(y J) J", ""},
      {"(x []J) map[string]J", "(y []J) map[string]J", ""},
  };
  for (const row& r : rows) {
    // The method's body stays empty even in rows that declare a result; the fixture parses and
    // registers functions but checks no bodies, so this adds no message.
    std::string src = std::string("struct S { n int }\ninterface J { k() }\nfunc (me S) m") + r.method +
                      " {}\ninterface I { m" + r.iface + " }\n";
    // Signatures unchecked: the method's written types carry no interface marks.
    auto f = fixture(src, false);
    ASSERT_EQ(f->parseErr, "") << src;
    std::string got;
    msg::With("en", [&] { got = f->c.sigMismatch(f->method("S", "m"), (*f->c.pkgIfaces)["I"]->Methods[0]); });
    EXPECT_EQ(got, r.want) << r.method << " / " << r.iface;
  }
}

// The same mismatch as the row (a int) against (a string), with the French text, which puts a
// space before the colon.
TEST(CheckExprIface, SigTextFrench) {
  auto f = fixture("struct S { n int }\nfunc (me S) m(a int) {}\ninterface I { m(a string) }\n");
  std::string got;
  // The language counts when sigMismatch runs, not when the fixture is built: fixture switches to
  // "en" for its own work, so "fr" has to surround this call.
  msg::With("fr", [&] { got = f->c.sigMismatch(f->method("S", "m"), (*f->c.pkgIfaces)["I"]->Methods[0]); });
  EXPECT_EQ(got, "m : paramètre 1");
}

// A and B have both methods of I. C has only a, with the wrong result; D has only b, whose
// parameter name differs from the interface's; E has no methods. The methods of B are written
// before those of A, so a list in source order would differ from one in name order.
const char* kShapes =
    "struct A { n int }\n"
    "struct B { n int }\n"
    "struct C { n int }\n"
    "struct D { n int }\n"
    "struct E { n int }\n"
    "interface I { a() int, b(x int) }\n"
    "interface K { a() int }\n"
    "func (me B) a() int { return 1 }\n"
    "func (me B) b(x int) {}\n"
    "func (me A) a() int { return 2 }\n"
    "func (me A) b(x int) {}\n"
    "func (me C) a() string { return \"c\" }\n"
    "func (me D) b(y int) {}\n";

// implements answers with a bool alone, and an unknown name on either side gives false. One
// fixture serves all the rows because no error list is compared here.
TEST(CheckExprIface, Implements) {
  struct row {
    const char* strct;
    const char* iface;
    bool want;
  };
  std::vector<row> rows = {
      {"A", "I", true},     {"B", "I", true},     {"A", "K", true},
      {"C", "K", false},    {"D", "I", false},    {"E", "I", false},  // no methods at all
      {"A", "Nope", false}, {"Nope", "K", false},
  };
  auto f = fixture(kShapes);
  ASSERT_EQ(f->parseErr, "");
  for (const row& r : rows) EXPECT_EQ(f->c.implements(r.strct, r.iface), r.want) << r.strct << " " << r.iface;
}

TEST(CheckExprIface, Satisfies) {
  struct row {
    const char* strct;
    const char* iface;
    bool want;
    const char* errs;
  };
  // Messages follow the order of the interface's methods, a before b, and all carry the position
  // passed in. For C, a exists but returns string, which gives the result message, and then b is
  // found missing, which gives the second one.
  std::vector<row> rows = {
      {"A", "I", true, ""},
      // Every method is examined, so every mismatch is reported.
      {"E", "I", false, "5:7: E has no a; 5:7: E has no b"},
      {"C", "I", false, "5:7: a: result string, expected int; 5:7: C has no b"},
      {"D", "I", false, "5:7: D has no a"},
      {"A", "Nope", false, "5:7: unknown type Nope"},
  };
  for (const row& r : rows) {
    // The checker's error list only grows and is read from its start below, so each row needs a
    // fresh fixture. This also means that a message caused by kShapes itself would fail the rows.
    auto f = fixture(kShapes);
    bool got = false;
    msg::With("en", [&] { got = f->c.satisfies(r.strct, r.iface, Pos{5, 7}); });
    EXPECT_EQ(got, r.want) << r.strct << " " << r.iface;
    EXPECT_EQ(errLines(f->c.errs), r.errs) << r.strct << " " << r.iface;
  }
}

TEST(CheckExprIface, ImplementationsInNameOrder) {
  auto f = fixture(kShapes);
  ASSERT_EQ(f->parseErr, "");
  const Sig& a = (*f->c.pkgIfaces)["I"]->Methods[0];
  std::vector<Fn*> impls;
  msg::With("en", [&] { impls = f->c.ifaceImpls("I", a); });
  // This has to be an ASSERT: a shorter list must end the test before impls[0] and impls[1] are
  // read.
  ASSERT_EQ(impls.size(), 2u);
  EXPECT_EQ(impls[0], f->method("A", "a"));
  EXPECT_EQ(impls[1], f->method("B", "a"));
  // Each implementation was checked on demand.
  EXPECT_TRUE(impls[0]->Done);
  EXPECT_TRUE(impls[1]->Done);
  EXPECT_EQ(errLines(f->c.errs), "");
}

// Interfaces asking for the same methods share their implementations; any difference in a
// signature keeps the lists apart, whichever interface is asked first.
TEST(CheckExprIface, ImplementationsPerMethodSet) {
  struct row {
    const char* j;      // the methods of J; I has m() int
    const char* wantJ;  // the structures implementing J.m, in order
  };
  std::vector<row> rows = {
      {"m() int", "S V"},        {"m() bool", "T"}, {"m(x int) int", "U"}, {"m() int, n()", "V"},
      {"m() (int, error)", "W"}, {"m() *S", "P"},   {"m() []int", "L"},    {"m() map[int]int", "M"},
  };
  const char* structs =
      "struct S { n int }\nstruct T { n int }\nstruct U { n int }\nstruct V { n int }\n"
      "struct W { n int }\nstruct P { n int }\nstruct L { n int }\nstruct M { n int }\n"
      "func (me S) m() int { return 1 }\n"
      "func (me T) m() bool { return true }\n"
      "func (me U) m(x int) int { return x }\n"
      "func (me V) m() int { return 2 }\n"
      "func (me V) n() {}\n"
      "func (me W) m() (int, error) { return 3 }\n"
      "func (me P) m() *S { return nil }\n"
      "func (me L) m() []int { return nil }\n"
      "func (me M) m() map[int]int { return nil }\n";
  // Joins the receivers' structure names in list order, so that a comparison covers the order as
  // well as the members.
  auto names = [](const std::vector<Fn*>& fns) {
    std::string s;
    for (const Fn* f : fns) s += (s.empty() ? "" : " ") + f->Recv->Type->Name;
    return s;
  };
  for (const row& r : rows) {
    for (bool jFirst : {false, true}) {
      std::string src = std::string(structs) + "interface I { m() int }\ninterface J { " + r.j + " }\n";
      // Built anew for both orders of asking; a checker that had already answered for one
      // interface could hide an effect of the order.
      auto f = fixture(src);
      ASSERT_EQ(f->parseErr, "") << r.j;
      const Sig& mi = (*f->c.pkgIfaces)["I"]->Methods[0];
      // m comes first in every J of the table, also in "m() int, n()", so index 0 asks both
      // interfaces for m.
      const Sig& mj = (*f->c.pkgIfaces)["J"]->Methods[0];
      std::string gotI, gotJ;
      msg::With("en", [&] {
        if (jFirst) gotJ = names(f->c.ifaceImpls("J", mj));
        gotI = names(f->c.ifaceImpls("I", mi));
        if (!jFirst) gotJ = names(f->c.ifaceImpls("J", mj));
      });
      EXPECT_EQ(gotI, "S V") << r.j << (jFirst ? " (J first)" : "");
      EXPECT_EQ(gotJ, r.wantJ) << r.j << (jFirst ? " (J first)" : "");
    }
  }
}

// ifaceEscape yields a function whose return summary holds for the implementations of the method
// in common. Equal summaries give the first implementation, A; differing ones give null, even if
// only the parameter index differs (0 against 1). Null is also the answer when both are empty:
// false, false, -1.
TEST(CheckExprIface, CommonReturnSummary) {
  struct row {
    bool escA, recvA;
    int paramA;
    bool escB, recvB;
    int paramB;
    const char* want;  // "A" for the first implementation, "-" for none
  };
  std::vector<row> rows = {
      {true, false, 0, true, false, 0, "A"},     {false, true, -1, false, true, -1, "A"},
      {false, false, -1, false, false, -1, "-"}, {true, false, 0, true, false, 1, "-"},
      {true, false, 0, false, true, 0, "-"},
  };
  for (const row& r : rows) {
    auto f = fixture(kShapes);
    Fn* fa = f->method("A", "a");
    Fn* fb = f->method("B", "a");
    // Marked as already checked, so that the summary set by hand below is the one read, not one
    // worked out from the bodies of A.a and B.a.
    fa->Done = fb->Done = true;
    fa->RetEscapes = r.escA;
    fa->RetRecv = r.recvA;
    fa->RetParam = r.paramA;
    fb->RetEscapes = r.escB;
    fb->RetRecv = r.recvB;
    fb->RetParam = r.paramB;
    Fn* got = f->c.ifaceEscape("I", (*f->c.pkgIfaces)["I"]->Methods[0]);
    // "?" stands for any function other than A's, including B's, so returning the second
    // implementation fails the row too.
    EXPECT_EQ(got == fa ? "A" : got ? "?" : "-", std::string(r.want));
  }
}

}  // namespace
}  // namespace kiv::kv
