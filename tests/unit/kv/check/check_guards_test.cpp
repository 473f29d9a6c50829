// Guard states and moves seen from inside the checker record: the pointer chase, stamps,
// re-filled slots, the path splits, what forgetting a local erases, the Move flags, deferred
// uses and the nil pointer tests of zero values.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "check_util.h"
#include "kv/check/checker.h"
#include "kv/syntax/parse.h"
#include "msg/msg.h"

namespace kiv::kv {
namespace {

using pkg = testing::Record;

// Seeds checker records by hand, or checks a small parsed package, then calls the guard helpers
// one by one and compares both their answers and the maps they leave. bindTo fills ptrBinds
// directly, so the chase tests can follow paths without checking any source. Tests that need types
// or syntax nodes go through pkg, and there the parse must succeed before fn or check is used.
// Guard states, stamps, bindings and deferred uses are keyed by path text, such as x.f for a
// field, x[] for an element and p* for what p points at.
void bindTo(checker& c, const std::string& from, const std::string& to, bool borrow = false) {
  ptrBind b;
  b.root = headOf(to);
  b.slot = to;
  b.chanBorrow = borrow;
  (*c.ptrBinds)[from] = b;
}

TEST(CheckGuards, Chase) {
  struct row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> binds;
    const char* path;
    const char* chased;
    const char* alias;
  };
  // Eight rewrites are an even number, so the cycle of p and q comes back to p, and the chain from
  // b0 stops at b8 although b8 is bound to b9. Under a field chaseAlias lands one binding further,
  // at q.f and b9.f.
  std::vector<row> rows = {
      {"a cycle stops after eight rewrites", {{"p", "q"}, {"q", "p"}}, "p", "p", "p"},
      {"a cycle under a field", {{"p", "q"}, {"q", "p"}}, "p.f", "p.f", "q.f"},
      {"a chain of nine",
       {{"b0", "b1"},
        {"b1", "b2"},
        {"b2", "b3"},
        {"b3", "b4"},
        {"b4", "b5"},
        {"b5", "b6"},
        {"b6", "b7"},
        {"b7", "b8"},
        {"b8", "b9"}},
       "b0.f",
       "b8.f",
       "b9.f"},
      {"a binding to itself", {{"p", "p"}}, "p.f", "p.f", "p.f"},
      {"an element bound to a local", {{"a[]", "x"}}, "a[].b", "x.b", "x.b"},
      {"a.b[] never tries a.b", {{"a.b", "y"}}, "a.b[]", "a.b[]", "a.b[]"},
      {"a.b[] tries a", {{"a", "z"}}, "a.b[]", "z.b[]", "z.b[]"},
      {"a pointer's own binding is skipped by the alias chase", {{"p", "s.f"}}, "p", "s.f", "p"},
  };
  for (const row& r : rows) {
    // Each row gets its own checker, as a binding left over from the row before would be followed
    // too.
    checker c;
    for (const auto& [from, to] : r.binds) bindTo(c, from, to);
    EXPECT_EQ(c.chase(r.path), r.chased) << r.name;
    EXPECT_EQ(c.chaseAlias(r.path), r.alias) << r.name;
  }
}

TEST(CheckGuards, ChanBorrowNeverRewrites) {
  pkg p("func f(c *chan[int]) {\n  d := *c\n}\n");
  ASSERT_EQ(p.parseErr, "");
  bindTo(p.c, "c", "x", true);
  EXPECT_EQ(p.c.chase("c"), "c");
  // Only d is asserted: the first statement must be a let, or the inner cast is dereferenced as
  // null.
  Deref* d = as<Deref>(as<Let>(p.fn("f")->Body[0])->X);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(p.c.guardPath(d), "c");
  // The same key is assigned over, so the borrowed binding is gone and the deref now follows the
  // plain one to x.
  bindTo(p.c, "c", "x");
  EXPECT_EQ(p.c.guardPath(d), "x");
}

TEST(CheckGuards, StampsAndReopen) {
  checker c;
  c.setGuard("x.f", guardState::moved);
  EXPECT_EQ(c.guardAt("x.f"), guardState::moved);
  // Re-pointing x makes x.f name other storage: the old state no longer counts.
  (*c.reseats)["x"] = 1;
  EXPECT_EQ(c.guardAt("x.f"), guardState::live);
  // Setting the state again under the new reseat count must renew the stamp too; with the old
  // stamp the next reading would still be live.
  c.setGuard("x.f", guardState::moved);
  EXPECT_EQ(c.guardAt("x.f"), guardState::moved);

  struct row {
    guardState before;
    bool frozenStorage;
    guardState after;
  };
  // A re-filled slot goes back to live from moved, empty and maybeMoved. A frozen slot stays
  // frozen, and a maybeMoved one keeps its state when its storage is frozen.
  std::vector<row> rows = {
      {guardState::moved, false, guardState::live},
      {guardState::empty, false, guardState::live},
      {guardState::maybeMoved, false, guardState::live},
      {guardState::maybeMoved, true, guardState::maybeMoved},
      {guardState::frozen, false, guardState::frozen},
  };
  for (const row& r : rows) {
    checker k;
    k.setGuard("s.g", r.before);
    // frozenStorage is keyed by the storage number and not by the path: s maps to 1, and 1 is
    // marked frozen, which is how s.g comes to count as frozen.
    if (r.frozenStorage) {
      (*k.storage)["s"] = 1;
      (*k.frozenStorage)[1] = true;
    }
    k.reopenSlot("s.g");
    EXPECT_EQ(k.guardAt("s.g"), r.after) << static_cast<int>(r.before);
  }
}

TEST(CheckGuards, Splits) {
  struct row {
    const char* path;
    const char* slotHead;
    const char* slotRest;
    const char* head;
    const char* rest;
  };
  // splitSlot leaves the brackets on the head and splitHead leaves them on the rest: x[].f is x[]
  // and f for the one, x and [].f for the other. A path that starts with brackets has no name to
  // cut off and stays whole.
  std::vector<row> rows = {
      {"x", "x", "", "x", ""},           {"x[].f", "x[]", "f", "x", "[].f"},
      {"x.f[]", "x", "f[]", "x", "f[]"}, {"x.f.g", "x", "f.g", "x", "f.g"},
      {"[]", "[]", "", "[]", ""},
  };
  for (const row& r : rows) {
    auto [sh, sr] = splitSlot(r.path);
    EXPECT_EQ(sh, r.slotHead) << r.path;
    EXPECT_EQ(sr, r.slotRest) << r.path;
    auto [h, rest] = splitHead(r.path);
    EXPECT_EQ(h, r.head) << r.path;
    EXPECT_EQ(rest, r.rest) << r.path;
    // joinSlot undoes splitHead, so it must add a dot before a field but none before a bracket: x
    // with f[] gives x.f[], x with [].f gives x[].f.
    EXPECT_EQ(joinSlot(h, rest), r.path) << r.path;
  }
  EXPECT_EQ(joinSlot("x", ""), "x");
}

TEST(CheckGuards, PathCrossesPtr) {
  pkg p(
      "struct In {\n  p *int\n  n int\n}\n"
      "struct S {\n  inner In\n  q *In\n  xs []In\n}\n"
      "func f(s S, r *S) {\n}\n");
  ASSERT_EQ(p.parseErr, "");
  // The body is empty, but the check must run first: it is what makes the parameters s and r known
  // to p.c.
  p.check("f");
  struct row {
    const char* head;
    const char* rest;
    bool crosses;
  };
  // A path crosses when the head is a pointer, as r is, or when a field on the way or at the end
  // is one, as q and inner.p are. The element step in xs[].p gives false although p is a pointer,
  // and so does a head that was never declared.
  std::vector<row> rows = {
      {"s", "inner.p", true}, {"s", "inner", false}, {"s", "inner.n", false},
      {"s", "q", true},       {"s", "q.n", true},    {"s", "xs[].p", false},
      {"s", "", false},       {"r", "inner", true},  {"nobody", "f", false},
  };
  for (const row& r : rows)
    EXPECT_EQ(p.c.pathCrossesPtr(r.head, r.rest), r.crosses) << r.head << " " << r.rest;
  EXPECT_TRUE(p.c.paramSlot("r"));
  EXPECT_FALSE(p.c.paramSlot("s"));
  // r is the second parameter, so its slot counted from zero is 1. s is passed by value and gives
  // no owned slot.
  EXPECT_EQ(p.c.carrierSlot("r", ""), 1);
  EXPECT_EQ(p.c.ownedSlot("s", ""), std::nullopt);
}

TEST(CheckGuards, ForgetLocalErasesEachMap) {
  checker c;
  // A key belongs to g when the name is followed by nothing, a dot, a bracket or a star. gx shares
  // only the letters and f.g has g as a field, so matching on the bare prefix would erase too
  // much.
  std::vector<std::string> gone = {"g", "g.f", "g[]", "g*", "g.f*"};
  std::vector<std::string> kept = {"gx", "gx.f", "h", "f.g"};
  // Counts the lives handed out: five forgotten keys and four kept ones make nine, so asking for g
  // again must give 10. A forgotten number is not used again.
  int life = 0;
  for (const std::vector<std::string>* keys : {&gone, &kept})
    for (const std::string& k : *keys) {
      (*c.storage)[k] = 1;
      (*c.guardStates)[k] = guardState::moved;
      (*c.guardStamps)[k] = 1;
      (*c.reseats)[k] = 1;
      (*c.zeroed)[k] = true;
      c.placeLife(k);
      life++;
    }
  c.forgetLocal("g");
  for (const std::string& k : gone) {
    EXPECT_FALSE(c.storage->count(k)) << k;
    EXPECT_FALSE(c.guardStates->count(k)) << k;
    EXPECT_FALSE(c.guardStamps->count(k)) << k;
    EXPECT_FALSE(c.reseats->count(k)) << k;
    EXPECT_FALSE(c.zeroed->count(k)) << k;
    EXPECT_FALSE(c.pathLife->count(k)) << k;
  }
  for (const std::string& k : kept) {
    EXPECT_TRUE(c.storage->count(k)) << k;
    EXPECT_TRUE(c.guardStates->count(k)) << k;
    EXPECT_TRUE(c.guardStamps->count(k)) << k;
    EXPECT_TRUE(c.reseats->count(k)) << k;
    EXPECT_TRUE(c.zeroed->count(k)) << k;
    EXPECT_TRUE(c.pathLife->count(k)) << k;
  }
  // lifePath goes from a life back to its path, so the erased paths must leave it as well, down to
  // the four kept ones.
  EXPECT_EQ(c.lifePath->size(), kept.size());
  // A new owner of the name gets a new life.
  EXPECT_EQ(c.placeLife("g"), life + 1);
}

TEST(CheckGuards, MoveFlagsByNodeKind) {
  pkg p(
      "struct G garde {\n  n int\n}\n"
      "struct O garde {\n  in G\n}\n"
      "func sink(g G) int {\n  return g.n\n}\n"
      "func mk() G {\n  g := G\n  return g\n}\n"
      "func f(p *G) {\n"
      "  g := G\n"
      "  h := g\n"
      "  o := O\n"
      "  i := o.in\n"
      "  k := *p\n"
      "  m := mk()\n"
      "  n := sink(freeze(m))\n"
      "}\n");
  ASSERT_EQ(p.parseErr, "");
  p.check("f");
  EXPECT_EQ(p.errs(), std::vector<std::string>{});
  const std::vector<Stmt*>& b = p.fn("f")->Body;
  // The index counts statements in the body of f, from g at 0 to n at 6, so a line added to that
  // source shifts the lookups below.
  auto value = [&](size_t i) { return as<Let>(b[i])->X; };
  EXPECT_TRUE(as<Name>(value(1))->Move);
  EXPECT_TRUE(as<Select>(value(3))->Move);
  // Only the node for the whole moved place carries the flag. The name o inside o.in stays
  // unmarked, which agrees with o being live below while o.in is moved.
  EXPECT_FALSE(as<Name>(as<Select>(value(3))->X)->Move);
  EXPECT_TRUE(as<Deref>(value(4))->Move);
  Freezed* fz = as<Freezed>(as<Call>(value(6))->Args[0]);
  ASSERT_NE(fz, nullptr);
  // freeze is looked through: the flag sits on the name m inside it, and m ends up moved.
  EXPECT_TRUE(as<Name>(fz->X)->Move);
  EXPECT_EQ(p.c.guardAt("g"), guardState::moved);
  EXPECT_EQ(p.c.guardAt("o.in"), guardState::moved);
  EXPECT_EQ(p.c.guardAt("o"), guardState::live);
  EXPECT_EQ(p.c.guardAt("p*"), guardState::moved);
  EXPECT_EQ(p.c.guardAt("m"), guardState::moved);
  // A call result is no place: nothing is marked.
  EXPECT_FALSE(p.c.guardPlace(value(5)));
}

TEST(CheckGuards, DeferredUses) {
  checker c;
  (*c.defers)["x.f"] = 1;
  // The deferred use of x.f answers for its owner x, with the depth 1 stored for it. xy merely
  // begins with the same letter and finds nothing.
  EXPECT_EQ(c.deferMatch("x"), 1);
  EXPECT_EQ(c.deferMatch("xy"), std::nullopt);
  // Into a callee: the new owner is gone before the deferred call runs.
  EXPECT_TRUE(c.deferDies("x"));
  // The destination's depth is compared with the 1 of the deferred use: an owner at depth 2 is
  // gone before the deferred call runs, one at depth 1 is not.
  bool deeper = false, same = true;
  c.withDest("y", 2, [&] { deeper = c.deferDies("x"); });
  c.withDest("y", 1, [&] { same = c.deferDies("x"); });
  EXPECT_TRUE(deeper);
  EXPECT_FALSE(same);
  // withDest must put the destination back when its body returns, or later moves would be judged
  // against y.
  EXPECT_FALSE(c.hasDest);
  // With no destination name there is nothing to transfer to, so the entry stays under x.
  c.transferDefer("x", "");
  EXPECT_TRUE(c.defers->count("x.f"));
  (*c.defers)["y.f"] = 0;
  c.transferDefer("x", "y");
  EXPECT_FALSE(c.defers->count("x.f"));
  ASSERT_TRUE(c.defers->count("y.f"));
  // y.f already had depth 0, and the 1 arriving from x.f must not replace it.
  EXPECT_EQ(c.defers->at("y.f"), 0);
  EXPECT_TRUE(c.pinned("y"));
  EXPECT_FALSE(c.pinned("x"));
}

TEST(CheckGuards, NilPointerFieldsOfZeroValues) {
  pkg p(
      "struct In {\n  c chan[int]\n}\n"
      "struct S {\n  p *In\n  q *chan[int]\n  in In\n}\n"
      "func f(a S) {\n  s := S\n  n := 1\n}\n");
  ASSERT_EQ(p.parseErr, "");
  p.check("f");
  EXPECT_EQ(p.errs(), std::vector<std::string>{});
  checker& c = p.c;
  EXPECT_EQ(c.guardAt("s.in.c"), guardState::empty);
  struct row {
    const char* path;
    bool hop;
    bool nilSrc;
  };
  // A hop needs a step through a nil pointer: s.p.c goes through p, while s.p and s.q only name
  // the pointer and count as nil sources. s.in.c is reached by value, the parameter a is no zero
  // value, and n has no fields.
  std::vector<row> rows = {
      {"s.p.c", true, true}, {"s.p", false, true},    {"s.q", false, true},  {"s.in.c", false, false},
      {"s", false, false},   {"a.p.c", false, false}, {"n.x", false, false},
  };
  for (const row& r : rows) {
    EXPECT_EQ(c.nilPtrHop(r.path), r.hop) << r.path;
    EXPECT_EQ(c.nilFieldSrc(r.path), r.nilSrc) << r.path;
  }
  // The pointer field itself as a channel operand: a send through it would go through nil.
  Name* s = p.pool.make<Name>();
  s->Name = "s";
  Select* q = p.pool.make<Select>();
  q->X = s;
  q->Name = "q";
  EXPECT_TRUE(c.vacantChan(q));
  // Once re-pointed the field may point anywhere.
  (*c.reseats)["s.p"] = 1;
  (*c.reseats)["s.q"] = 1;
  EXPECT_FALSE(c.nilPtrHop("s.p.c"));
  EXPECT_FALSE(c.nilFieldSrc("s.q"));
  EXPECT_FALSE(c.vacantChan(q));
}

TEST(CheckGuards, AddrBase) {
  Pool pool;
  auto name = [&](const char* n) {
    Name* x = pool.make<Name>();
    x->Name = n;
    return x;
  };
  auto sel = [&](Expr* x, const char* f) {
    Select* s = pool.make<Select>();
    s->X = x;
    s->Name = f;
    return s;
  };
  auto deref = [&](Expr* x) {
    Deref* d = pool.make<Deref>();
    d->X = x;
    return d;
  };
  Name* a = name("a");
  Addr* addr = pool.make<Addr>();
  addr->X = sel(a, "b");
  Call* call = pool.make<Call>();
  call->Name = "f";

  // The walk goes from the outermost field inwards, yet the names come out in source order: base a
  // and b.c.
  std::optional<addrChain> r = addrBase(sel(sel(a, "b"), "c"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->base, a);
  EXPECT_EQ(r->fields, "b.c");
  r = addrBase(addr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->fields, "b");
  // The deref between the two fields is stepped over without a mark in the path, and the base may
  // be a call as well as a name.
  r = addrBase(sel(deref(sel(call, "p")), "n"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->base, call);
  EXPECT_EQ(r->fields, "p.n");
  // Without a field there is no chain, whether the name is bare or behind a deref.
  EXPECT_FALSE(addrBase(a));
  EXPECT_FALSE(addrBase(deref(a)));
}

TEST(CheckGuards, TempGuardLife) {
  checker c;
  // Starting from 4 shows that the number is the next in lifeSeq, and that the made-up path is
  // built from that number.
  c.lifeSeq = 4;
  int id = c.tempGuardLife();
  EXPECT_EQ(id, 5);
  EXPECT_EQ(c.lifePath->at(5), "~5");
  EXPECT_EQ(c.lifeDepth.at(5), 0);
}

}  // namespace
}  // namespace kiv::kv
