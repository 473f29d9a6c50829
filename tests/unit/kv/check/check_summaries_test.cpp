// Return summaries of small functions checked alone, and what call results designate.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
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

// A callee's sinks seen through one call: receiver slots shift by one, the caller's receiver
// (-1 in a map) becomes a -2 source, memory of no parameter and -3 slots compose nothing.
TEST(CheckSummaries, ComposeSinkUse) {
  Param r;
  r.Name = "me";
  struct row {
    const char* what;
    bool recv;
    std::vector<Sink> sinks;
    std::vector<int> map;
    bool added;
    std::vector<std::pair<int, int>> want;
  };
  std::vector<row> rows = {
      {"plain", false, {{0, 1}}, {2, 0}, true, {{2, 0}}},
      {"receiver shifts", true, {{-1, 0}}, {1, 3}, true, {{1, 3}}},
      {"receiver source", true, {{0, -2}}, {-1, 0}, true, {{0, -2}}},
      {"caller receiver", false, {{0, 1}}, {-1, -1}, true, {{-1, -2}}},
      {"no parameter's memory", false, {{0, -1}}, {0, 1}, false, {}},
      {"no slot", false, {{0, 1}}, {0, -3}, false, {}},
      {"outside the map", false, {{0, 4}}, {0, 1}, false, {}},
      {"already there", false, {{0, 1}, {0, 1}}, {0, 1}, true, {{0, 1}}},
  };
  for (const row& x : rows) {
    Fn caller, callee;
    if (x.recv) callee.Recv = &r;
    callee.Sinks = x.sinks;
    EXPECT_EQ(composeSinkUse(&caller, &callee, x.map), x.added) << x.what;
    std::vector<std::pair<int, int>> got;
    for (const Sink& k : caller.Sinks) got.push_back({k.Ptr, k.From});
    EXPECT_EQ(got, x.want) << x.what;
    EXPECT_FALSE(composeSinkUse(&caller, &callee, x.map)) << x.what << ": a second time adds nothing";
  }
}

// The parameter a structure carries, found on the root or on the nearest parent slot.
TEST(CheckSummaries, FlowOfParentSlots) {
  pkg p(std::string(types) + "func f(a H, b H) {\n  x := H\n  y := H\n}\n");
  ASSERT_EQ(p.parseErr, "");
  checker& c = p.c;
  c.resetFlow();
  c.prepare(p.fn("f"));
  for (const char* n : {"x", "y"}) (*c.vars)[n] = c.vars->at("a");
  (*c.flowParam)["x.p"] = 1;
  (*c.flowParam)["y"] = 0;
  auto path = [&](const std::string& root, std::vector<std::string> fields) {
    Name* n = c.pool->make<Name>();
    n->Name = root;
    Expr* e = n;
    for (const std::string& f : fields) {
      Select* s = c.pool->make<Select>();
      s->X = e;
      s->Name = f;
      e = s;
    }
    return e;
  };
  struct row {
    const char* what;
    Expr* e;
    int want;  // -1 for none
  };
  std::vector<row> rows = {
      {"parameter root", path("b", {"p"}), 1},   {"root entry", path("y", {"p", "n"}), 0},
      {"parent slot", path("x", {"p", "n"}), 1}, {"the slot itself", path("x", {"p"}), 1},
      {"no entry", path("x", {"xs"}), -1},
  };
  for (const row& x : rows) EXPECT_EQ(c.flowOf(x.e).value_or(-1), x.want) << x.what;
}

// Bind states after small bodies: two pointers to one variable, a copy keeping the id, and a
// bind through a parameter.
TEST(CheckSummaries, BindStates) {
  const char* src =
      "func two() int {\n  x := P\n  p := *P\n  q := *P\n  p = x\n  q = x\n  return x.n\n}\n"
      "func copy() int {\n  x := P\n  p := *P\n  p = x\n  q := p\n  q.n = 1\n  return x.n\n}\n"
      "func param(a *P) int {\n  p := *P\n  p = a\n  return p.n\n}\n";
  struct row {
    const char* fn;
    std::vector<std::string> keys;  // binds whose state is read at the end of the body
    bool sameId, wrote;
    const char* root;
  };
  std::vector<row> rows = {
      {"two", {"p", "q"}, false, false, "x"},
      {"copy", {"p", "q"}, true, true, "x"},
      {"param", {"p"}, true, false, "a"},
  };
  for (const row& x : rows) {
    pkg p(std::string(types) + src);
    ASSERT_EQ(p.parseErr, "");
    std::map<std::string, ptrBind> seen;
    Fn* f = p.fn(x.fn);
    checker& c = p.c;
    msg::With("en", [&] {
      c.resetFlow();
      c.prepare(f);
      for (Stmt* st : f->Body) c.stmt(st);
    });
    for (const std::string& k : x.keys)
      if (auto it = c.ptrBinds->find(k); it != c.ptrBinds->end()) seen[k] = it->second;
    EXPECT_EQ(p.errs(), std::vector<std::string>{}) << x.fn;
    ASSERT_EQ(seen.size(), x.keys.size()) << x.fn;
    const ptrBind& first = seen[x.keys[0]];
    for (const std::string& k : x.keys) {
      EXPECT_EQ(seen[k].root, x.root) << x.fn << " " << k;
      EXPECT_EQ(seen[k].wrote, x.wrote) << x.fn << " " << k;
      EXPECT_EQ(seen[k].id == first.id, x.sameId || k == x.keys[0]) << x.fn << " " << k;
    }
  }
}

// Counts the members of an aggregate: the longest brace list of convertible values it takes.
struct anyField {
  template <class T>
  operator T() const;
};
template <class T, class... A>
constexpr size_t fieldCount() {
  if constexpr (requires { T{A{}..., anyField{}}; })
    return fieldCount<T, A..., anyField>();
  else
    return sizeof...(A);
}

// The per-function state holds exactly the fields an out-of-turn check saves, in their groups,
// plus the checker's own few: a field named here and missing fails to compile, a field added
// to the state and not named here fails the count.
TEST(CheckSummaries, PerFunctionFieldParity) {
  std::vector<std::string> names;
  auto field = [&](const char* n, auto fnState::*) { names.push_back(n); };
  // scope, arenas
  field("vars", &fnState::vars);
  field("declDepth", &fnState::declDepth);
  field("locals", &fnState::locals);
  field("places", &fnState::places);
  field("arenas", &fnState::arenas);
  // guards and binds
  field("guardStates", &fnState::guardStates);
  field("pathLife", &fnState::pathLife);
  field("lifePath", &fnState::lifePath);
  field("preLoop", &fnState::preLoop);
  field("ptrBinds", &fnState::ptrBinds);
  field("flowParam", &fnState::flowParam);
  // blocks
  field("blockDepth", &fnState::blockDepth);
  field("groupDepths", &fnState::groupDepths);
  field("pins", &fnState::pins);
  field("defers", &fnState::defers);
  field("sending", &fnState::sending);
  // channel flow
  field("incoming", &fnState::incoming);
  field("incomingFrom", &fnState::incomingFrom);
  field("ptrSrcs", &fnState::ptrSrcs);
  field("replaced", &fnState::replaced);
  field("yields", &fnState::yields);
  field("origins", &fnState::origins);
  field("ifaceHolds", &fnState::ifaceHolds);
  field("chanOps", &fnState::chanOps);
  field("reseats", &fnState::reseats);
  field("guardStamps", &fnState::guardStamps);
  field("chanAlts", &fnState::chanAlts);
  field("published", &fnState::published);
  field("altFields", &fnState::altFields);
  field("aliases", &fnState::aliases);
  field("zeroed", &fnState::zeroed);
  // freeze and write records
  field("storage", &fnState::storage);
  field("storageSeq", &fnState::storageSeq);
  field("frozenStorage", &fnState::frozenStorage);
  field("wroteRecv", &fnState::wroteRecv);
  field("wroteParams", &fnState::wroteParams);
  field("returnsFrozen", &fnState::returnsFrozen);
  field("retFrozenFrom", &fnState::retFrozenFrom);
  // value copies, threads and ports, move destination, current function
  field("valueParam", &fnState::valueParam);
  field("valuePath", &fnState::valuePath);
  field("inThread", &fnState::inThread);
  field("owners", &fnState::owners);
  field("portKeep", &fnState::portKeep);
  field("inTarget", &fnState::inTarget);
  field("hasDest", &fnState::hasDest);
  field("destDepth", &fnState::destDepth);
  field("destName", &fnState::destName);
  field("curFn", &fnState::curFn);
  EXPECT_EQ(names.size(), 48u);
  // The checker's own: maybe-binds of joined branches, collections holding frame pointers, the
  // slots moved on the ways out seen so far.
  field("mayBinds", &fnState::mayBinds);
  field("frameElems", &fnState::frameElems);
  field("exits", &fnState::exits);
  EXPECT_EQ(names.size(), fieldCount<fnState>());
  // The file path is saved beside the state.
  EXPECT_EQ(fieldCount<flowSnap>(), 2u);
}

}  // namespace
}  // namespace kiv::kv
