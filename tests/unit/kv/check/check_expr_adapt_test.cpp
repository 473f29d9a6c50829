// Implicit conversions: (value, target type) -> outcome and wrapper node; slot texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check_expr_util.h"

namespace kiv::kv {
namespace {

using testing::errLines;
using testing::fixture;
using testing::withBody;

const char* kParams = "a int, s S, p *S, t T, g G, h H, w W, ss []S, i I, cell Cell[int]";

const char* kPrelude =
    "struct S { n int }\n"
    "struct T { n int }\n"
    "struct G garde { n int }\n"
    "struct H { c chan[int] }\n"
    "struct W { s S }\n"
    "struct Cell[V] { v V }\n"
    "interface I { m() int }\n"
    "interface J { m() int }\n"
    "func (me S) m() int { return me.n }\n"
    "func (me G) m() int { return me.n }\n"
    "func (me H) m() int { return 0 }\n"
    "func mk() S {\n  x := S\n  return x\n}\n"
    // Its parameters give the target types of the rows.
    "func tg(pS *S, iI I, pT *T, vS S, pInt *int, iJ J, pCell *Cell[int], pCellU8 *Cell[u8]) {}\n";

// One row: the value's expression, the parameter of tg whose type is the target, and what
// comes out: "fits", "mismatch" (a valid value, not accepted) or "refused" (reported), then
// the expression stored back, the value's type, and the messages.
std::string adaptRow(const std::string& snippet, const std::string& target) {
  auto f = fixture(withBody(kParams, snippet, kPrelude));
  if (!f->parseErr.empty()) return "parse: " + f->parseErr;
  std::string out;
  msg::With("en", [&] {
    checker& c = f->c;
    size_t before = c.errs.size();
    Fn* fn = f->fn("f");
    c.resetFlow();
    c.prepare(fn);
    typ want;
    for (const Param& prm : f->fn("tg")->Params)
      if (prm.Name == target) want = typOf(prm.Type);
    Expr* e = as<ExprStmt>(fn->Body.back())->X;
    val v = c.expr(e);
    checker::adapted a = c.adapt(e, v, want);
    out = a.fits ? "fits " : a.v.ok ? "mismatch " : "refused ";
    out += printExpr(a.e);
    if (a.v.ok) out += " " + a.v.t.String();
    std::string errs = errLines(c.errs, before);
    if (!errs.empty()) out += " | " + errs;
  });
  return out;
}

TEST(CheckExprAdapt, Outcomes) {
  struct row {
    const char* snippet;
    const char* target;
    const char* want;
  };
  std::vector<row> rows = {
      {"s", "vS", "fits s S"},
      {"p", "pS", "fits p *S"},
      // Automatic address-of: places of the pointee's type.
      {"s", "pS", "fits (addr s) *S"},
      {"w.s", "pS", "fits (addr (. w s)) *S"},
      {"ss[a]", "pS", "fits (addr (index ss a)) *S"},
      {"*p", "pS", "fits (addr (deref p)) *S"},
      {"a", "pInt", "fits (addr a) *int"},
      // No address: a call result, a literal.
      {"mk()", "pS", "refused (call mk) | 2:1: no address"},
      {"1", "pInt", "refused 1 | 2:1: no address"},
      // Another name, or other type arguments, is no conversion.
      {"s", "pT", "mismatch s S"},
      {"cell", "pCell", "fits (addr cell) *Cell[int]"},
      {"cell", "pCellU8", "mismatch cell Cell[int]"},
      // Boxing of a structure that satisfies the interface.
      {"s", "iI", "fits (box I S s) I"},
      {"t", "iI", "refused t | 2:1: T has no m"},
      {"g", "iI", "refused g | 2:1: the guard does not copy"},
      {"h", "iI", "refused h | 2:1: the guard does not copy"},
      // nil is only the nil error; an interface never becomes another interface.
      {"nil", "iI", "mismatch nil error"},
      {"i", "iJ", "mismatch i I"},
      {"i", "iI", "fits i I"},
  };
  for (const row& r : rows)
    EXPECT_EQ(adaptRow(r.snippet, r.target), r.want) << r.snippet << " -> " << r.target;
}

// A body checked again meets the wrappers the first check made; they pass unchanged and keep
// their value.
TEST(CheckExprAdapt, WrappersPassAgainUnchanged) {
  auto f = fixture(withBody(kParams, "s", kPrelude));
  ASSERT_EQ(f->parseErr, "");
  checker& c = f->c;
  size_t before = c.errs.size();
  c.resetFlow();
  c.prepare(f->fn("f"));
  Expr* e = as<ExprStmt>(f->fn("f")->Body.back())->X;
  for (const char* target : {"pS", "iI"}) {
    typ want;
    for (const Param& prm : f->fn("tg")->Params)
      if (prm.Name == target) want = typOf(prm.Type);
    checker::adapted first = c.adapt(e, c.expr(e), want);
    ASSERT_TRUE(first.fits) << target;
    ASSERT_NE(first.e, e) << target;
    val again = c.expr(first.e);
    checker::adapted second = c.adapt(first.e, again, want);
    EXPECT_TRUE(second.fits) << target;
    EXPECT_EQ(second.e, first.e) << target;
    EXPECT_EQ(second.v.t.String(), first.v.t.String()) << target;
    EXPECT_EQ(second.v.local, first.v.local) << target;
    EXPECT_EQ(second.v.life, first.v.life) << target;
    EXPECT_EQ(second.v.lvalue, first.v.lvalue) << target;
  }
  EXPECT_EQ(testing::errLines(c.errs, before), "");
}

TEST(CheckExprAdapt, WrapperFields) {
  auto f = fixture(withBody(kParams, "w.s", kPrelude));
  ASSERT_EQ(f->parseErr, "");
  checker& c = f->c;
  c.resetFlow();
  c.prepare(f->fn("f"));
  Expr* e = as<ExprStmt>(f->fn("f")->Body.back())->X;
  typ ptrS = named("S");
  ptrS.ptr = true;
  checker::adapted a = c.adapt(e, c.expr(e), ptrS);
  Addr* addr = as<Addr>(a.e);
  ASSERT_NE(addr, nullptr);
  EXPECT_EQ(addr->X, e);
  EXPECT_EQ(addr->Pos, exprPos(e));
  // The address of a place is not a place itself.
  EXPECT_FALSE(a.v.lvalue);

  typ iface = named("I");
  iface.iface = true;
  checker::adapted b = c.adapt(e, c.expr(e), iface);
  Box* box = as<Box>(b.e);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->X, e);
  EXPECT_EQ(box->Iface, "I");
  EXPECT_EQ(box->Concrete, "S");
  EXPECT_EQ(box->Pos, exprPos(e));
  // A box is a fresh value of the current frame.
  EXPECT_TRUE(b.v.local);
  EXPECT_EQ(b.v.life, 0);
  EXPECT_FALSE(b.v.lvalue);
}

TEST(CheckExprAdapt, SlotTexts) {
  struct row {
    const char* snippet;
    const char* want;  // "-" for none
  };
  std::vector<row> rows = {
      {"x", "x"},     {"a.b[3].c", "a.b[].c"}, {"a[1][2]", "a[][]"}, {"(*p).f", "-"},
      {"f().g", "-"}, {"a[1:2]", "-"},         {"1", "-"},
  };
  for (const row& r : rows) {
    auto f = fixture(withBody("", r.snippet, ""));
    ASSERT_EQ(f->parseErr, "") << r.snippet;
    std::optional<std::string> got = ptrSlot(as<ExprStmt>(f->fn("f")->Body.back())->X);
    EXPECT_EQ(got ? *got : "-", r.want) << r.snippet;
  }
  // freeze(x) has no slot text of its own.
  Name x;
  x.Name = "x";
  Freezed fz;
  fz.X = &x;
  EXPECT_FALSE(ptrSlot(&fz));
}

}  // namespace
}  // namespace kiv::kv
