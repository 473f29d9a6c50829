// Checker tests for the later body passes that keep a function's last check: the package comes
// out the same as when every pass checks every function again.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "check_util.h"
#include "kv/syntax/ast_print.h"

namespace kiv::kv {
namespace {

using testing::Src;

// Checks every sample package twice, once letting later passes keep earlier results and once with
// recheckAll set, and expects the same outcome from both. run installs the test hooks, checks the
// sources and turns the result into text through summary and flags. Text is compared because each
// run builds its own nodes, so pointers would never match. Each row also names the functions that
// must be kept, since two runs that kept nothing would agree as well.
std::string flags(const std::vector<bool>& v) {
  std::string s;
  for (bool b : v) s += b ? '1' : '0';
  return s;
}

// What a check leaves in a function for its callers, as text.
std::string summary(const Fn* f) {
  // A field takes part in the comparison only if it is written here, so a new summary field needs
  // a line of its own. RetFrom, RetGuards and the channel lists enter by size alone.
  std::string s = f->Name + ":";
  s += f->RetEscapes ? " esc" : "";
  s += f->RetRecv ? " recv" : "";
  s += f->RetSelf ? " self" : "";
  s += f->RetCopy ? " copy" : "";
  s += f->RetEmpty ? " empty" : "";
  s += " param=" + std::to_string(f->RetParam) + " path=" + f->RetPath;
  s += " from=" + std::to_string(f->RetFrom.size()) + " guards=" + std::to_string(f->RetGuards.size());
  // Sinks are written pair by pair and in order: Ptr 0 with From 1 reads sink0<1.
  for (const Sink& k : f->Sinks) s += " sink" + std::to_string(k.Ptr) + "<" + std::to_string(k.From);
  for (const SinkUse& u : f->SinkUses) s += " use:" + u.Callee->Name;
  s += " closes=" + std::to_string(f->ChanCloses.size()) + " uses=" + std::to_string(f->ChanUses.size());
  s +=
      " retargets=" + std::to_string(f->ChanRetargets.size()) + " alts=" + std::to_string(f->ChanAlts.size());
  s += " ops=" + std::to_string(f->ChanOps.size()) + " keep=" + flags(f->PortKeep);
  // The receiver comes first, then one digit for each parameter: a written receiver and the first
  // of two parameters give r10.
  s += " wrote=" + std::string(f->WroteRecv ? "r" : "") + flags(f->WroteParams);
  s += f->ReturnsFrozen ? " frozen" : "";
  s += " done=" + std::to_string(f->Done);
  return s;
}

// Everything the checker hands on: reports, warnings, checked trees and summaries.
struct outcome {
  // Reports and trees are vectors, so a change in their order fails the comparison too. kept is a
  // set of bare names, so the methods called keep on A and on B count once.
  std::vector<std::string> errs, warns, trees;
  std::set<std::string> kept;
  int passes = 0;
};

outcome run(const std::vector<Src>& srcs, bool recheckAll) {
  outcome o;
  // The hooks are shared by the whole process, so they must be set before checkIn starts.
  testHooks().recheckAll = recheckAll;
  testHooks().onKeep = [&](const Fn* f) { o.kept.insert(f->Name); };
  testHooks().onPass = [&](int) { o.passes++; };
  testing::Checked c = testing::checkIn("en", srcs);
  // The lambdas hold a reference to the local o, so they are taken out before run returns. This
  // also resets recheckAll for whatever runs next.
  testHooks() = checkHooks{};
  EXPECT_EQ(c.parseErr, "");
  o.errs = c.errTexts();
  o.warns = c.warnTexts();
  for (const File* f : c.files) {
    o.trees.push_back(printFile(f, true));
    // The summaries follow the tree of their own file in declaration order, so a mismatch can be
    // traced to a function.
    for (const Fn* d : f->Decls) o.trees.push_back(summary(d));
  }
  return o;
}

// Rows that begin with this text have a call through an interface in play, and expect area and
// total to be kept. The exception is the late template row: Box[int] becomes a second
// implementation there, and total is not in its set.
const char* kShape =
    "interface Shape { area() int }\n"
    "struct Sq { n int }\n"
    "func (me Sq) area() int {\n  return me.n\n}\n"
    "func total(s Shape) int {\n  return s.area()\n}\n";

TEST(CheckKeep, SameAsCheckingEverythingAgain) {
  struct Row {
    std::string name;
    std::vector<Src> srcs;
    std::set<std::string> kept;  // what the second pass keeps
  };
  // The functions absent from a set matter as much as those in it. In the second row f is absent,
  // because it calls set before set is declared, while a and b are kept although their callees
  // also come later. In the relay row only store is kept, the one function that does the store
  // itself. In the recursion row down calls itself and pong calls back into ping, and neither is
  // kept, while ping is.
  std::vector<Row> rows = {
      {"plain calls before and after their callees",
       {{"a.kv", std::string(kShape) + "func one() int {\n  return 1\n}\n"
                                       "func two() int {\n  return one() + three()\n}\n"
                                       "func three() int {\n  return 3\n}\n"}},
       {"area", "one", "three", "total", "two"}},
      {"callees checked out of turn, some of whose summaries move",
       {{"a.kv", std::string(kShape) + "struct Pt {\n  n int\n}\n"
                                       "func a() int {\n  return b() + leaf()\n}\n"
                                       "func b() int {\n  return c()\n}\n"
                                       "func c() int {\n  return 1\n}\n"
                                       "func f() int {\n  p := Pt\n  p.set(2)\n  return p.n + leaf()\n}\n"
                                       "func (me *Pt) set(n int) {\n  me.n = n\n}\n"
                                       "func leaf() int {\n  return 2\n}\n"}},
       {"a", "area", "b", "c", "leaf", "set", "total"}},
      {"a relay chain whose sinks grow while composing",
       {{"a.kv",
         "struct Hold {\n  xs []int\n}\n"
         "func use() int {\n  h := Hold\n  arena blk {\n    xs := blk.make([]int, 2)\n    r0(h, xs)\n  }\n"
         "  return len(h.xs)\n}\n"
         "func r0(d *Hold, s []int) {\n  r1(d, s)\n}\n"
         "func r1(d *Hold, s []int) {\n  r2(d, s)\n}\n"
         "func r2(d *Hold, s []int) {\n  store(d, s)\n}\n"
         "func store(d *Hold, s []int) {\n  d.xs = s\n}\n"
         "func other(d *Hold, s []int) {\n  store(d, s)\n}\n"}},
       {"store"}},
      {"recursion and mutual recursion",
       {{"a.kv", std::string(kShape) +
                     "func down(n int) int {\n  if n > 0 {\n    return down(n - 1)\n  }\n  return 0\n}\n"
                     "func ping(n int) int {\n  if n > 0 {\n    return pong(n - 1)\n  }\n  return 0\n}\n"
                     "func pong(n int) int {\n  return ping(n)\n}\n"}},
       {"area", "ping", "total"}},
      {"an interface implemented by a template instance made late",
       {{"a.kv", std::string(kShape) + "struct Box[T] {\n  v T\n  n int\n}\n"
                                       "func (me Box[T]) area() int {\n  return me.n\n}\n"
                                       "func late() int {\n  b := Box[int]\n  return total(b)\n}\n"
                                       "func after() int {\n  return late()\n}\n"}},
       {"after", "area"}},
      {"implementations that disagree",
       {{"a.kv",
         "struct Hold {\n  xs []int\n  n int\n}\n"
         "interface K {\n  keep(h *Hold, s []int)\n}\n"
         "struct A {\n  n int\n}\nstruct B {\n  n int\n}\n"
         "func (me A) keep(h *Hold, s []int) {\n  h.xs = s\n}\n"
         "func (me B) keep(h *Hold, s []int) {\n  h.n = len(s)\n}\n"
         "func use(k K, h *Hold, s []int) {\n  k.keep(h, s)\n}\n"
         "func calm() int {\n  return 1\n}\n"}},
       {"calm", "keep"}},
      {"an interface held by a local, called through the structure it holds",
       {{"a.kv", std::string(kShape) +
                     "func held() int {\n  s := Sq\n  i := Shape\n  i = s\n  return i.area()\n}\n"
                     "func plain() int {\n  return 1\n}\n"}},
       {"area", "plain", "total"}},
      {"implementations that come to disagree while composing, called through their interface",
       {{"a.kv",
         "struct Hold {\n  xs []int\n}\n"
         "interface K {\n  keep(h *Hold, s []int)\n}\n"
         "struct A {\n  n int\n}\nstruct B {\n  n int\n}\n"
         "func (me A) keep(h *Hold, s []int) {\n}\n"
         "func (me B) keep(h *Hold, s []int) {\n  r0(h, s)\n}\n"
         "func r0(d *Hold, s []int) {\n  r1(d, s)\n}\n"
         "func r1(d *Hold, s []int) {\n  store(d, s)\n}\n"
         "func store(d *Hold, s []int) {\n  d.xs = s\n}\n"
         "func use(k K, h *Hold, s []int) {\n  k.keep(h, s)\n}\n"
         "func again(k K, h *Hold, s []int) {\n  k.keep(h, s)\n}\n"}},
       {"keep", "store"}},
      {"template instances made by the calls that need them, one of them within a loop",
       {{"a.kv", std::string(kShape) + "func id[T](x T) T {\n  return x\n}\n"
                                       "func one() int {\n  return id[int](1)\n}\n"
                                       "func two(s Sq) int {\n  t := 0\n  for t < 3 {\n"
                                       "    t = t + id[Sq](s).n\n  }\n  return t + one()\n}\n"}},
       {"area", "id[Sq]", "id[int]", "one", "total", "two"}},
      {"warnings from pruned code, and errors",
       {{"a.kv", std::string(kShape) + "func f() int {\n  return 1\n  x := 2\n}\n"
                                       "func g() int {\n  return f() + y\n}\n"
                                       "func h() int {\n  return f()\n}\n"}},
       {"area", "h", "total"}},
      {"calls across files, forward and back",
       {{"a.kv",
         std::string(kShape) + "func a1() int {\n  return b1() + 1\n}\nfunc a2() int {\n  return 2\n}\n"},
        {"b.kv", "func b1() int {\n  return 1\n}\nfunc b2() int {\n  return a2() + b1()\n}\n"}},
       {"a1", "a2", "area", "b1", "b2", "total"}},
  };
  for (const Row& r : rows) {
    outcome kept = run(r.srcs, false);
    outcome full = run(r.srcs, true);
    EXPECT_EQ(kept.errs, full.errs) << r.name;
    EXPECT_EQ(kept.warns, full.warns) << r.name;
    EXPECT_EQ(kept.trees, full.trees) << r.name;
    // Keeping saves checks within a pass and must not change how many passes are run.
    EXPECT_EQ(kept.passes, full.passes) << r.name;
    // The full run is the yardstick, so not a single function may be kept in it.
    EXPECT_TRUE(full.kept.empty()) << r.name;
    // Pins the exact names: a missing one means work done again for nothing, an extra one a result
    // kept where this row expects a new check.
    EXPECT_EQ(kept.kept, r.kept) << r.name;
  }
}

}  // namespace
}  // namespace kiv::kv
