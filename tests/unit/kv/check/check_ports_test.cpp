// Port types, holding types, the storage rule, collection slots, owners of expressions and the
// nesting limit of the walks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check_util.h"

namespace kiv::kv {
namespace {

using pkg = testing::Record;

// Builds nine structures nested in a line: C0 holds a port itself, and each later one holds its
// predecessor in field x. The path from a Ci to the port is therefore i times x, then e; for C2 it
// is x.x.e.
std::string chain() {
  std::string s = "struct C0 {\n  e entree[int]\n}\n";
  // Stops at C8 because the nesting test needs the last depth that is still walked, C7, and the
  // first one that is not, C8.
  for (int i = 1; i <= 8; i++)
    s += "struct C" + std::to_string(i) + " {\n  x C" + std::to_string(i - 1) + "\n}\n";
  return s;
}

// B holds a port directly and N holds none, so the two serve as the positive and the negative case
// wherever a test needs a structure. P carries a port or not depending on its type argument.
const std::string structs =
    "struct B {\n  e entree[int]\n}\nstruct N {\n  n int\n  b bool\n}\n"
    "struct P[T] {\n  v T\n}\ninterface I {\n  m()\n}\n" +
    chain();

// The written type of the field named f of structure s.
Type* fieldType(pkg& p, const std::string& s, const std::string& f) {
  // Returns the type as parsed, before any check, and null when the structure or the field is
  // missing.
  for (Struct* st : p.file->Structs)
    if (st->Name == s)
      for (Field& fl : st->Fields)
        if (fl.Name == f) return fl.Type;
  return nullptr;
}

TEST(CheckPorts, PortTypes) {
  struct row {
    const char* type;
    const char* err;  // "" when accepted
  };
  // The columns tell which part is refused. The field type starts at column 5, where the star
  // stands; after the seven characters of "sortie[" the element type starts at column 12.
  std::vector<row> rows = {
      {"*entree[int]", "t.kv:2:5: pointer: not in this version"},
      {"sortie[string]", "t.kv:2:12: not in this version"},
      {"entree[arena]", "t.kv:2:12: arena: not a field"},
      {"entree[chan[int]]", ""},
      {"sortie[N]", ""},
      {"entree[entree[u8]]", ""},
      {"sortie[[]int]", "t.kv:2:12: not in this version"},
  };
  for (const row& r : rows) {
    pkg p("struct T {\n  f " + std::string(r.type) + "\n}\n" + structs);
    ASSERT_EQ(p.parseErr, "") << r.type;
    Type* t = fieldType(p, "T", "f");
    ASSERT_NE(t, nullptr);
    std::string got;
    msg::With("en", [&] {
      // An accepted type yields no error, so got stays empty and equals the row's "".
      if (auto e = checkPortType("t.kv", t, *p.c.pkgStructs, *p.c.pkgIfaces)) got = e->text();
    });
    EXPECT_EQ(got, r.err) << r.type;
  }
}

TEST(CheckPorts, HoldingTypes) {
  pkg p(
      "struct T {\n  a []B\n  b map[int]B\n  c P[entree[int]]\n  d *B\n  e I\n  f chan[entree[int]]\n"
      "  g P[int]\n  h map[entree[int]]int\n  k [][]N\n}\n" +
      structs);
  ASSERT_EQ(p.parseErr, "");
  struct row {
    const char* field;
    bool holds;
  };
  // Slices, maps (key or value) and type arguments pass a port on to the type around them; a
  // pointer, a channel and an interface do not. P shows both sides: c is P[entree[int]] and holds
  // one, g is P[int] and does not.
  std::vector<row> rows = {{"a", true},  {"b", true},  {"c", true}, {"d", false}, {"e", false},
                           {"f", false}, {"g", false}, {"h", true}, {"k", false}};
  for (const row& r : rows) EXPECT_EQ(p.c.hasPort(typOf(fieldType(p, "T", r.field))), r.holds) << r.field;
  EXPECT_TRUE(p.c.hasPort(named("B")));
  EXPECT_FALSE(p.c.hasPort(named("arena")));
  EXPECT_FALSE(p.c.hasPort(named("N")));
}

TEST(CheckPorts, StorageRule) {
  pkg p(structs + "func f() {\n}\n");
  p.prepare("f");
  (*p.c.declDepth)["top"] = 0;
  (*p.c.declDepth)["deep"] = 2;
  struct row {
    const char* tag;
    bool viaPtr;
    int depth;
    bool refused;
  };
  // A slot reached without a pointer may link to a local channel declared at its own depth or
  // further out: deep, at depth 2, is refused for a slot at depth 1 and accepted at depth 2.
  // Through a pointer, both "c:top" and "q" are refused. A channel without a recorded depth and
  // the owner "?" are refused as well.
  std::vector<row> rows = {
      {"", true, 0, false},       {"b:c", true, 0, false},       {"p:xs[].e", true, 0, false},
      {"q", false, 0, false},     {"q", true, 3, true},          {"c:top", false, 0, false},
      {"c:top", false, 3, false}, {"c:deep", false, 1, true},    {"c:deep", false, 2, false},
      {"c:top", true, 3, true},   {"c:nowhere", false, 9, true}, {"?", false, 9, true},
  };
  for (const row& r : rows) {
    // The error list grows across the rows, so each row compares against the count before its own
    // call: one new error for a refusal, none otherwise.
    size_t before = p.c.errs.size();
    bool got = false;
    msg::With("en", [&] { got = p.c.badLink(Pos{3, 4}, r.tag, r.viaPtr, r.depth); });
    EXPECT_EQ(got, r.refused) << r.tag << " " << r.viaPtr << " " << r.depth;
    EXPECT_EQ(p.c.errs.size() - before, r.refused ? 1u : 0u) << r.tag;
  }
}

TEST(CheckPorts, CollectionSlots) {
  pkg p(structs + "func f() {\n}\n");
  p.prepare("f");
  msg::With("en", [&] {
    p.c.mergeOwner(Pos{1, 1}, "xs[]", "c:a");
    p.c.mergeOwner(Pos{2, 1}, "xs[]", "c:a");
    p.c.mergeOwner(Pos{3, 1}, "xs[]", "");
    p.c.mergeOwner(Pos{4, 1}, "", "c:a");
    p.c.noteOwner(Pos{5, 1}, "b.e", "");
    p.c.noteOwner(Pos{6, 1}, "ys[].e", "");
    p.c.noteOwner(Pos{7, 1}, "ys[].e", "c:a");
    p.c.noteOwner(Pos{8, 1}, "ys[].e", "q");
  });
  // Merging the same owner twice, merging an empty owner and merging into an empty path add no
  // error. The one error comes from the last call, which brings "q" to a slot that already had
  // "c:a".
  EXPECT_EQ(p.errs(), (std::vector<std::string>{"t.kv:8:1: the pointer does not escape"}));
  // The empty owner merged into xs[] does not erase "c:a", and the empty path leaves no entry. The
  // conflicting owners of ys[].e end as "?".
  EXPECT_EQ(*p.c.owners, (Map<std::string, std::string>{{"b.e", ""}, {"xs[]", "c:a"}, {"ys[].e", "?"}}));
}

// The value of the let statement number i (from 0) of function fn.
Expr* letValue(pkg& p, const std::string& fn, size_t i) {
  // Null covers an unknown function, a number past the end of the body and a statement that is not
  // a let.
  Fn* f = p.fn(fn);
  if (!f || i >= f->Body.size()) return nullptr;
  Let* l = as<Let>(f->Body[i]);
  return l ? l->X : nullptr;
}

TEST(CheckPorts, OwnersOfExpressions) {
  // The body is parsed and prepared but not checked, so it can declare a ten times and use names
  // such as ys and loc that it does not declare. The state for loc and lk is entered by hand
  // below.
  pkg p(structs +
        "func mk() B {\n  return B\n}\n"
        "func f(p B, q *B, xs []B, c *chan[int], v chan[int]) {\n"
        "  a := p.e\n  a := q.e\n  a := xs[0].e\n  a := mk().e\n  a := (*q).e\n  a := loc.e\n"
        "  a := ys[0]\n  a := lk.e\n  a := B.e\n  a := mk().e or return\n}\n");
  ASSERT_EQ(p.parseErr, "");
  p.prepare("f");
  (*p.c.vars)["loc"] = named("B");
  (*p.c.declDepth)["loc"] = 1;
  (*p.c.vars)["lk"] = named("B");
  (*p.c.declDepth)["lk"] = 0;
  (*p.c.owners)["lk.e"] = "c:v";
  struct row {
    size_t stmt;
    const char* key;  // "" without a key
    const char* owner;
  };
  // An index is dropped from the key, so xs[0].e becomes xs[].e. A slot rooted at a parameter is
  // owned by "p:" plus its key, while lk.e gets the owner recorded for it. A call result and an
  // explicit dereference have no key, yet still get an owner. Statement 8, B.e, has no row because
  // it is built by hand after the loop.
  std::vector<row> rows = {
      {0, "p.e", "p:p.e"}, {1, "q.e", "p:q.e"}, {2, "xs[].e", "p:xs[].e"}, {3, "", "q"}, {4, "", "?"},
      {5, "loc.e", ""},    {6, "ys[]", ""},     {7, "lk.e", "c:v"},        {9, "", "q"},
  };
  for (const row& r : rows) {
    Expr* e = letValue(p, "f", r.stmt);
    ASSERT_NE(e, nullptr) << r.stmt;
    std::optional<checker::portRef> k = p.c.portKey(e);
    EXPECT_EQ(k ? k->path : "", r.key) << r.stmt;
    EXPECT_EQ(p.c.sourceOwner(e), r.owner) << r.stmt;
  }
  // Out of a zero value, as the checker leaves B.e.
  Zero z;
  Select zs;
  zs.X = &z;
  zs.Name = "e";
  EXPECT_EQ(p.c.sourceOwner(&zs), "?");
  // Through a pointer: a pointer variable, or an element of a parameter's collection.
  EXPECT_TRUE(p.c.portKey(letValue(p, "f", 1))->viaPtr);
  EXPECT_TRUE(p.c.portKey(letValue(p, "f", 2))->viaPtr);
  EXPECT_FALSE(p.c.portKey(letValue(p, "f", 0))->viaPtr);
  // The key takes over the depth entered for loc in declDepth.
  EXPECT_EQ(p.c.portKey(letValue(p, "f", 5))->depth, 1);

  // Slots: receiver first, then the parameters.
  EXPECT_EQ(p.c.portSlot("xs"), 2);
  EXPECT_EQ(p.c.portSlot("loc"), std::nullopt);
  p.c.markKeptOwner("p:xs[].e");
  p.c.markKeptOwner("b:c");
  p.c.markKeptOwner("c:v");
  // There is one flag for each of the five parameters. "p:xs[].e" marks slot 2 and "b:c" marks
  // slot 3; "c:v" marks nothing, although v is a parameter too.
  EXPECT_EQ(*p.c.portKeep, (std::vector<bool>{false, false, true, true, false}));
}

TEST(CheckPorts, ChannelOwners) {
  pkg p(structs + "func f(c *chan[int], v chan[int]) {\n  a := *c\n  a := v\n  a := *lp\n  a := lc\n}\n");
  ASSERT_EQ(p.parseErr, "");
  p.prepare("f");
  typ lp = named("chan");
  lp.args.push_back(named("int"));
  (*p.c.vars)["lc"] = lp;
  // lc was stored as a copy before this line, so setting ptr here turns just lp into a pointer to
  // a channel.
  lp.ptr = true;
  (*p.c.vars)["lp"] = lp;
  // Entry i belongs to statement i. A dereferenced pointer parameter gives a "b:" owner, a channel
  // held by value gives "c:" whether it is a parameter or a local, and a dereferenced local
  // pointer gives "?".
  std::vector<std::string> want = {"b:c", "c:v", "?", "c:lc"};
  for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(p.c.chanOwner(letValue(p, "f", i)), want[i]) << i;
}

TEST(CheckPorts, NestingLimit) {
  pkg p(structs + "func f(c7 C7, c8 C8) {\n  a := c7\n  a := c8\n}\n");
  ASSERT_EQ(p.parseErr, "");
  p.prepare("f");
  // Collects the owner tags that the walk reports. The type is passed in because the body has not
  // been checked.
  auto tags = [&](size_t stmt, const char* type) {
    std::vector<std::string> out;
    p.c.eachPort(
        letValue(p, "f", stmt), [&](const std::string& t) { out.push_back(t); }, named(type));
    return out;
  };
  // Seven x steps lead from C7 down to C0, whose field e is the port.
  EXPECT_EQ(tags(0, "C7"), (std::vector<std::string>{"p:c7.x.x.x.x.x.x.x.e"}));
  // One level deeper the walk reports a single "?" in place of a path. The storage rule refuses
  // that tag, so a structure nested too deeply is not silently taken as free of ports.
  EXPECT_EQ(tags(1, "C8"), (std::vector<std::string>{"?"}));
}

TEST(CheckPorts, DeferredPorts) {
  pkg p(structs +
        "func w(e entree[int]) {\n}\n"
        "func f(k bool) {\n  c := chan[int](1)\n  e := entree[int]\n  e = c\n  defer e.send(1)\n"
        "  if k {\n    d := chan[int](1)\n    g := entree[int]\n    g = d\n    thread w(g)\n    thread "
        "w(e)\n  }\n}\n");
  ASSERT_EQ(p.parseErr, "");
  p.check("f");
  // Each port is linked to a channel of its own block: e to c in the function body, g to d inside
  // the if. The storage rule therefore accepts both links, and both ports may be handed to a
  // thread.
  EXPECT_EQ(p.errs(), std::vector<std::string>{});
  // The owner channel counts as used by the deferred call.
  EXPECT_EQ(p.c.defers->count("c"), 1u);
}

}  // namespace
}  // namespace kiv::kv
