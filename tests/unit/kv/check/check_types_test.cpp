// Checker tests for the type value (typOf, ast, same, String) and the validity of written types.
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "check_util.h"

namespace kiv::kv {
namespace {

// Structures and interfaces that the type rows below refer to.
const char* kPrelude =
    "struct S { n int }\n"
    "struct G garde { n int }\n"
    "struct H { c chan[int] }\n"
    "struct P { n int, c chan[u8] }\n"
    "struct Q { c chan[Q] }\n"
    "struct R { s string }\n"
    "struct Pair[A, B] { a A, b B }\n"
    "struct Box[T] { v T }\n"
    "interface I { m() }\n";

// A written type parsed as the parameter of a function, with the package's tables.
struct typeFix {
  // Supplies the pool that owns the parsed nodes, so type and the pointers in both tables stay
  // valid as long as this record, also after it is returned.
  testing::Checked parsed;
  StructMap structs;
  IfaceMap ifaces;
  Type* type = nullptr;
  std::string err;
};

typeFix parseType(const std::string& text) {
  typeFix f;
  msg::With("en", [&] {
    ParseResult r = Parse("t.kv", std::string(kPrelude) + "func f(x " + text + ") {}\n", *f.parsed.pool);
    if (!r.ok()) {
      f.err = r.Err->text();
      return;
    }
    for (Struct* s : r.File->Structs) f.structs[s->Name] = s;
    for (Iface* i : r.File->Ifaces) f.ifaces[i->Name] = i;
    // The table must hold the structs by now: a guard is found through the fields' types as well
    // as by the word garde. H has no garde but holds a chan[int], and the []H row expects it to be
    // refused like G.
    markGuards(f.structs);
    f.type = r.File->Decls.back()->Params[0].Type;
  });
  return f;
}

// The English text of checkType's answer, "" when valid, or "parse: " and the parse error.
std::string validity(const std::string& text, bool param) {
  typeFix f = parseType(text);
  if (!f.err.empty()) return "parse: " + f.err;
  std::string out;
  msg::With("en", [&] {
    if (auto e = checkType("t.kv", f.type, param, f.structs, f.ifaces)) out = e->text();
  });
  return out;
}

struct Row {
  std::string type;
  std::string want;  // for a type written at line 10, column 10
};

// Positions point at the part at fault. In map[int]chan[int] the key starts at 10 + 4 = 14 and the
// value at 14 + 4 = 18; in map[string]arena the value starts at 14 + 7 = 21. A refused pointer is
// reported at its star, column 10. Channel elements are judged by their fields too: P, with an int
// and a channel, passes, while R is refused for its string. Q, whose field is a channel of Q
// itself, must pass without the check going round for ever.
TEST(CheckType, ValidityAsField) {
  std::vector<Row> rows = {
      {"int", ""},
      {"map[string][]u8", ""},
      {"map[bool]int", "t.kv:10:14: key: not in this version"},
      {"map[S]int", "t.kv:10:14: key: not in this version"},
      {"map[G]int", "t.kv:10:14: the guard does not copy"},
      {"map[int]chan[int]", "t.kv:10:18: the channel stays a name"},
      {"map[chan[int]]int", "t.kv:10:14: the channel stays a name"},
      {"map[int]G", "t.kv:10:18: the guard does not copy"},
      {"map[int]Nope", "t.kv:10:18: unknown type Nope"},
      {"[]G", "t.kv:10:12: the guard does not copy"},
      {"[]H", "t.kv:10:12: the guard does not copy"},
      {"[]chan[int]", "t.kv:10:12: the channel stays a name"},
      {"[]S", ""},
      {"[][]int", ""},
      {"*S", ""},
      {"*int", ""},
      {"*u8", ""},
      {"*bool", ""},
      {"*chan[int]", ""},
      {"*string", "t.kv:10:10: pointer: not in this version"},
      {"*error", "t.kv:10:10: pointer: not in this version"},
      {"*I", "t.kv:10:10: pointer: not in this version"},
      {"*Nope", "t.kv:10:10: unknown type Nope"},
      {"*Box", "t.kv:10:10: Box expects 1 type"},
      {"chan[string]", "t.kv:10:15: not in this version"},
      {"chan[int]", ""},
      {"chan[P]", ""},
      {"chan[Q]", ""},
      {"chan[R]", "t.kv:10:15: not in this version"},
      {"chan[S]", ""},
      {"chan[*S]", "t.kv:10:15: not in this version"},
      {"chan[chan[int]]", ""},
      {"chan[[]int]", "t.kv:10:15: not in this version"},
      {"chan[Nope]", "t.kv:10:15: unknown type Nope"},
      {"entree[int]", ""},
      {"sortie[string]", "t.kv:10:17: not in this version"},
      {"arena", "t.kv:10:10: arena: not a field"},
      {"[]arena", "t.kv:10:12: arena: not a field"},
      {"map[string]arena", "t.kv:10:21: arena: not a field"},
      {"I", ""},
      {"Nope", "t.kv:10:10: unknown type Nope"},
      {"Pair", "t.kv:10:10: Pair expects 2 types"},
      {"Box", "t.kv:10:10: Box expects 1 type"},
      {"Pair[int, u8]", "t.kv:10:10: unknown type Pair[int, u8]"},
      {"error", ""},
      {"string", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(validity(r.type, false), r.want) << r.type;
}

// With param true a bare arena is valid, but the permission does not reach inside: as the element
// of a slice it is refused at the element's column, 12.
TEST(CheckType, ArenaOnlyAsParameter) {
  EXPECT_EQ(validity("arena", true), "");
  EXPECT_EQ(validity("[]arena", true), "t.kv:10:12: arena: not a field");
}

// The parser refuses these forms itself; a checker fed another tree still refuses them.
TEST(CheckType, PointerToMapOrSlice) {
  for (const char* t : {"map[int]int", "[]int"}) {
    typeFix f = parseType(t);
    ASSERT_TRUE(f.type) << t;
    f.type->Ptr = true;
    auto e = checkType("t.kv", f.type, false, f.structs, f.ifaces);
    ASSERT_TRUE(e) << t;
    // Nothing here runs under msg::With, so the expected text goes through Fmt with the French
    // wording and follows whatever language is current, as the checker's answer does.
    EXPECT_EQ(e->text(), "t.kv:10:10: " + msg::Fmt("pointeur : pas dans cette version")) << t;
  }
}

TEST(CheckType, SetsIfaceFlag) {
  typeFix f = parseType("I");
  ASSERT_TRUE(f.type);
  EXPECT_FALSE(f.type->Iface);
  // checkType also writes to the tree: it marks the type as an interface once the name is found in
  // ifaces, and typOf then carries the mark over. Code that reads typ.iface therefore needs the
  // check to have run first.
  EXPECT_FALSE(checkType("t.kv", f.type, true, f.structs, f.ifaces));
  EXPECT_TRUE(f.type->Iface);
  EXPECT_TRUE(typOf(f.type).iface);
}

TEST(CheckType, ErrorsInTheTypesOwnFile) {
  typeFix f = parseType("map[int]chan[int]");
  ASSERT_TRUE(f.type);
  f.type->At = "other.kv";
  auto e = checkType("t.kv", f.type, false, f.structs, f.ifaces);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Path, "other.kv");
  EXPECT_EQ(checkType("t.kv", nullptr, false, f.structs, f.ifaces)->Path, "t.kv");
  EXPECT_EQ(checkType("t.kv", nullptr, false, f.structs, f.ifaces)->Line, 0);
}

TEST(CheckType, TypOfSameAndString) {
  struct SRow {
    std::string a, b;
    bool same;
    std::string text;  // of a
  };
  std::vector<SRow> rows = {
      {"[]int", "[]int", true, "[]int"},
      {"*S", "S", false, "*S"},
      {"map[string]int", "map[string]bool", false, "map[string]int"},
      {"map[string][]*S", "map[string][]*S", true, "map[string][]*S"},
      {"map[int]int", "map[string]int", false, "map[int]int"},
      {"[]int", "map[int]int", false, "[]int"},
      {"chan[int]", "chan[int]", true, "chan[int]"},
      {"chan[int]", "chan[u8]", false, "chan[int]"},
      {"*chan[int]", "chan[int]", false, "*chan[int]"},
      {"Pair[int, []u8]", "Pair[int, []u8]", true, "Pair[int, []u8]"},
  };
  for (const SRow& r : rows) {
    // The two sides are parsed into separate pools, so equal rows hold different nodes and same
    // has to compare by content, down to the key, the element and the star.
    typeFix a = parseType(r.a), b = parseType(r.b);
    ASSERT_TRUE(a.type && b.type) << r.a << " " << r.b;
    EXPECT_EQ(same(typOf(a.type), typOf(b.type)), r.same) << r.a << " " << r.b;
    EXPECT_EQ(typOf(a.type).String(), r.text);
    // Back to a written type and again: the same value.
    Type* back = typOf(a.type).ast(*a.parsed.pool);
    EXPECT_TRUE(same(typOf(back), typOf(a.type))) << r.a;
    // The round trip drops the place: a type rebuilt from a value has no source position.
    EXPECT_EQ(back->Pos, Pos{});
  }
}

TEST(CheckType, EmptyAndPackage) {
  typ none;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.String(), "");
  EXPECT_TRUE(typOf(nullptr).empty());
  typ a = named("int"), b = named("int");
  // The package takes no part in same nor in String: a, marked lib, still equals and prints like
  // the unmarked int.
  a.pkg = "lib";
  EXPECT_TRUE(same(a, b));
  EXPECT_EQ(a.String(), "int");
  Pool pool;
  EXPECT_EQ(a.ast(pool)->Name, "int");
  EXPECT_TRUE(
      same(mapOf(named("string"), sliceOf(named("u8"))), mapOf(named("string"), sliceOf(named("u8")))));
}

TEST(CheckType, GuardsThroughFieldsHeldByValue) {
  // Declared in an order that needs more than one sweep.
  testing::Checked c = testing::checkEn(
      "struct A { b B }\nstruct B { c C }\nstruct C { ch chan[int] }\n"
      "struct D garde { n int }\nstruct E { d D }\nstruct F { ch *chan[int], cs []chan[int] }\n");
  ASSERT_EQ(c.parseErr, "");
  std::map<std::string, const Struct*> by;
  for (const Struct* s : c.files[0]->Structs) by[s->Name] = s;
  struct GRow {
    std::string name;
    bool guard, arena;
  };
  // Arena follows garde alone: D has the word, and E gets it through its field d, while A, B and C
  // become guards through a channel and have no arena. F holds its channels behind a pointer and a
  // slice, so it is neither.
  for (const GRow& r : std::vector<GRow>{{"A", true, false},
                                         {"B", true, false},
                                         {"C", true, false},
                                         {"D", true, true},
                                         {"E", true, true},
                                         {"F", false, false}}) {
    EXPECT_EQ(by[r.name]->Guard, r.guard) << r.name;
    EXPECT_EQ(by[r.name]->Arena, r.arena) << r.name;
  }
}

TEST(CheckType, TextsOfWrittenTypes) {
  for (const char* t : {"*chan[int]", "map[string][]u8", "Pair[int, []u8]", "[]*S"}) {
    typeFix f = parseType(t);
    ASSERT_TRUE(f.type) << t;
    EXPECT_EQ(typeText(f.type), t);
  }
  EXPECT_EQ(typeText(nullptr), "");
}

// The tables by name: walks go in name order whatever the insert order, and every lookup,
// also of a copy, a moved table or one made from a plain map, finds what the walk shows.
TEST(CheckType, NamedTables) {
  auto keys = [](const Named<int>& t) {
    std::string out;
    for (const auto& [k, v] : t) out += k + "=" + std::to_string(v) + " ";
    return out;
  };
  Named<int> t;
  // A missing key starts at 0 on first use, so b, which comes twice, ends at 2.
  for (const char* k : {"m", "b", "zz", "a", "b"}) t[k]++;
  EXPECT_EQ(keys(t), "a=1 b=2 m=1 zz=1 ");
  // emplace leaves an existing entry as it is: a keeps 1 and does not become 7.
  EXPECT_FALSE(t.emplace(std::string("a"), 7).second);
  EXPECT_EQ(t.at("a"), 1);
  EXPECT_TRUE(t.emplace(std::string_view("c"), 3).second);
  EXPECT_EQ(t.erase("m"), 1u);
  EXPECT_EQ(t.erase("m"), 0u);
  EXPECT_EQ(t.find("m"), t.end());
  EXPECT_EQ(t.count("zz"), 1u);
  EXPECT_THROW(t.at("nope"), std::out_of_range);

  // A copy answers from its own entries: a change to either side stays on that side.
  Named<int> copy = t;
  copy["a"] = 10;
  copy.erase("zz");
  t["q"] = 5;
  EXPECT_EQ(keys(t), "a=1 b=2 c=3 q=5 zz=1 ");
  EXPECT_EQ(keys(copy), "a=10 b=2 c=3 ");
  EXPECT_EQ(copy.find("q"), copy.end());
  Named<int> assigned;
  assigned["x"] = 1;
  // Assignment replaces the old content, so x is gone, and the two tables are then independent: a
  // becomes 11 here and stays 10 in copy.
  assigned = copy;
  EXPECT_EQ(assigned.find("x"), assigned.end());
  assigned.at("a") = 11;
  EXPECT_EQ(copy.at("a"), 10);
  Named<int> moved = std::move(assigned);
  moved["b"] = 12;
  EXPECT_EQ(keys(moved), "a=11 b=12 c=3 ");

  // Every change moves the version, so an answer worked out from the table can tell.
  unsigned long v = moved.version();
  // A new value under an existing key does not move the version; the new key n does. An answer
  // that depends on the values, not just on which keys exist, cannot rely on version alone.
  moved["a"] = 1;
  EXPECT_EQ(moved.version(), v);
  moved["n"] = 1;
  EXPECT_NE(moved.version(), v);

  std::map<std::string, std::map<std::string, int>> plain{{"p", {{"y", 2}, {"x", 1}}}, {"o", {}}};
  Named<Named<int>> made(plain);
  // The conversion goes down into the inner maps, which become Named<int> as well, and an empty
  // inner map still gets its entry: o is there with no keys.
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made.begin()->first, "o");
  EXPECT_EQ(keys(made.at("p")), "x=1 y=2 ");
  EXPECT_EQ(made.at("p").at("y"), 2);
}

}  // namespace
}  // namespace kiv::kv
