// Interface method calls: agreeing sinks, and the place of the result by return summaries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check_expr_util.h"
#include "check_util.h"

namespace kiv::kv {
namespace {

using testing::fixture;
using testing::runLast;

const char* kImpls =
    "struct S { n int }\n"
    "struct A { n int }\n"
    "struct B { n int }\n"
    "interface I {\n  put(x *S, y *S) int\n  get(q *S) *S\n  size() int\n}\n"
    "interface N { z() int }\n"
    "func (me A) put(x *S, y *S) int { return 1 }\n"
    "func (me B) put(x *S, y *S) int { return 2 }\n"
    "func (me A) get(q *S) *S { return q }\n"
    "func (me B) get(q *S) *S { return q }\n"
    "func (me A) size() int { return 1 }\n"
    "func (me B) size() int { return 2 }\n";

std::string src(const std::string& body) { return "func f(i I, p *S, n N) {\n" + body + "\n}\n" + kImpls; }

// Implementations whose summaries are set by hand, as their checks would have left them.
void settle(testing::exprFix& f) {
  for (const char* s : {"A", "B"})
    for (const char* m : {"put", "get", "size"}) f.method(s, m)->Done = true;
}

TEST(CheckCallIface, SinksMustAgree) {
  struct row {
    std::vector<Sink> a, b;
    const char* errs;
  };
  std::vector<row> rows = {
      {{}, {}, ""},
      {{{0, 1}}, {{0, 1}}, ""},
      // Compared as sets of equal size.
      {{{0, 1}, {1, 2}}, {{1, 2}, {0, 1}}, ""},
      {{{0, 1}}, {{1, 0}}, "2:3: the methods do not agree"},
      {{{0, 1}}, {}, "2:3: the methods do not agree"},
      {{}, {{0, 1}}, "2:3: the methods do not agree"},
      {{{0, 1}, {0, 1}}, {{0, 1}, {1, 0}}, ""},
  };
  for (const row& r : rows) {
    auto f = fixture(src("i.put(p, p)"));
    ASSERT_EQ(f->parseErr, "");
    settle(*f);
    f->method("A", "put")->Sinks = r.a;
    f->method("B", "put")->Sinks = r.b;
    testing::exprRun run = runLast(*f);
    EXPECT_EQ(run.errs, r.errs);
    EXPECT_TRUE(run.v.ok);
    EXPECT_TRUE(f->c.sawIface);
  }
}

TEST(CheckCallIface, WithoutImplementations) {
  auto f = fixture(src("n.z()"));
  ASSERT_EQ(f->parseErr, "");
  testing::exprRun run = runLast(*f);
  EXPECT_EQ(run.errs, "");
  EXPECT_EQ(run.v.t.String(), "int");
  EXPECT_FALSE(f->c.sawIface);
  MethCall* mc = as<MethCall>(run.e);
  EXPECT_EQ(mc->Iface, "N");
  EXPECT_EQ(mc->Recv, mc->X);
}

// Where the result of i.get(p) lives, by the implementations' return summaries and the places
// of the receiver and the argument.
TEST(CheckCallIface, ResultPlace) {
  struct summary {
    bool esc, recv;
    int param;
  };
  const summary fromArg{true, false, 0}, fromRecv{false, true, -1}, fresh{false, false, -1};
  struct row {
    const char* name;
    summary a, b;
    place recvPlace, argPlace;
    bool recvLocal;
    int life, aref;
    bool local;
  };
  std::vector<row> rows = {
      {"both fresh", fresh, fresh, {5, -1}, {-1, 1}, false, 0, -1, false},
      {"both from the argument", fromArg, fromArg, {5, -1}, {-1, 1}, false, -1, 1, false},
      {"both from the receiver", fromRecv, fromRecv, {5, -1}, {-1, 1}, false, 5, -1, false},
      // Disagreeing summaries: the shortest-lived of the places involved.
      {"receiver in an arena", fromArg, fromRecv, {5, -1}, {-1, 1}, false, 5, -1, false},
      {"argument in an inner arena", fromRecv, fromArg, {5, -1}, {6, -1}, false, 6, -1, false},
      {"caller memory", fresh, fromArg, {0, 0}, {-1, 1}, false, -1, 1, false},
      {"local receiver", fresh, fromRecv, {0, 0}, {-1, 1}, true, -1, 1, true},
  };
  for (const row& r : rows) {
    auto f = fixture(src("i.get(p)"));
    ASSERT_EQ(f->parseErr, "");
    settle(*f);
    Fn* a = f->method("A", "get");
    Fn* b = f->method("B", "get");
    a->RetEscapes = r.a.esc;
    a->RetRecv = r.a.recv;
    a->RetParam = r.a.param;
    b->RetEscapes = r.b.esc;
    b->RetRecv = r.b.recv;
    b->RetParam = r.b.param;
    testing::exprRun run = runLast(*f, [&](checker& c) {
      c.lifeDepth[5] = 1;
      c.lifeDepth[6] = 3;
      if (r.recvPlace.life) (*c.places)["i"] = r.recvPlace;
      (*c.places)["p"] = r.argPlace;
      if (r.recvLocal) (*c.locals)["i"] = true;
    });
    EXPECT_EQ(run.errs, "") << r.name;
    ASSERT_TRUE(run.v.ok) << r.name;
    EXPECT_EQ(run.v.t.String(), "*S") << r.name;
    EXPECT_EQ(run.v.life, r.life) << r.name;
    EXPECT_EQ(run.v.aref, r.aref) << r.name;
    EXPECT_EQ(run.v.local, r.local) << r.name;
  }
}

TEST(CheckCallIface, ResultWithoutMemoryHasNoPlace) {
  auto f = fixture(src("i.size()"));
  ASSERT_EQ(f->parseErr, "");
  settle(*f);
  f->method("A", "size")->RetEscapes = true;
  f->method("A", "size")->RetParam = -1;
  testing::exprRun run = runLast(*f, [](checker& c) {
    c.lifeDepth[5] = 1;
    (*c.places)["i"] = place{5, -1};
  });
  EXPECT_EQ(run.errs, "");
  EXPECT_EQ(run.v.t.String(), "int");
  EXPECT_EQ(run.v.life, 0);
}

// An interface call with an implementation makes the package driver check the bodies again.
TEST(CheckCallIface, SecondPass) {
  struct row {
    const char* body;
    int passes;
  };
  std::vector<row> rows = {{"n.z()", 1}, {"i.size()", 2}};
  for (const row& r : rows) {
    int passes = 0;
    testHooks().onPass = [&](int) { passes++; };
    testing::Checked c = testing::checkEn(src(r.body));
    testHooks().onPass = nullptr;
    EXPECT_EQ(testing::errLines(c.errs), "") << r.body;
    EXPECT_EQ(passes, r.passes) << r.body;
  }
}

}  // namespace
}  // namespace kiv::kv
