// The joins of the ownership flow and the summaries a body ends with: the operation log and its
// join and pruning, re-point counts, bindings, origins, channel uses, closes and returned slots.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "check_util.h"
#include "kv/check/checker.h"

namespace kiv::kv {
namespace {

using Log = std::vector<ChanOp>;

using testing::mv;
ChanOp rp(int param, const std::string& path, int from, const std::string& fromPath, bool maybe = false) {
  ChanOp op;
  op.Kind = ChanOp::Retarget;
  op.Param = param;
  op.Path = path;
  op.From = from;
  op.FromPath = fromPath;
  op.Maybe = maybe;
  return op;
}
ChanOp nilRp(int param, const std::string& path, bool maybe = false) {
  ChanOp op = rp(param, path, ChanOp::NilFrom, "", maybe);
  op.Nil = true;
  return op;
}
ChanOp refill(int param, const std::string& path) {
  ChanOp op;
  op.Kind = ChanOp::Refill;
  op.Param = param;
  op.Path = path;
  return op;
}

TEST(CheckFlowOps, JoinOps) {
  struct row {
    const char* name;
    Log a, b, want;
  };
  std::vector<row> rows = {
      {"empty logs", {}, {}, {}},
      {"equal logs",
       {mv(0, "c"), rp(1, "p", 0, "q")},
       {mv(0, "c"), rp(1, "p", 0, "q")},
       {mv(0, "c"), rp(1, "p", 0, "q")}},
      {"one more move on one side is a maybe-move",
       {mv(0, "a")},
       {mv(0, "a"), mv(1, "")},
       {mv(0, "a"), mv(1, "", true)}},
      {"a move after a shared re-point of another slot comes first",
       {rp(0, "p", 1, "")},
       {rp(0, "p", 1, ""), mv(2, "c")},
       {mv(2, "c", true), rp(0, "p", 1, "")}},
      {"the same move behind the same re-point stays sure",
       {rp(0, "p", 1, ""), mv(0, "p.c")},
       {rp(0, "p", 1, ""), mv(0, "p.c"), mv(1, "")},
       {mv(1, "", true), rp(0, "p", 1, ""), mv(0, "p.c")}},
      {"moved twice on one side, once on the other",
       {mv(0, "c"), mv(0, "c")},
       {mv(0, "c")},
       {mv(0, "c"), mv(0, "c", true)}},
      {"after a shared start each side's own moves are maybe-moves",
       {mv(0, "a"), mv(1, "")},
       {mv(0, "a"), mv(0, "a"), mv(2, "b")},
       {mv(0, "a"), mv(1, "", true), mv(0, "a", true), mv(2, "b", true)}},
      {"a maybe on either side stays",
       {mv(0, "c", true)},
       {mv(0, "c"), mv(1, "")},
       {mv(0, "c", true), mv(1, "", true)}},
      {"a nil re-point on one side stands once", {}, {nilRp(0, "p")}, {nilRp(0, "p", true)}},
      {"a move behind a disagreeing re-point goes last with it",
       {rp(0, "p", 1, ""), mv(0, "p.c")},
       {rp(0, "p", 2, "")},
       {rp(0, "p", 1, "", true), mv(0, "p.c", true)}},
      {"an empty re-point path covers no field",
       {rp(0, "", 1, ""), mv(0, "c")},
       {rp(0, "", 2, "")},
       {mv(0, "c", true)}},
  };
  for (const row& r : rows) EXPECT_EQ(joinOps(r.a, r.b), r.want) << r.name;
}

// A split shares the log before it: without re-points, joining the whole logs gives the shared
// entries followed by the join of what each side added.
TEST(CheckFlowOps, JoinOpsSharedPrefix) {
  struct row {
    const char* name;
    Log shared, a, b;
  };
  std::vector<row> rows = {
      {"nothing added", {mv(0, "c"), refill(0, "c")}, {}, {}},
      {"one side moves", {mv(0, "c", true), refill(0, "c")}, {mv(0, "c"), refill(0, "c")}, {}},
      {"the other side moves", {mv(0, "c")}, {}, {mv(1, "")}},
      {"both sides add the same", {mv(0, "c")}, {mv(1, "d")}, {mv(1, "d")}},
      {"the sides differ after a common start",
       {refill(0, "c")},
       {mv(1, "d"), mv(0, "c")},
       {mv(1, "d"), mv(2, "")}},
  };
  for (const row& r : rows) {
    Log a = r.shared, b = r.shared;
    a.insert(a.end(), r.a.begin(), r.a.end());
    b.insert(b.end(), r.b.begin(), r.b.end());
    Log want = r.shared;
    Log tail = joinOps(r.a, r.b);
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(joinOps(a, b), want) << r.name;
  }
}

// The channel fields a stored copy publishes: every slot along a chain of pointers, and for a
// graph whose paths multiply past the walk's budget, each structure once, the copy's own first.
TEST(CheckFlowOps, PublishWalk) {
  testing::Record p(
      "struct L {\n  next *L\n  c chan[int]\n}\n"
      "struct N {\n  a *N\n  b *N\n  d *N\n  e *N\n  c chan[int]\n}\n"
      "func f(l *L, n *N) {\n}\n");
  ASSERT_EQ(p.parseErr, "");
  p.prepare("f");
  checker& c = p.c;
  auto published = [&](const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& [k, v] : *c.origins)
      if (startsWith(k, prefix)) out.push_back(k);
    return out;
  };
  c.publishChanFields("m", "l", named("L"));
  std::vector<std::string> chain = published("m.");
  ASSERT_EQ(chain.size(), 17u);
  EXPECT_EQ(chain.front(), "m.c");
  EXPECT_EQ(c.origins->at("m.next.next.c").front().Path, "next.next.c");
  c.publishChanFields("k", "n", named("N"));
  EXPECT_EQ(published("k."), std::vector<std::string>{"k.c"});
  EXPECT_EQ(c.origins->at("k.c").front().Path, "c");
}

TEST(CheckFlowOps, JoinReseat) {
  using Counts = Map<std::string, int>;
  EXPECT_EQ(joinReseat({{"p", 1}}, {{"p", 3}}, {{"p", 2}}), (Counts{{"p", 2}}));
  EXPECT_EQ(joinReseat({{"p", 1}}, {{"p", 3}}, {{"p", 1}}), (Counts{{"p", 1}}));
  EXPECT_EQ(joinReseat({}, {{"p", 2}}, {{"p", 1}, {"q", 4}}), (Counts{{"p", 1}}));
}

TEST(CheckFlowOps, JoinBinds) {
  auto bind = [](const std::string& slot, const std::string& root = "r") {
    ptrBind b;
    b.root = root;
    b.slot = slot;
    return b;
  };
  using Binds = Map<std::string, ptrBind>;
  auto of = [](Binds m) { return std::make_shared<Binds>(std::move(m)); };
  auto slots = [](const Ref<Binds>& m) {
    Map<std::string, std::string> out;
    if (m)
      for (const auto& [k, b] : *m) out[k] = b.slot;
    return out;
  };
  using Slots = Map<std::string, std::string>;
  // One side re-bound, the other kept the binding before: the one before stays.
  EXPECT_EQ(slots(joinBinds(of({{"p", bind("s1")}}), of({{"p", bind("s2")}}), of({{"p", bind("s1")}}))),
            (Slots{{"p", "s1"}}));
  EXPECT_EQ(slots(joinBinds(of({{"p", bind("s1")}}), of({{"p", bind("s2")}}), of({{"p", bind("s2")}}))),
            (Slots{{"p", "s2"}}));
  EXPECT_EQ(slots(joinBinds(of({{"p", bind("s1")}}), of({{"p", bind("s2")}}), of({{"p", bind("s3")}}))),
            Slots{});
  // Same slot of another root is another binding.
  EXPECT_EQ(slots(joinBinds(nullptr, of({{"p", bind("s", "a")}}), of({{"p", bind("s", "b")}}))), Slots{});
  EXPECT_EQ(slots(joinBinds(of({{"p", bind("s1")}}), of({}), of({{"p", bind("s2")}}))), (Slots{{"p", "s1"}}));
  EXPECT_EQ(joinBinds(nullptr, nullptr, nullptr), nullptr);
}

TEST(CheckFlowOps, JoinPtr) {
  using Srcs = Map<std::string, ptrSrc>;
  auto idx = [](const Srcs& m) {
    Map<std::string, std::string> out;
    for (const auto& [k, s] : m) out[k] = std::to_string(s.idx) + ":" + s.path;
    return out;
  };
  using Texts = Map<std::string, std::string>;
  EXPECT_EQ(idx(joinPtr({}, {{"p", {1, "q"}}}, {{"p", {1, "q"}}})), (Texts{{"p", "1:q"}}));
  EXPECT_EQ(idx(joinPtr({}, {{"p", {1, "q"}}}, {{"p", {2, ""}}})), (Texts{{"p", "-2:"}}));
  EXPECT_EQ(idx(joinPtr({{"p", {0, ""}}}, {{"p", {1, "q"}}}, {})), (Texts{{"p", "0:"}}));
  EXPECT_EQ(idx(joinPtr({}, {{"p", {1, "q"}}}, {})), Texts{});
}

TEST(CheckFlowOps, JoinChanFrom) {
  auto o = [](int param, const std::string& path, bool live, bool spent = false) {
    chanOrigin c;
    c.Param = param;
    c.Path = path;
    c.Live = live;
    c.Spent = spent;
    c.Key = "k" + std::to_string(param);
    return c;
  };
  using Origins = Map<std::string, std::vector<chanOrigin>>;
  Origins a = {{"x", {o(1, "c", true), o(0, "", false)}}, {"y", {o(0, "d", false)}}};
  Origins b = {{"x", {o(0, "", false, true)}}, {"z", {}}};
  Origins got = joinChanFrom({&a, &b});
  ASSERT_EQ(got.size(), 2u);
  // Stale origins first, then the fresh ones; a repeat only adds its spent mark.
  ASSERT_EQ(got["x"].size(), 2u);
  EXPECT_EQ(got["x"][0].Param, 0);
  EXPECT_TRUE(got["x"][0].Spent);
  EXPECT_EQ(got["x"][1].Param, 1);
  EXPECT_EQ(got["y"].size(), 1u);
  EXPECT_EQ(got.count("z"), 0u);
}

// ---- Summaries of small bodies ----

const char* src =
    "struct C {\n  c chan[int]\n}\n"
    "struct S {\n  p *C\n  c chan[int]\n}\n"
    "struct G garde {\n  n int\n}\n"
    "func swap(a *S, b *S) {\n  a.p = b.p\n}\n"
    "func grab(p *G) G {\n  return *p\n}\n"
    "func (me *S) renew() {\n  old := me.c\n  me.c = chan[int](1)\n}\n"
    "func (me *S) drop() {\n  old := me.c\n}\n"
    "func (me *S) maybe(b bool) {\n  if b {\n    old := me.c\n  }\n}\n"
    "func (me *S) take(b bool) chan[int] {\n  if b {\n    me.c = chan[int](1)\n    return me.c\n  }\n"
    "  return me.c\n}\n"
    "func reads(s *S) error {\n  a := s.c.receive() or return\n  b := s.c.receive() or return\n"
    "  return nil\n}\n"
    "func copied(s *S) error {\n  x := s.c\n  a := x.receive() or return\n  return nil\n}\n"
    "func fresh(s *S) error {\n  s.c = chan[int](1)\n  a := s.c.receive() or return\n  return nil\n}\n";

TEST(CheckFlowOps, BodySummaries) {
  testing::Record p(src);
  ASSERT_EQ(p.parseErr, "");
  p.check("swap");
  EXPECT_EQ(p.fn("swap")->ChanOps, (Log{rp(0, "p", 1, "p")}));
  p.check("grab");
  // The guard left through the pointer: the caller must learn it though no pointee reaches a channel.
  EXPECT_EQ(p.fn("grab")->ChanOps, (Log{mv(0, "")}));
  p.check("renew");
  EXPECT_EQ(p.fn("renew")->ChanOps, (Log{refill(-1, "c")}));
  ASSERT_EQ(p.fn("renew")->ChanCloses.size(), 1u);
  EXPECT_TRUE(p.fn("renew")->ChanCloses[0].Open);
  EXPECT_FALSE(p.fn("renew")->ChanCloses[0].Move);
  p.check("drop");
  EXPECT_EQ(p.fn("drop")->ChanOps, (Log{mv(-1, "c")}));
  ASSERT_EQ(p.fn("drop")->ChanCloses.size(), 1u);
  EXPECT_TRUE(p.fn("drop")->ChanCloses[0].Move);
  EXPECT_FALSE(p.fn("drop")->ChanCloses[0].Open);
  p.check("maybe");
  EXPECT_EQ(p.fn("maybe")->ChanOps, (Log{mv(-1, "c", true)}));
  ASSERT_EQ(p.fn("maybe")->ChanCloses.size(), 1u);
  EXPECT_TRUE(p.fn("maybe")->ChanCloses[0].Maybe);
  p.check("take");
  EXPECT_EQ(p.fn("take")->RetGuards, (std::vector<GuardRet>{{-1, "c", false}}));
  EXPECT_FALSE(p.fn("take")->RetEmpty);
  p.check("reads");
  EXPECT_EQ(p.fn("reads")->ChanUses, (std::vector<ChanUse>{{0, "c"}}));
  p.check("copied");
  EXPECT_EQ(p.fn("copied")->ChanUses, (std::vector<ChanUse>{{0, "c"}}));
  p.check("fresh");
  EXPECT_EQ(p.fn("fresh")->ChanUses, std::vector<ChanUse>{});
  EXPECT_EQ(p.errs(), std::vector<std::string>{});
}

// Element slots reached through a copy of an element count as the collection parameter's own.
const char* elemSrc =
    "struct C {\n  c chan[int]\n}\n"
    "struct T {\n  p *C\n}\n"
    "func renewCopy(xs []T) {\n  v := xs[0]\n  old := v.p.c\n  v.p.c = chan[int](1)\n}\n"
    "func recvEach(xs []T) error {\n  for v in xs {\n    a := v.p.c.receive() or return\n  }\n"
    "  return nil\n}\n"
    "func recvDirect(xs []T) error {\n  a := xs[0].p.c.receive() or return\n  return nil\n}\n";

TEST(CheckFlowOps, ElementCopies) {
  testing::Record p(elemSrc);
  ASSERT_EQ(p.parseErr, "");
  // The copy's pointer leads into the caller's element: the fresh channel is the caller's.
  p.check("renewCopy");
  EXPECT_EQ(p.fn("renewCopy")->ChanOps, (Log{refill(0, "[].p.c")}));
  ASSERT_EQ(p.fn("renewCopy")->ChanCloses.size(), 1u);
  EXPECT_TRUE(p.fn("renewCopy")->ChanCloses[0].Open);
  for (const char* name : {"recvEach", "recvDirect"}) {
    p.check(name);
    EXPECT_EQ(p.fn(name)->ChanUses, (std::vector<ChanUse>{{0, "[].p.c"}})) << name;
  }
  EXPECT_EQ(p.errs(), std::vector<std::string>{});
}

// What a stored value carries of the caller's channels: its own channel fields, a pointer field
// to a channel, and the channels held in what a pointer field points at.
TEST(CheckFlowOps, SnapshotAndPointerUses) {
  testing::Record p(
      "struct C {\n  c chan[int]\n}\n"
      "struct N {\n  n int\n}\n"
      "struct H {\n  p *C\n  q *chan[int]\n  d chan[int]\n  z *N\n}\n"
      "func f(h *H) {\n}\n");
  ASSERT_EQ(p.parseErr, "");
  p.prepare("f");
  checker& c = p.c;
  typ h = named("H");
  std::vector<std::pair<std::string, std::string>> got;
  for (const checker::useCarry& u : c.snapshotUses("h", h)) got.emplace_back(u.sub, u.source);
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(got, (Pairs{{".d", "h.d"}, {".p.c", "h.p.c"}, {".q", "h.q"}}));
  std::vector<std::string> walked;
  std::set<std::string> seen;
  c.eachPtrUse(
      "x", seen, [&](const std::string& f) { walked.push_back(f); }, h);
  EXPECT_EQ(walked, (std::vector<std::string>{"x.p.c", "x.q"}));
  // A copied pointer field takes the origins of its source and of the channels under it.
  c.bindPtrUse("x.p", "h.p");
  c.bindPtrUse("x.q", "h.q");
  c.bindPtrUse("x.z", "h.z");
  EXPECT_EQ(*c.incomingFrom, (Map<std::string, std::string>{{"x.p.c", "h.p.c"}, {"x.q", "h.q"}}));
}

// Returns of channels grouped by slot, in the order first seen; one stale return makes it stale.
TEST(CheckFlowOps, GuardLiveGroups) {
  testing::Record p("func f(a *int, b *int) chan[int] {\n  return chan[int](1)\n}\n");
  ASSERT_EQ(p.parseErr, "");
  p.prepare("f");
  checker& c = p.c;
  *c.yields = {{0, "a", true}, {1, "", true}, {0, "a", false}};
  c.noteGuardLive();
  EXPECT_EQ(p.fn("f")->RetGuards, (std::vector<GuardRet>{{0, "a", false}, {1, "", true}}));
}

// ---- Pruning ----

TEST(CheckFlowOps, PruneMoves) {
  testing::Record p("struct S {\n  c chan[int]\n  d chan[int]\n}\nfunc f(s *S) {\n}\n");
  ASSERT_EQ(p.parseErr, "");
  p.prepare("f");
  checker& c = p.c;
  struct row {
    const char* name;
    GuardMap states;
    Log log, want;
  };
  using enum guardState;
  std::vector<row> rows = {
      {"a slot still moved keeps its move", {{"s.c", moved}}, {mv(0, "c")}, {mv(0, "c")}},
      {"a re-filled slot drops it", {}, {mv(0, "c")}, {}},
      {"a maybe-moved slot keeps it", {{"s.c", maybeMoved}}, {mv(0, "c", true)}, {mv(0, "c", true)}},
      {"other entries stay in order",
       {{"s.d", moved}},
       {mv(0, "c"), rp(0, "p", 1, ""), mv(0, "d")},
       {rp(0, "p", 1, ""), mv(0, "d")}},
      {"a pointer parameter's pointee", {{"s*", moved}}, {mv(0, "")}, {mv(0, "")}},
  };
  for (const row& r : rows) {
    *c.guardStates = r.states;
    c.guardStamps = fresh<Map<std::string, int>>();
    *c.chanOps = r.log;
    c.pruneMoves();
    EXPECT_EQ(*c.chanOps, r.want) << r.name;
  }
  // A slot moved, re-filled and moved again is logged twice; moved twice without, once.
  *c.guardStates = {};
  c.chanOps->clear();
  c.addMoveOp(0, "c", false);
  (*c.guardStates)["s.c"] = moved;
  c.addMoveOp(0, "c", true);
  EXPECT_EQ(c.chanOps->size(), 1u);
  c.guardStates->erase("s.c");
  c.addMoveOp(0, "c", false);
  EXPECT_EQ(c.chanOps->size(), 2u);
}

// ---- Pointers a join leaves at several slots ----

const char* maySrc =
    "struct G garde {\n  n int\n}\n"
    "struct H {\n  g G\n}\n"
    "func gone(b bool) int {\n  s1 := H\n  s2 := H\n  x := s2.g\n  return 0\n}\n";

TEST(CheckFlowOps, MaybeBindingsAnswerForEverySlot) {
  struct row {
    const char* name;
    std::vector<bindSide> sides;
    bool moved;  // the guard behind s2.g was moved
    bool spent;
  };
  using Binds = Map<std::string, ptrBind>;
  auto bind = [](const std::string& slot) {
    ptrBind b;
    b.root = slot;
    b.slot = slot;
    return b;
  };
  Binds s1 = {{"p", bind("s1")}}, s2 = {{"p", bind("s2")}}, none;
  std::vector<row> rows = {
      {"the sides left the pointer at two slots", {{&s1, nullptr}, {&s2, nullptr}}, true, true},
      {"one side had no binding", {{&none, nullptr}, {&s2, nullptr}}, true, true},
      {"a slot the pointer never reached", {{&s1, nullptr}, {&s1, nullptr}}, true, false},
      {"nothing moved", {{&s1, nullptr}, {&s2, nullptr}}, false, false},
  };
  for (const row& r : rows) {
    testing::Record p(maySrc);
    ASSERT_EQ(p.parseErr, "");
    p.prepare("gone");
    checker& c = p.c;
    *c.ptrBinds = s1;
    *c.mayBinds = joinMayBinds(r.sides, c.ptrBinds.get());
    if (r.moved) c.setGuard("s2.g", guardState::moved);
    Pool pool;
    Name* n = pool.make<Name>();
    n->Name = "p";
    Select* g = pool.make<Select>();
    g->X = n;
    g->Name = "g";
    Select* f = pool.make<Select>();
    f->X = g;
    f->Name = "n";
    EXPECT_EQ(c.spent(f), r.spent) << r.name;
    EXPECT_EQ(c.slotVacant("p.g"), r.spent) << r.name;
  }
  // A loop body that re-binds the pointer: after the loop it may point at either slot.
  {
    testing::Record p(maySrc);
    p.prepare("gone");
    *p.c.ptrBinds = s1;
    p.c.inLoop([&] { (*p.c.ptrBinds)["p"] = bind("s2"); });
    p.c.setGuard("s2.g", guardState::moved);
    EXPECT_EQ((*p.c.ptrBinds)["p"].slot, "s1");
    EXPECT_TRUE(p.c.slotVacant("p.g"));
  }
  // A move through such a pointer leaves every slot it may reach maybe moved.
  testing::Record p(maySrc);
  p.prepare("gone");
  *p.c.ptrBinds = s1;
  *p.c.mayBinds = joinMayBinds({{&s1, nullptr}, {&s2, nullptr}}, p.c.ptrBinds.get());
  EXPECT_EQ(p.c.mayTargets("p.g"), (std::vector<std::string>{"s2.g"}));
  // Re-bound since the join: the other slots no longer count.
  (*p.c.ptrBinds)["p"] = bind("s3");
  EXPECT_EQ(p.c.mayTargets("p.g"), std::vector<std::string>{});
}

}  // namespace
}  // namespace kiv::kv
