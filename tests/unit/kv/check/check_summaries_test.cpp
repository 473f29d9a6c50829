// Return summaries of small functions checked alone, and what call results designate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check_util.h"
#include "kv/check/checker.h"

namespace kiv::kv {
namespace {

using pkg = testing::Record;

const char* types =
    "struct P {\n  n int\n  q Q\n}\n"
    "struct Q {\n  m int\n}\n"
    "struct H {\n  p *P\n  xs []int\n}\n"
    "struct C {\n  c chan[int]\n}\n";

struct summary {
  bool escapes, recv, self, copy;
  std::string path;
  int param;
  std::vector<int> from;
};

summary of(const Fn* f) {
  return {f->RetEscapes, f->RetRecv, f->RetSelf, f->RetCopy, f->RetPath, f->RetParam, f->RetFrom};
}

TEST(CheckSummaries, SixFields) {
  struct row {
    const char* name;
    const char* src;
    summary want;
  };
  std::vector<row> rows = {
      {"self", "func (me *P) self() *P {\n  return me\n}\n", {true, true, true, false, "", -2, {-2}}},
      {"field", "func field(p *P) *Q {\n  return p.q\n}\n", {true, false, false, false, "q", 0, {0}}},
      {"mine", "func (me *P) mine() *Q {\n  return me.q\n}\n", {true, true, true, false, "q", -2, {-2}}},
      {"bound",
       "func bound(h *H, p *P) *Q {\n  x := *P\n  x = p\n  return x.q\n}\n",
       {true, false, false, false, "q", 1, {1}}},
      {"elem", "func elem(xs []*C) *C {\n  return xs[0]\n}\n", {false, false, false, false, "[]", 0, {}}},
      {"two",
       "func two(b bool, a []int, c []int) []int {\n  if b {\n    return a\n  }\n  return c\n}\n",
       {true, false, false, false, "", 2, {1, 2}}},
      {"num", "func num(a []int) int {\n  return len(a)\n}\n", {false, false, false, false, "", -1, {}}},
      {"copy",
       "func (me H) copy(b bool) H {\n  if b {\n    return me\n  }\n  x := H\n  return x\n}\n",
       {false, false, false, true, "", -1, {-2}}},
  };
  for (const row& r : rows) {
    pkg p(std::string(types) + r.src);
    ASSERT_EQ(p.parseErr, "") << r.name;
    p.check(r.name);
    EXPECT_EQ(p.errs(), std::vector<std::string>{}) << r.name;
    summary s = of(p.fn(r.name));
    EXPECT_EQ(s.escapes, r.want.escapes) << r.name;
    EXPECT_EQ(s.recv, r.want.recv) << r.name;
    EXPECT_EQ(s.self, r.want.self) << r.name;
    EXPECT_EQ(s.copy, r.want.copy) << r.name;
    EXPECT_EQ(s.path, r.want.path) << r.name;
    EXPECT_EQ(s.param, r.want.param) << r.name;
    EXPECT_EQ(s.from, r.want.from) << r.name;
  }
}

// The storage a call's result designates, printed as a slot path.
TEST(CheckSummaries, ReturnedSrc) {
  const char* src =
      "func (me *P) self() *P {\n  return me\n}\n"
      "func (me *P) inner() *Q {\n  return me.q\n}\n"
      "func field(p *P) *Q {\n  return p.q\n}\n"
      "func first(xs []int) []int {\n  return xs\n}\n"
      "func fresh(n int) []int {\n  return []int\n}\n"
      "func use(p *P, xs []int) {\n"
      "  a := p.self()\n  b := p.inner()\n  c := field(p)\n  d := first(xs)\n  e := fresh(1)\n"
      "}\n";
  pkg p(std::string(types) + src);
  ASSERT_EQ(p.parseErr, "");
  p.check("use");
  EXPECT_EQ(p.errs(), std::vector<std::string>{});
  struct row {
    size_t stmt;
    const char* path;  // "" for none
  };
  std::vector<row> rows = {{0, "p"}, {1, "p.q"}, {2, "p.q"}, {3, "xs"}, {4, ""}};
  Fn* use = p.fn("use");
  for (const row& r : rows) {
    Let* l = use->Body[r.stmt]->as<Let>();
    ASSERT_NE(l, nullptr) << r.stmt;
    Expr* got = p.c.returnedSrc(l->X);
    std::string path;
    if (got) path = ptrSlot(is<Addr>(got) ? got->as<Addr>()->X : got).value_or("?");
    EXPECT_EQ(path, r.path) << r.stmt;
  }
}

}  // namespace
}  // namespace kiv::kv
