// Call-site replay of a callee's summary and the alternative sources of pointer slots: hand-built
// summaries replayed on a caller's state, and the records a body leaves for its callers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check_util.h"
#include "kv/check/checker.h"

namespace kiv::kv {
namespace {

using enum guardState;

using testing::mv;

const char* src =
    "struct S {\n  c chan[int]\n  p *S\n}\n"
    "struct V {\n  c chan[int]\n}\n"
    "func callee(a *S, b *S) {\n}\n"
    "func caller(s *S, t *S) {\n}\n"
    "func byval(v V, w *S, xs []*S) {\n}\n"
    "func borrow(ch *chan[int]) {\n}\n";

Name* name(testing::Record& p, const std::string& n) {
  Name* e = p.pool.make<Name>();
  e->Name = n;
  return e;
}

TEST(CheckReplay, ReplayedMoves) {
  testing::Record p(src);
  ASSERT_EQ(p.parseErr, "");
  p.prepare("caller");
  checker& c = p.c;
  Fn* callee = p.fn("callee");
  std::vector<Expr*> args = {name(p, "s"), name(p, "t")};
  // An entry naming a parameter the call does not pass is skipped.
  callee->ChanOps = {mv(2, "c"), mv(0, "c"), mv(1, "c", true)};
  msg::With("en", [&] { c.closeCalls(Pos{1, 1}, callee, nullptr, args); });
  EXPECT_EQ(c.guardAt("s.c"), moved);
  EXPECT_EQ(c.guardAt("t.c"), maybeMoved);
  // The moves reach the caller's own log: s and t are its parameters.
  ASSERT_EQ(c.chanOps->size(), 2u);
  EXPECT_EQ((*c.chanOps)[0], mv(0, "c"));
  EXPECT_EQ(p.errs(), std::vector<std::string>{});
  // The same call again moves a slot already moved: refused at the call.
  callee->ChanOps = {mv(0, "c")};
  msg::With("en", [&] { c.closeCalls(Pos{2, 1}, callee, nullptr, args); });
  EXPECT_EQ(p.errs(), std::vector<std::string>{"t.kv:2:1: moved guard"});
}

TEST(CheckReplay, UsesSeeTheTargetsBeforeTheRetargets) {
  testing::Record p(src);
  ASSERT_EQ(p.parseErr, "");
  p.prepare("caller");
  checker& c = p.c;
  Fn* callee = p.fn("callee");
  std::vector<Expr*> args = {name(p, "s"), name(p, "t")};
  // The callee sends on a.p.c, then points a.p where b.p points: the caller's s.p.c is gone.
  callee->ChanUses = {{0, "p.c"}};
  callee->ChanRetargets = {{0, "p", 1, "p"}};
  c.setGuard("s.p.c", moved);
  msg::With("en", [&] { c.closeCalls(Pos{3, 1}, callee, nullptr, args); });
  EXPECT_EQ(p.errs(), std::vector<std::string>{"t.kv:3:1: moved guard"});
}

TEST(CheckReplay, FrozenAndDeadUses) {
  testing::Record p(src);
  ASSERT_EQ(p.parseErr, "");
  p.prepare("caller");
  checker& c = p.c;
  Fn* callee = p.fn("callee");
  std::vector<Expr*> args = {name(p, "s"), name(p, "t")};
  callee->ChanUses = {{0, "c"}, {1, "c"}};
  c.setGuard("s.c", frozen);
  c.setGuard("t", maybeMoved);
  msg::With("en", [&] { c.closeCalls(Pos{4, 1}, callee, nullptr, args); });
  EXPECT_EQ(p.errs(), (std::vector<std::string>{"t.kv:4:1: freeze", "t.kv:4:1: moved guard"}));
  EXPECT_TRUE(c.slotDead("t.c"));
  EXPECT_FALSE(c.slotDead("s.c"));
}

TEST(CheckReplay, AddAlt) {
  testing::Record p(src);
  ASSERT_EQ(p.parseErr, "");
  p.prepare("byval");
  checker& c = p.c;
  c.addAlt("w.p", 0, "", false);
  c.addAlt("w.p", 0, "", false);  // no two equal records
  c.addAlt("v.c", 1, "p", true);  // a field of a by-value parameter: the callee's own copy
  c.addAlt("", 1, "p", true);
  c.addAlt("w.p", -3, "", true);
  std::vector<ChanAlt> want = {{1, "p", 0, "", false}};
  EXPECT_EQ(*c.chanAlts, want);
}

TEST(CheckReplay, RetargetsGrowOverChecksWithoutRepeats) {
  testing::Record p(
      "struct S {\n  p *S\n  q *S\n}\n"
      "func f(a *S, b *S, c bool) {\n  a.q = b.q\n  a.p = b.p\n  if c {\n    b.p = a.q\n  }\n}\n");
  ASSERT_EQ(p.parseErr, "");
  p.check("f");
  p.check("f");
  std::vector<ChanRetarget> want = {{0, "p", 1, "p"}, {0, "q", 1, "q"}};
  EXPECT_EQ(p.fn("f")->ChanRetargets, want);
  std::vector<ChanAlt> alts = {{1, "p", 0, "q", false}};
  EXPECT_EQ(p.fn("f")->ChanAlts, alts);
}

TEST(CheckReplay, ChanParamUse) {
  testing::Record p(src);
  ASSERT_EQ(p.parseErr, "");
  p.prepare("borrow");
  checker& c = p.c;
  ASSERT_TRUE(c.ptrBinds->count("ch"));
  (*c.ptrBinds)["ch"].chanBorrow = true;
  EXPECT_TRUE(c.chanParamUse("ch"));
  EXPECT_TRUE(c.chanParamUse("ch"));
  EXPECT_FALSE(c.chanParamUse("ch.x"));
  EXPECT_FALSE(c.chanParamUse("other"));
  EXPECT_EQ(p.fn("borrow")->ChanUses, (std::vector<ChanUse>{{0, ""}}));
}

TEST(CheckReplay, AltVacantAndMoves) {
  testing::Record p(src);
  ASSERT_EQ(p.parseErr, "");
  p.prepare("caller");
  checker& c = p.c;
  typ st = typOf(p.fn("caller")->Params[0].Type);
  st.ptr = false;
  // s.p may also point where t.p points, and t.p.c is moved.
  c.rememberAlt("s.p", "t.p", st);
  EXPECT_EQ(c.altFieldsOf("s.p.c"), std::vector<std::string>{"t.p.c"});
  EXPECT_EQ(c.altFieldsOf("s.p.p.c"), std::vector<std::string>{"t.p.p.c"});
  EXPECT_EQ(c.altFieldsOf("s.p.n"), std::vector<std::string>{});
  c.setGuard("t.p.c", moved);
  EXPECT_FALSE(c.altVacant("s.p.c"));  // not published yet
  (*c.published)["s.p"] = true;
  EXPECT_TRUE(c.altVacant("s.p.c"));
  c.setGuard("t.p.c", live);
  EXPECT_FALSE(c.altVacant("s.p.c"));
  // A move through the published slot may have emptied the other owner.
  c.noteAltMoves("s.p.c");
  EXPECT_EQ(c.guardAt("t.p.c"), maybeMoved);
}

TEST(CheckReplay, ApplyAltGroups) {
  testing::Record p(src);
  ASSERT_EQ(p.parseErr, "");
  Fn* callee = p.fn("callee");
  struct row {
    const char* name;
    std::vector<ChanAlt> alts;
    guardState other;  // the state of t.p.c, the alternative's channel
    guardState want;   // the state of s.p.c after the call
    bool bound;        // s.p keeps its binding
  };
  std::vector<row> rows = {
      {"every path re-points, nothing vacant: reopened, unbound",
       {{0, "p", 1, "p", true}},
       live,
       live,
       false},
      {"every path re-points, the target is moved", {{0, "p", 1, "p", true}}, moved, maybeMoved, true},
      {"one path keeps the entry, nothing vacant", {{0, "p", 1, "p", false}}, live, live, true},
      {"one path keeps the entry, the target is moved", {{0, "p", 1, "p", false}}, moved, maybeMoved, true},
  };
  for (const row& r : rows) {
    p.c.resetFlow();
    p.prepare("caller");
    checker& c = p.c;
    std::vector<Expr*> args = {name(p, "s"), name(p, "t")};
    c.noteAddr("s.p", "x", "x", Pos{}, val{});
    c.setGuard("t.p.c", r.other);
    callee->ChanAlts = r.alts;
    callee->ChanOps.clear();
    callee->ChanUses.clear();
    callee->ChanRetargets.clear();
    msg::With("en", [&] { c.closeCalls(Pos{5, 1}, callee, nullptr, args); });
    EXPECT_EQ(c.guardAt("s.p.c"), r.want) << r.name;
    EXPECT_EQ(c.ptrBinds->count("s.p") > 0, r.bound) << r.name;
    EXPECT_TRUE(c.published->count("s.p")) << r.name;
    // t is the caller's parameter: the alternative goes on into the caller's summary.
    EXPECT_EQ(*c.chanAlts, (std::vector<ChanAlt>{{0, "p", 1, "p", r.alts[0].DropEntry}})) << r.name;
  }
  // A slot that points at a channel is no group.
  p.c.resetFlow();
  p.prepare("caller");
  callee->ChanAlts = {{0, "c", 1, "c", true}};
  std::vector<Expr*> args = {name(p, "s"), name(p, "t")};
  msg::With("en", [&] { p.c.closeCalls(Pos{6, 1}, callee, nullptr, args); });
  EXPECT_TRUE(p.c.published->empty());
}

}  // namespace
}  // namespace kiv::kv
