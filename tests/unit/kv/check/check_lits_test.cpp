// Literal locals, value results and value copies, nil pointees and re-points seen from inside
// the checker record.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "check_util.h"
#include "kv/check/checker.h"
#include "kv/check/path.h"

namespace kiv::kv {
namespace {

using pkg = testing::Record;

// Source text put in front of a test's own functions before parsing. In P a channel lies two steps
// down, through the pointer b and then B's field c, which is why paths such as "y.b.c" and
// "xs[].b.c" turn up below. S points at a channel instead of holding one, and W holds both a slice
// of *S and an S by value.
const char* structs =
    "struct S {\n  q *chan[int]\n  n int\n}\n"
    "struct B {\n  c chan[int]\n}\n"
    "struct P {\n  b *B\n}\n"
    "struct W {\n  items []*S\n  s S\n}\n";

// Gives "" for a key without a binding as well as for a binding with an empty slot, so an expected
// "" does not tell the two apart.
std::string slotOf(const pkg& p, const std::string& key) {
  auto it = p.c.ptrBinds->find(key);
  return it == p.c.ptrBinds->end() ? "" : it->second.slot;
}

// A key that is absent reads as an empty list, and looking it up this way adds no entry to the
// map.
std::vector<std::string> aliasesOf(const pkg& p, const std::string& key) {
  auto it = p.c.aliases->find(key);
  return it == p.c.aliases->end() ? std::vector<std::string>{} : it->second;
}

// Numbering runs on across functions checked with one record: f names two pointer lists and g a
// third. The list []*S{a} in g gets its own name although f holds the same text, because names
// belong to nodes.
TEST(CheckLits, NamesGrowThroughTheRecord) {
  pkg p(std::string(structs) +
        "func n(xs []*S) int {\n  return 0\n}\n"
        "func m(xs []int) int {\n  return 0\n}\n"
        "func f(a *S, b *S) int {\n  return n([]*S{a, b}) + n([]*S{a}) + m([]int{1})\n}\n"
        "func g(a *S) int {\n  return n([]*S{a})\n}\n");
  ASSERT_EQ(p.parseErr, "");
  p.check("f");
  p.check("g");
  EXPECT_TRUE(p.errs().empty());
  std::vector<std::string> names;
  for (const auto& [lit, name] : p.c.litNames) names.push_back(name);
  // The map is keyed by node, so its order need not follow the names; sorting makes the comparison
  // independent of it.
  std::sort(names.begin(), names.end());
  // The list of integers is never named.
  EXPECT_EQ(names, (std::vector<std::string>{"~lit1", "~lit2", "~lit3"}));
  EXPECT_EQ(p.c.litSeq, 3);
  // The same node asked again keeps its name and takes no new number.
  auto first = p.c.litNames.begin();
  EXPECT_EQ(p.c.guardPath(const_cast<Expr*>(first->first)), first->second);
  EXPECT_EQ(p.c.litSeq, 3);
}

// The element slot "xs[]" is bound to the first element, while its alias list holds each distinct
// local once: {a, b} lists both, {a, a} lists a alone.
TEST(CheckLits, ElementsBindAndList) {
  struct row {
    const char* body;
    const char* slot;
    std::vector<std::string> list;
  };
  std::vector<row> rows = {
      {"  xs := []*S{a, b}\n", "a", {"a", "b"}},
      {"  xs := []*S{a, a}\n", "a", {"a"}},
      // A pointer element bound to a local stands for that local.
      {"  r := a\n  xs := []*S{r, b}\n", "a", {"a", "b"}},
  };
  for (const row& r : rows) {
    pkg p(std::string(structs) + "func f(a *S, b *S) int {\n" + r.body + "  return 0\n}\n");
    ASSERT_EQ(p.parseErr, "");
    p.prepare("f");
    msg::With("en", [&] {
      for (Stmt* s : p.fn("f")->Body) p.c.stmt(s);
    });
    if (std::string(r.body).find("r := a") != std::string::npos) {
      // The binding of r := a is made by hand here, then the literal is bound again.
      ptrBind b;
      b.root = "a";
      b.slot = "a";
      (*p.c.ptrBinds)["r"] = b;
      // Only the row with r := a comes here, so statement 1 is its xs literal. The body has
      // already run by now, hence the second binding with r standing for a.
      Let* l = as<Let>(p.fn("f")->Body[1]);
      ASSERT_NE(l, nullptr);
      p.c.bindLitElems("xs", l->X);
    }
    EXPECT_EQ(slotOf(p, "xs[]"), r.slot) << r.body;
    EXPECT_EQ(aliasesOf(p, "xs[]"), r.list) << r.body;
  }
}

// A single candidate is bound whatever its state. With two, the slot stays unset unless one of
// them has a moved channel: marking "y.b.c" binds "l[]" to y, marking "x.b.c" binds it to x.
TEST(CheckLits, PointerLitChoosesTheSpentCandidate) {
  struct row {
    const char* name;
    std::vector<std::string> elems;
    const char* spent;  // a channel slot set moved before the binding, "" for none
    const char* slot;
  };
  std::vector<row> rows = {
      {"one candidate", {"x"}, "", "x"},
      {"two, none spent", {"x", "y"}, "", ""},
      {"two, the second spent", {"x", "y"}, "y.b.c", "y"},
      {"two, the first spent", {"x", "y"}, "x.b.c", "x"},
  };
  for (const row& r : rows) {
    pkg p(std::string(structs) + "func f(x *P, y *P) {\n}\n");
    ASSERT_EQ(p.parseErr, "");
    p.prepare("f");
    std::vector<Expr*> elems;
    // The body of f is empty, so the element names are built by hand in the record's pool instead
    // of being parsed.
    for (const std::string& e : r.elems) {
      Name* n = p.pool.make<Name>();
      n->Name = e;
      elems.push_back(n);
    }
    // The first character of "" is the terminator, so the rows without a spent slot mark nothing.
    // The mark must precede the binding, which chooses by the states it finds.
    if (*r.spent) p.c.setGuard(r.spent, guardState::moved);
    typ t;
    t.name = "P";
    t.ptr = true;
    p.c.bindPointerLit("l[]", elems, t);
    EXPECT_EQ(slotOf(p, "l[]"), r.slot) << r.name;
  }
}

// The callee's return path is joined to the caller's argument: "[].c" follows xs directly, "c"
// needs a dot, and "" leaves xs itself.
TEST(CheckLits, ValueCopyRoot) {
  struct row {
    const char* retPath;
    const char* want;
  };
  std::vector<row> rows = {{"[].c", "xs[].c"}, {"c", "xs.c"}, {"", "xs"}};
  for (const row& r : rows) {
    pkg p(std::string(structs) +
          "func first(v []*S) S {\n  return *v[0]\n}\n"
          "func f(xs []*S) S {\n  return first(xs)\n}\n");
    ASSERT_EQ(p.parseErr, "");
    Fn* first = p.fn("first");
    // The summary of first is written by hand and need not match its body, so one source serves
    // all the rows. Parameter 0 selects the argument xs.
    first->RetParam = 0;
    first->RetPath = r.retPath;
    p.prepare("f");
    Return* ret = as<Return>(p.fn("f")->Body[0]);
    ASSERT_NE(ret, nullptr);
    EXPECT_EQ(p.c.valueCopyRootDepth(ret->X, 0), std::optional<std::string>(r.want)) << r.retPath;
  }
}

// Copies are followed through earlier copies, so the order of the calls matters: x comes from
// p.items, y takes over x's origin, and z, taken from y[], ends as "items[]" of parameter 0.
TEST(CheckLits, ValueCopies) {
  pkg p(std::string(structs) + "func f(p W, i int) {\n}\n");
  ASSERT_EQ(p.parseErr, "");
  p.prepare("f");
  typ items;
  items.elem = std::make_shared<typ>([] {
    typ e;
    e.name = "S";
    e.ptr = true;
    return e;
  }());
  (*p.c.vars)["loc"] = items;
  p.c.noteValueFrom("x", "p.items", items);
  p.c.noteValueFrom("y", "x", items);
  p.c.noteValueFrom("z", "y[]", *items.elem);
  p.c.noteValueFrom("e", "loc[]", *items.elem);
  // A copy into a field is not recorded.
  p.c.noteValueFrom("s.f", "p", typ{});
  // These refer to the record's own maps, so the checks after the last call see its effect without
  // fetching them again.
  const auto& vp = *p.c.valueParam;
  const auto& vq = *p.c.valuePath;
  for (const char* n : {"x", "y", "z"}) {
    ASSERT_TRUE(vp.count(n)) << n;
    EXPECT_EQ(vp.at(n), 0) << n;
  }
  EXPECT_EQ(vq.at("x"), "items");
  EXPECT_EQ(vq.at("y"), "items");
  EXPECT_EQ(vq.at("z"), "items[]");
  EXPECT_FALSE(vp.count("e"));
  // An origin in a parameter is kept as an index plus a path without the head; one in a local has
  // no index, so the path keeps the head, "loc[]".
  EXPECT_EQ(vq.at("e"), "loc[]");
  EXPECT_FALSE(vp.count("s.f"));
  // A local taking a plain value anew forgets what it copied before.
  p.c.noteValueFrom("x", "loc", items);
  EXPECT_FALSE(vp.count("x"));
  EXPECT_FALSE(vq.count("x"));
}

// Clearing "p.f" takes the path and its dotted fields, here "p.f.c". It spares the element path
// "p.f[]", the parent "p", and "p.fx", which merely shares its first letters.
TEST(CheckLits, ClearPathIncoming) {
  checker c;
  for (const char* k : {"p.f", "p.f.c", "p.fx", "p.f[]", "p"}) {
    (*c.incoming)[k] = true;
    (*c.incomingFrom)[k] = "0";
  }
  c.clearPathIncoming("p.f");
  std::vector<std::string> left;
  for (const auto& [k, v] : *c.incoming) left.push_back(k);
  // The order is by bytes, where '[' comes before 'x'.
  EXPECT_EQ(left, (std::vector<std::string>{"p", "p.f[]", "p.fx"}));
  // The origins must lose the same two keys as the marks.
  EXPECT_EQ(c.incomingFrom->size(), 3u);
}

// Sealing a nil pointer marks the channels its pointee would hold as empty. A pointer straight to
// a channel leaves no state at all, while r of type *B seals "r.c".
TEST(CheckLits, NilPointees) {
  pkg p(std::string(structs) + "func f(xs []*P) {\n}\n");
  ASSERT_EQ(p.parseErr, "");
  p.prepare("f");
  typ chanPtr;
  chanPtr.name = "chan";
  chanPtr.ptr = true;
  (*p.c.vars)["q"] = chanPtr;
  typ bPtr;
  bPtr.name = "B";
  bPtr.ptr = true;
  (*p.c.vars)["r"] = bPtr;
  p.c.markNilPointee("q");
  EXPECT_TRUE(p.c.guardStates->empty());
  p.c.markNilPointee("r");
  EXPECT_EQ(p.c.guardAt("r.c"), guardState::empty);
  // The element slot and the element slot its key is bound to are both sealed.
  ptrBind e;
  e.slot = "ys[]";
  (*p.c.ptrBinds)["xs[]"] = e;
  p.c.markNilPointee("xs[].b");
  EXPECT_EQ(p.c.guardAt("xs[].b.c"), guardState::empty);
  EXPECT_EQ(p.c.guardAt("ys[].b.c"), guardState::empty);
  // A nil store into an element of the collection parameter is logged as a nil re-point.
  p.c.ptrBinds->erase("xs[]");
  // Emptied so that the single entry expected below can only come from the nil store. Its path
  // "[].b" is "xs[].b" without the parameter's name, which the index 0 replaces.
  p.c.chanOps->clear();
  p.c.noteNilSlot("xs[].b");
  ASSERT_EQ(p.c.chanOps->size(), 1u);
  const ChanOp& op = (*p.c.chanOps)[0];
  EXPECT_EQ(op.Kind, ChanOp::Retarget);
  EXPECT_EQ(op.Param, 0);
  EXPECT_EQ(op.Path, "[].b");
  EXPECT_EQ(op.From, ChanOp::NilFrom);
  EXPECT_TRUE(op.Nil);
  // A replay past the argument list does nothing.
  p.c.replayNil(nullptr, {}, 3, "b");
}

// No row yields a source, a logged operation or a pointer source; the rows differ in whether a
// re-point is counted and whether the destination is sealed as nil.
TEST(CheckLits, NotePtrFrom) {
  struct row {
    const char* name;
    const char* dst;
    const char* src;
    std::vector<std::string> reseated;
    bool nilSealed;
  };
  std::vector<row> rows = {
      {"an empty destination", "", "r.g", {}, false},
      {"the source itself", "x.p", "x.p", {}, false},
      {"a local source no binding rewrites", "x.p", "loc", {"x.p"}, false},
      // A path is never rewritten through its own binding: x is not seen as q.
      {"the local itself", "x", "r.g", {"x"}, false},
      {"a nil field of a zero local", "x.p", "z.p", {}, true},
  };
  for (const row& r : rows) {
    pkg p(
        "struct C {\n  c chan[int]\n}\n"
        "struct T {\n  p *C\n  g *C\n}\n"
        "func f(q *T, r *T) {\n}\n");
    ASSERT_EQ(p.parseErr, "");
    p.prepare("f");
    typ tp;
    tp.name = "T";
    tp.ptr = true;
    (*p.c.vars)["x"] = tp;
    (*p.c.vars)["loc"] = tp;
    // The same type object is reused: x and loc took it as *T, and z takes it as a plain T.
    tp.ptr = false;
    (*p.c.vars)["z"] = tp;
    (*p.c.zeroed)["z"] = true;
    ptrBind b;
    b.root = "q";
    b.slot = "q";
    (*p.c.ptrBinds)["x"] = b;
    (*p.c.valueParam)["x"] = 0;
    // Anything logged during preparation is dropped, so the emptiness check speaks of this call
    // alone.
    p.c.chanOps->clear();
    EXPECT_EQ(p.c.notePtrFrom(r.dst, r.src), "") << r.name;
    std::vector<std::string> got;
    for (const auto& [k, n] : *p.c.reseats)
      if (n > 0) got.push_back(k);
    EXPECT_EQ(got, r.reseated) << r.name;
    EXPECT_TRUE(p.c.chanOps->empty()) << r.name;
    EXPECT_TRUE(p.c.ptrSrcs->empty()) << r.name;
    // A counted re-point forgets the value copy of the destination's head.
    EXPECT_EQ(p.c.valueParam->count("x"), r.reseated.empty() ? 1u : 0u) << r.name;
    // z is zeroed, so z.p is nil and storing it in x.p leaves "x.p.c" empty. That row counts no
    // re-point, so x also keeps its value copy.
    EXPECT_EQ(p.c.guardAt("x.p.c") == guardState::empty, r.nilSealed) << r.name;
  }
}

// A head with a recorded origin is replaced by it: e becomes "loc[]", and v, parameter 0 with path
// "[]", becomes "xs[]". z stands for the items of w, a path without an element step, and gives no
// result, as do the empty path and the unrecorded n.
TEST(CheckLits, IndexCanon) {
  pkg p(std::string(structs) + "func f(xs []*S, w W) {\n}\n");
  ASSERT_EQ(p.parseErr, "");
  p.prepare("f");
  (*p.c.valuePath)["e"] = "loc[]";
  (*p.c.valueParam)["z"] = 1;
  (*p.c.valuePath)["z"] = "items";
  (*p.c.valueParam)["v"] = 0;
  (*p.c.valuePath)["v"] = "[]";
  struct row {
    const char* path;
    std::optional<std::string> want;
  };
  std::vector<row> rows = {
      {"xs[].q", "xs[].q"},  {"e.q", "loc[].q"}, {"v.q", "xs[].q"},
      {"z.q", std::nullopt}, {"", std::nullopt}, {"n.q", std::nullopt},
  };
  for (const row& r : rows) EXPECT_EQ(p.c.indexCanon(r.path), r.want) << r.path;
}

}  // namespace
}  // namespace kiv::kv
