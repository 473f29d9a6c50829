// Statement checks seen from inside the checker record: the flow state that if/else and loops
// leave after their joins, the storage ids that declarations, stores and moves share or move,
// the frozen summaries, and a second check of the same body.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kv/check/check.h"
#include "kv/check/checker.h"
#include "kv/syntax/parse.h"
#include "msg/msg.h"

namespace kiv::kv {
namespace {

// One parsed file registered in the package tables of one record of its own.
struct body {
  // Declared ahead of c, so it is destroyed after the record that keeps a pointer to it.
  Pool pool;
  File* file = nullptr;
  // Null, like file, when parsing failed. The helpers below dereference both, so a test has to
  // assert on parseErr before it uses them.
  std::unique_ptr<checker> c;
  std::string parseErr;

  // Goes by name alone and returns the first match, methods included, so a test source needs
  // distinct names across its functions and methods.
  Fn* fn(const std::string& name) const {
    for (Fn* d : file->Decls)
      if (d->Name == name) return d;
    return nullptr;
  }

  // A fresh record over the same tables, as the driver makes one per pass.
  void freshRecord() {
    auto n = std::make_unique<checker>();
    // The first call has no earlier record; parsed then fills the new record's own tables. Later
    // calls carry over just these package tables, so errors, warnings and flow state start afresh,
    // while summaries stored on the Fn nodes survive.
    if (c) {
      n->pkgFuncs = c->pkgFuncs;
      n->pkgMeths = c->pkgMeths;
      n->methNames = c->methNames;
      n->pkgStructs = c->pkgStructs;
      n->pkgIfaces = c->pkgIfaces;
      n->fnFile = c->fnFile;
      n->declFile = c->declFile;
    }
    n->pool = &pool;
    n->curPath = "t.kv";
    // Destroys the previous record; a reference to it taken before this call is left dangling.
    c = std::move(n);
  }

  // Checks the body of name; the record keeps the state the body left.
  void check(const std::string& name) {
    // Done lives on the tree node and outlasts a record, so without this a second pass would meet
    // the marks of the first. It is cleared on every declaration, callees included.
    for (Fn* d : file->Decls) d->Done = false;
    msg::With("en", [&] { c->checkBody(fn(name)); });
  }

  std::vector<std::string> errs() const {
    std::vector<std::string> out;
    for (const Error& e : c->errs) out.push_back(e.text());
    return out;
  }

  // 0 stands for no storage; ids handed out start at 1. The lookup uses find so that asking does
  // not add an entry.
  int id(const std::string& name) const {
    auto it = c->storage->find(name);
    return it == c->storage->end() ? 0 : it->second;
  }
  bool frozenId(const std::string& name) const {
    // False for a name without storage, for an id that has no mark and for a mark set to false.
    int i = id(name);
    return i && c->frozenStorage->count(i) && c->frozenStorage->at(i);
  }
};

std::unique_ptr<body> parsed(const std::string& src) {
  auto b = std::make_unique<body>();
  ParseResult r = Parse("t.kv", src, b->pool);
  if (!r.ok()) {
    b->parseErr = r.Err->text();
    // Returns early with file and c still null.
    return b;
  }
  b->file = r.File;
  b->freshRecord();
  checker& c = *b->c;
  for (Struct* s : b->file->Structs) (*c.pkgStructs)[s->Name] = s;
  for (Iface* i : b->file->Ifaces) (*c.pkgIfaces)[i->Name] = i;
  // Works on the table of structures, so it has to follow the loop that fills it.
  markGuards(*c.pkgStructs);
  for (Fn* d : b->file->Decls) {
    (*c.fnFile)[d] = b->file->Path;
    // Methods are filed under the receiver's type name and then their own, and the bare name also
    // goes into methNames. Functions go into a separate table.
    if (d->Recv) {
      (*c.pkgMeths)[d->Recv->Type->Name][d->Name] = d;
      (*c.methNames)[d->Name] = true;
    } else {
      (*c.pkgFuncs)[d->Name] = d;
    }
  }
  return b;
}

std::unique_ptr<body> checked(const std::string& src, const std::string& name = "f") {
  auto b = parsed(src);
  // After a failed parse there is no record to check with, so the body is returned with just
  // parseErr set.
  if (b->file) b->check(name);
  return b;
}

// ---- If/else: which side's state holds after the join ----

// Four variables declared before the if; the branches freeze into z and w and store into n.
std::string ifSrc(const std::string& thenPart, const std::string& elsePart) {
  std::string s =
      "func f(c bool, xs []int, ys []int, zs []int) {\n"
      "  z := []int{1}\n"
      "  w := []int{2}\n"
      "  n := zs\n"
      "  if c {\n" +
      thenPart + "  }";
  // An empty elsePart leaves out the else altogether instead of writing an empty block, since the
  // rows treat a missing else as a case of its own.
  if (!elsePart.empty()) s += " else {\n" + elsePart + "  }";
  return s + "\n}\n";
}

TEST(CheckStmtFlow, IfJoins) {
  // Each branch leaves three traces to look for after the join: a frozen storage id, a frozen
  // guard and a new storage for n. The variants that end in return show which of them are dropped
  // when a branch does not reach the join.
  const std::string thenFalls = "    z = freeze(xs)\n    n = xs\n";
  const std::string thenEnds = thenFalls + "    return\n";
  const std::string elseFalls = "    w = freeze(ys)\n    n = ys\n";
  const std::string elseEnds = elseFalls + "    return\n";
  struct row {
    const char* name;
    std::string thenPart, elsePart;
    bool xsFrozen, ysFrozen;  // storage ids marked frozen after the if
    guardState z, w;          // guard states after the if
    const char* n;            // whose storage n holds after the if
  };
  // Frozen marks and guards are gathered from the branches that fall through. The storage of n
  // comes from one branch: when both fall through, the else branch wins and n holds ys. With a
  // then branch that returns and no else, the state before the if stands, so n still holds zs.
  std::vector<row> rows = {
      {"no else, then falls through", thenFalls, "", true, false, guardState::frozen, guardState::live, "xs"},
      {"no else, then terminates", thenEnds, "", false, false, guardState::live, guardState::live, "zs"},
      {"else, neither terminates", thenFalls, elseFalls, true, true, guardState::frozen, guardState::frozen,
       "ys"},
      {"else, then terminates", thenEnds, elseFalls, false, true, guardState::live, guardState::frozen, "ys"},
      {"else, else terminates", thenFalls, elseEnds, true, false, guardState::frozen, guardState::live, "xs"},
      // Both terminate: the guard states are the else branch's, the storage the state before.
      {"else, both terminate", thenEnds, elseEnds, false, false, guardState::live, guardState::frozen, "zs"},
  };
  for (const row& r : rows) {
    auto b = checked(ifSrc(r.thenPart, r.elsePart));
    ASSERT_EQ(b->parseErr, "") << r.name;
    EXPECT_EQ(b->errs(), std::vector<std::string>{}) << r.name;
    EXPECT_EQ(b->frozenId("xs"), r.xsFrozen) << r.name;
    EXPECT_EQ(b->frozenId("ys"), r.ysFrozen) << r.name;
    EXPECT_EQ(b->c->guardAt("z"), r.z) << r.name;
    EXPECT_EQ(b->c->guardAt("w"), r.w) << r.name;
    // Compares ids by name instead of fixed numbers, so the row does not depend on the order in
    // which ids are handed out.
    EXPECT_EQ(b->id("n"), b->id(r.n)) << r.name;
  }
}

TEST(CheckStmtFlow, IfCopiesAreNotShared) {
  // The else branch starts from the state before the if, not from what the then branch did.
  auto b = checked(
      "func f(c bool, xs []int) {\n"
      "  z := []int{1}\n"
      "  if c {\n"
      "    z = freeze(xs)\n"
      "  } else {\n"
      "    z[0] = 1\n"
      "    xs[0] = 2\n"
      "  }\n"
      "  z[0] = 3\n"
      "}\n");
  ASSERT_EQ(b->parseErr, "");
  EXPECT_EQ(b->errs(), (std::vector<std::string>{"t.kv:9:4: freeze"}));
}

TEST(CheckStmtFlow, ConstantConditionsJoinNothing) {
  auto b = checked(
      "func f(xs []int) {\n"
      "  z := []int{1}\n"
      "  if false {\n"
      "    z = freeze(xs)\n"
      "  }\n"
      "  if true {\n"
      "    z[0] = 1\n"
      "  } else {\n"
      "    z = freeze(xs)\n"
      "  }\n"
      "  z[0] = 2\n"
      "}\n");
  ASSERT_EQ(b->parseErr, "");
  // Both freezes stand in branches that cannot run. If either were joined, the final write to z
  // would be refused.
  EXPECT_EQ(b->errs(), std::vector<std::string>{});
  EXPECT_FALSE(b->frozenId("xs"));
  // The two constant conditions are reported as warnings, which do not appear in errs.
  EXPECT_EQ(b->c->warns.size(), 2u);
}

TEST(CheckStmtFlow, LoopJoins) {
  struct row {
    const char* name;
    const char* loop;
    // Runs on the record left by the check, so it can still look up names that were declared
    // inside the loop.
    std::function<void(const body&)> want;
  };
  std::vector<row> rows = {
      {"frozen marks made in the body stay", "  for c {\n    a := []int{1}\n    g := freeze(a)\n  }\n",
       [](const body& b) {
         EXPECT_TRUE(b.frozenId("a"));
         EXPECT_EQ(b.c->guardAt("g"), guardState::frozen);
       }},
      {"the loop's protected names are put back", "  for c {\n  }\n",
       [](const body& b) { EXPECT_EQ(b.c->preLoop, nullptr); }},
  };
  for (const row& r : rows) {
    auto b = checked(std::string("func f(c bool, xs [][]int) {\n  m := []int{1}\n") + r.loop + "}\n");
    ASSERT_EQ(b->parseErr, "") << r.name;
    EXPECT_EQ(b->errs(), std::vector<std::string>{}) << r.name;
    r.want(*b);
  }
}

TEST(CheckStmtFlow, LoopBodySeesNamesBeforeIt) {
  auto b = parsed(
      "func f(c bool, n int) {\n"
      "  a := 1\n"
      "  for c {\n"
      "    b := 2\n"
      "    for c {\n"
      "      d := 3\n"
      "    }\n"
      "  }\n"
      "}\n");
  ASSERT_EQ(b->parseErr, "");
  std::vector<std::vector<std::string>> seen;
  b->c->pool = &b->pool;
  // Walk the loops by hand with inLoop, as the for statement does.
  b->c->resetFlow();
  // Enters the parameters c and n; a is added by hand because the body itself is not checked here.
  b->c->prepare(b->fn("f"));
  (*b->c->vars)["a"] = named("int");
  b->c->inLoop([&] {
    std::vector<std::string> names;
    // The names are copied out at once, since inLoop puts the previous preLoop back when the
    // callback returns.
    for (const auto& [k, on] : *b->c->preLoop) names.push_back(k);
    seen.push_back(names);
    (*b->c->vars)["b"] = named("int");
    b->c->inLoop([&] {
      std::vector<std::string> inner;
      for (const auto& [k, on] : *b->c->preLoop) inner.push_back(k);
      seen.push_back(inner);
    });
  });
  ASSERT_EQ(seen.size(), 2u);
  // The snapshot is taken on entry to the loop, so b, declared in its body, is missing here and
  // shows up for the inner loop.
  EXPECT_EQ(seen[0], (std::vector<std::string>{"a", "c", "n"}));
  EXPECT_EQ(seen[1], (std::vector<std::string>{"a", "b", "c", "n"}));
  EXPECT_EQ(b->c->preLoop, nullptr);

  // A select arm protects the names before it from moves, but does not repeat; a loop inside
  // the arm does.
  std::vector<bool> armFlags, loopFlags;
  b->c->inLoop(
      [&] {
        armFlags = {b->c->loopProtected("a"), b->c->preLoop->count("a") > 0};
        // The nested call omits the last argument and so counts as a repeating loop. It turns
        // protection on for a even though the arm around it does not.
        b->c->inLoop([&] { loopFlags = {b->c->loopProtected("a")}; });
      },
      false);
  EXPECT_EQ(armFlags, (std::vector<bool>{false, true}));
  EXPECT_EQ(loopFlags, std::vector<bool>{true});
}

// ---- Storage ids ----

TEST(CheckStmtFlow, StorageShared) {
  // S gives the rows a field that can hold a slice, and id gives them a call whose result is its
  // own argument.
  const char* prelude =
      "struct S {\n  n int\n  xs []int\n}\n"
      "func id(p []int) []int {\n  return p\n}\n";
  struct row {
    const char* name;
    const char* code;
    std::function<void(const body&)> want;
  };
  // Fields and elements differ: a second store into s.xs replaces the first, but all[0] and all[1]
  // share the one slot all[], which therefore gathers the ids of both values. That is why the
  // element rows ask idsAt for a set.
  std::vector<row> rows = {
      {"a copy shares", "  b := xs\n", [](const body& b) { EXPECT_EQ(b.id("b"), b.id("xs")); }},
      {"an element shares its collection's", "  b := xss[0]\n",
       [](const body& b) { EXPECT_EQ(b.id("b"), b.id("xss")); }},
      {"a plain store shares", "  b := []int{1}\n  b = xs\n",
       [](const body& b) { EXPECT_EQ(b.id("b"), b.id("xs")); }},
      {"a new value gets a new id", "  b := xs\n  b = []int{1}\n",
       [](const body& b) {
         // Needed beside the next line, which would also pass if b had no id at all.
         EXPECT_NE(b.id("b"), 0);
         EXPECT_NE(b.id("b"), b.id("xs"));
       }},
      {"a field holds what is stored into it", "  s := S\n  s.xs = xs\n",
       [](const body& b) { EXPECT_EQ(b.id("s.xs"), b.id("xs")); }},
      {"a field stored again holds the new value", "  s := S\n  s.xs = xs\n  s.xs = ys\n",
       [](const body& b) { EXPECT_EQ(b.id("s.xs"), b.id("ys")); }},
      {"an element slot holds every value stored into it",
       "  all := [][]int{}\n  all[0] = xs\n  all[1] = ys\n",
       [](const body& b) {
         std::set<int> ids = b.c->idsAt("all[]");
         EXPECT_TRUE(ids.count(b.id("xs")));
         EXPECT_TRUE(ids.count(b.id("ys")));
       }},
      {"the elements of a literal", "  all := [][]int{xs, ys}\n",
       [](const body& b) {
         std::set<int> ids = b.c->idsAt("all[]");
         EXPECT_TRUE(ids.count(b.id("xs")));
         EXPECT_TRUE(ids.count(b.id("ys")));
       }},
      {"a copy of a structure takes what its fields hold", "  s := S\n  s.xs = xs\n  t := s\n",
       [](const body& b) {
         // Two things are checked: the copy as a whole shares the id of s, and the path t.xs gets
         // its own entry with what s.xs held.
         EXPECT_EQ(b.id("t"), b.id("s"));
         EXPECT_EQ(b.id("t.xs"), b.id("xs"));
       }},
      {"a pointer copy shares", "  p := q\n", [](const body& b) { EXPECT_EQ(b.id("p"), b.id("q")); }},
      {"a loop variable shares its collection's", "  for x in xss {\n  }\n",
       [](const body& b) { EXPECT_EQ(b.id("x"), b.id("xss")); }},
      {"a call that returns its argument", "  b := id(xs)\n",
       [](const body& b) { EXPECT_EQ(b.id("b"), b.id("xs")); }},
      {"an int gets no id", "  k := n\n", [](const body& b) { EXPECT_EQ(b.id("k"), 0); }},
  };
  for (const row& r : rows) {
    auto b = checked(std::string(prelude) + "func f(xs []int, ys []int, xss [][]int, q *S, n int) {\n" +
                     r.code + "}\n");
    ASSERT_EQ(b->parseErr, "") << r.name;
    EXPECT_EQ(b->errs(), std::vector<std::string>{}) << r.name;
    r.want(*b);
  }
}

TEST(CheckStmtFlow, StorageMovedWithAGuard) {
  // A moved guard's storage goes with it: the old owner holds none.
  auto one = checked("func f(c chan[int]) {\n  e := c\n}\n");
  ASSERT_EQ(one->parseErr, "");
  EXPECT_NE(one->id("e"), 0);
  EXPECT_EQ(one->id("c"), 0);
  // g first takes d's storage and then e's, so the chain c, e, g, h must carry c's id to the end
  // and not d's.
  auto b = checked(
      "func f(c chan[int], d chan[int]) {\n"
      "  e := c\n"
      "  g := d\n"
      "  g = e\n"
      "  h := g\n"
      "}\n");
  ASSERT_EQ(b->parseErr, "");
  EXPECT_EQ(b->errs(), std::vector<std::string>{});
  for (const char* gone : {"c", "d", "e", "g"}) EXPECT_EQ(b->id(gone), 0) << gone;
  // c's storage went to e, then to g, then to h: the first id handed out.
  EXPECT_EQ(b->id("h"), 1);
}

TEST(CheckStmtFlow, FrozenMoveFreezesTheNewOwner) {
  auto b = checked(
      "func f(c chan[int], d chan[int]) {\n"
      "  e := freeze(c)\n"
      "  g := d\n"
      "  g = e\n"
      "}\n");
  ASSERT_EQ(b->parseErr, "");
  // e's value moved on into g, frozen mark and all.
  EXPECT_EQ(b->c->guardAt("e"), guardState::moved);
  EXPECT_EQ(b->c->guardAt("g"), guardState::frozen);
  // The mark is looked up through the storage id that g holds now, not through its name, so this
  // also shows that g no longer stands on d's unfrozen storage.
  EXPECT_TRUE(b->frozenId("g"));
}

// ---- Summaries ----

TEST(CheckStmtFlow, FrozenSummaries) {
  const char* src =
      "struct S {\n  n int\n  xs []int\n}\n"
      "func set(p []int, q []int) {\n  p[0] = 1\n}\n"
      "func copyWrite(p []int, q []int) {\n  r := q\n  r[0] = 1\n}\n"
      "func passOn(p []int, q []int) {\n  set(q, p)\n}\n"
      "func reassign(p []int) {\n  p = []int{1}\n}\n"
      "func readOnly(p []int) int {\n  return p[0]\n}\n"
      "func id(p []int, q []int) []int {\n  return q\n}\n"
      "func mine(p []int) []int {\n  x := freeze(p)\n  return x\n}\n"
      "func (me *S) bump() {\n  me.n = 1\n}\n"
      "func (me *S) viaOther() {\n  me.bump()\n}\n"
      "func (me *S) viaCopy() {\n  t := me\n  t.n = 2\n}\n"
      "func (me S) copyOnly() {\n  t := me\n  t.n = 2\n}\n"
      "func (me *S) items() []int {\n  return me.xs\n}\n";
  struct row {
    const char* fn;
    bool wroteRecv;
    std::vector<bool> wroteParams;
    bool returnsFrozen;
    // Parameter numbers counted from 0, with -1 for the receiver.
    std::vector<int> retFrozenFrom;
  };
  // WroteParams stays empty until a parameter is written and then has one flag for each parameter.
  // passOn calls set(q, p), so set's write to its parameter 0 lands on q, parameter 1. viaCopy
  // writes the receiver through a copied pointer, whereas copyOnly has a receiver by value and its
  // write stays local. Replacing a parameter outright, as reassign does, counts as a write too.
  std::vector<row> rows = {
      {"set", false, {true, false}, false, {}},
      {"copyWrite", false, {false, true}, false, {}},
      {"passOn", false, {false, true}, false, {}},
      {"reassign", false, {true}, false, {}},
      {"readOnly", false, {}, false, {0}},
      {"id", false, {}, false, {1}},
      {"mine", false, {}, true, {0}},
      {"bump", true, {}, false, {}},
      {"viaOther", true, {}, false, {}},
      {"viaCopy", true, {}, false, {}},
      {"copyOnly", false, {}, false, {}},
      {"items", false, {}, false, {-1}},
  };
  auto b = parsed(src);
  ASSERT_EQ(b->parseErr, "");
  for (const row& r : rows) {
    // The summaries are read from the Fn nodes, which all rows share; the fresh record keeps
    // errors and flow state of one row out of the next.
    b->freshRecord();
    b->check(r.fn);
    Fn* fn = b->fn(r.fn);
    EXPECT_EQ(b->errs(), std::vector<std::string>{}) << r.fn;
    EXPECT_EQ(fn->WroteRecv, r.wroteRecv) << r.fn;
    EXPECT_EQ(fn->WroteParams, r.wroteParams) << r.fn;
    EXPECT_EQ(fn->ReturnsFrozen, r.returnsFrozen) << r.fn;
    EXPECT_EQ(fn->RetFrozenFrom, r.retFrozenFrom) << r.fn;
  }
}

TEST(CheckStmtFlow, ComposeWrites) {
  Fn caller, callee, method;
  caller.Params.resize(3);
  Param recv;
  caller.Recv = &recv;
  callee.Params.resize(2);
  method.Recv = &recv;
  method.Params.resize(1);
  struct row {
    const char* name;
    Fn* callee;
    bool wroteRecv;
    std::vector<bool> wrote;
    // Entry i names the caller's slot that feeds the callee's slot i: a parameter number, -1 for
    // the caller's receiver, -3 for none. For a method, entry 0 is its receiver and its parameters
    // start at entry 1.
    std::vector<int> map;
    bool changed;
    bool callerRecv;
    std::vector<bool> callerParams;
  };
  // In the second row the callee writes its parameter 1, the map sends that to 2, and the caller
  // ends with {false, false, true}. In the fifth the method's receiver is written, and entry 0 of
  // {1, 0} sends it to the caller's parameter 1.
  std::vector<row> rows = {
      {"nothing written", &callee, false, {}, {0, 1}, false, false, {}},
      {"a written parameter reaches the caller's",
       &callee,
       false,
       {false, true},
       {0, 2},
       true,
       false,
       {false, false, true}},
      {"to the caller's receiver", &callee, false, {true}, {-1, 0}, true, true, {}},
      {"from no slot of the caller", &callee, false, {true, true}, {-3, -3}, false, false, {}},
      {"a method's receiver comes first", &method, true, {false}, {1, 0}, true, false, {false, true, false}},
      {"a method's parameter follows", &method, false, {true}, {-3, 0}, true, false, {true, false, false}},
  };
  for (const row& r : rows) {
    // One caller serves all rows, so its summary is emptied first; otherwise earlier writes would
    // hide a change.
    caller.WroteRecv = false;
    caller.WroteParams.clear();
    r.callee->WroteRecv = r.wroteRecv;
    r.callee->WroteParams = r.wrote;
    // The result says whether the caller's summary grew. Repeating the step must report no change,
    // or a loop that runs until nothing changes would not end.
    EXPECT_EQ(composeWriteUse(&caller, r.callee, r.map), r.changed) << r.name;
    EXPECT_EQ(caller.WroteRecv, r.callerRecv) << r.name;
    EXPECT_EQ(caller.WroteParams, r.callerParams) << r.name;
    // A second step adds nothing.
    EXPECT_FALSE(composeWriteUse(&caller, r.callee, r.map)) << r.name;
  }
}

// ---- A body checked twice ----

TEST(CheckStmtFlow, SecondCheckAppliesTheSameRules) {
  const char* src =
      "struct S {\n  xs []int\n}\n"
      "func mine(p []int) []int {\n  x := freeze(p)\n  return x\n}\n"
      "func f(p []int, q []int, r []int) {\n"
      "  s := freeze(S)\n"
      "  s.xs = p\n"
      "  n := freeze(int)\n"
      "  n = 1\n"
      "  b := freeze(q)\n"
      "  q[0] = 1\n"
      "  c := mine(p)\n"
      "  c[0] = 2\n"
      "  d := []int{1}\n"
      "  d = freeze(r)\n"
      "  d[0] = 3\n"
      "}\n";
  auto b = parsed(src);
  ASSERT_EQ(b->parseErr, "");
  const std::vector<std::string> want = {"t.kv:10:5: freeze", "t.kv:12:3: freeze", "t.kv:14:4: freeze",
                                         "t.kv:16:4: freeze", "t.kv:19:4: freeze"};
  // The second pass runs on the tree as the first one left it, with a new record, and has to give
  // the same errors.
  for (int pass = 1; pass <= 2; pass++) {
    b->freshRecord();
    b->check("f");
    EXPECT_EQ(b->errs(), want) << "pass " << pass;
    EXPECT_TRUE(b->fn("mine")->ReturnsFrozen) << "pass " << pass;
    // The freeze marks stay in the tree, and the zero values keep their written types.
    const std::vector<Stmt*>& stmts = b->fn("f")->Body;
    // Statement 0 is s := freeze(S), statement 4 is b := freeze(q) and statement 9 is d =
    // freeze(r).
    const Let* s = stmts[0]->as<Let>();
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(is<Freezed>(s->X)) << "pass " << pass;
    EXPECT_TRUE(is<Zero>(s->X->as<Freezed>()->X)) << "pass " << pass;
    const Let* bl = stmts[4]->as<Let>();
    ASSERT_NE(bl, nullptr);
    EXPECT_TRUE(is<Freezed>(bl->X)) << "pass " << pass;
    const Assign* da = stmts[9]->as<Assign>();
    ASSERT_NE(da, nullptr);
    EXPECT_TRUE(is<Freezed>(da->X)) << "pass " << pass;
  }
}

TEST(CheckStmtFlow, SecondCheckOfAZeroValue) {
  // A declaration from a type binds the same local again when its zero value is met.
  auto b = parsed(
      "struct S {\n  n int\n}\n"
      "func f() int {\n"
      "  s := S\n"
      "  n := int\n"
      "  s.n = n\n"
      "  return s.n\n"
      "}\n");
  ASSERT_EQ(b->parseErr, "");
  // The same tree goes through both passes, so the second one meets what the first made of the
  // declarations s := S and n := int.
  for (int pass = 1; pass <= 2; pass++) {
    b->freshRecord();
    b->check("f");
    EXPECT_EQ(b->errs(), std::vector<std::string>{}) << "pass " << pass;
    EXPECT_EQ(b->c->vars->count("s"), 1u);
    EXPECT_EQ(b->c->vars->at("s").String(), "S");
    EXPECT_EQ(b->c->vars->at("n").String(), "int");
  }
}

}  // namespace
}  // namespace kiv::kv

namespace kiv::kv {
namespace {

// A write that a recursive callee makes after the call is known only once the callee's check
// has finished: the package fixed point composes it through the recorded calls and checks again.
TEST(CheckStmtFlow, WritesComposeInTheFixedPoint) {
  // f calls g before it writes p, and g does nothing but call f. The write therefore reaches g's
  // parameter just through the cycle, and main, which hands g a frozen value, depends on it.
  const char* src =
      "func f(p []int) {\n"
      "  g(p)\n"
      "  p[0] = 1\n"
      "}\n"
      "func g(p []int) {\n"
      "  f(p)\n"
      "}\n"
      "func main() {\n"
      "  xs := []int{1}\n"
      "  z := freeze(xs)\n"
      "  g(z)\n"
      "}\n";
  // Has to outlive f, g and r.File, which are used up to the end of the test.
  Pool pool;
  ParseResult r = Parse("t.kv", src, pool);
  ASSERT_TRUE(r.ok());
  Fn* f = nullptr;
  Fn* g = nullptr;
  for (Fn* d : r.File->Decls) {
    if (d->Name == "f") f = d;
    if (d->Name == "g") g = d;
  }
  ASSERT_TRUE(f && g);
  // The call g makes, as the sink rules record it: f's parameter 0 comes from g's parameter 0.
  g->SinkUses.push_back(SinkUse{f, {0}});
  // The hook is shared state outside this test. It is set after the last ASSERT, so no early
  // return can leave it in place, and it is cleared right after Check.
  testHooks().compose = [](Fn* fn, Fn* callee, const std::vector<int>& map) {
    return composeWriteUse(fn, callee, map);
  };
  Errors errs;
  msg::With("en", [&] { errs = Check({r.File}); });
  testHooks().compose = nullptr;
  std::vector<std::string> texts;
  for (const Error& e : errs) texts.push_back(e.text());
  EXPECT_EQ(texts, (std::vector<std::string>{"t.kv:11:3: freeze"}));
  // g has no write of its own; the flag comes from f's parameter 0 through the map {0}.
  EXPECT_EQ(g->WroteParams, std::vector<bool>{true});
}

}  // namespace
}  // namespace kiv::kv
