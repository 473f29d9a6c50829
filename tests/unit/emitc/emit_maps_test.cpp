// Maps: pair sets shared across the unit, literals, lookups and stores, in C text and run.
#include <gtest/gtest.h>

#include "emit_support.h"
#include "emitc/emit.h"
#include "kv/check/check.h"
#include "kv/syntax/parse.h"
#include "msg/msg.h"

namespace kiv::emitc::testing {
namespace {

// Numbers follow first use: map[int]string in a becomes set 0 and is reused by b, and
// map[string]int in c becomes set 1 and is reused by d.
TEST(EmitMaps, PairSetsAreSharedAndNumberedInOrder) {
  checked c = checkedUnit(
      std::string(kPrintDecls) +
      "func a() int {\n    m := map[int]string{1: \"x\"}\n    return len(m)\n}\n"
      "func b(m map[int]string) {\n    say(m[1])\n}\n"
      "func c(m map[string]int) int {\n    return m[\"k\"]\n}\n"
      "func d(m map[string]int) {\n    for k, v in m {\n        say(k)\n        put(v)\n    }\n}\n"
      "func main() {\n    put(a())\n}\n");
  ASSERT_EQ(c.err, "");
  // An exact count of one matters because C rejects a second typedef of an anonymous structure
  // under the same name.
  EXPECT_EQ(count(c.unit, "typedef struct { intptr_t k; kiv_slice v; } qpair0;\n"), 1u) << c.unit;
  EXPECT_EQ(count(c.unit, "typedef struct { kiv_slice k; intptr_t v; } qpair1;\n"), 1u) << c.unit;
  // Four functions use maps but only two key and value combinations occur, so no third set may
  // appear.
  EXPECT_EQ(c.unit.find("qpair2"), std::string::npos);
  // Integer keys compare as numbers, string keys by content.
  EXPECT_NE(c.unit.find("static intptr_t qfind0(const char *at, kiv_slice m, intptr_t k) {\n"
                        "    qpair0 *p = (qpair0 *)m.p;\n"
                        "    for (intptr_t i = 0; i < m.n; i++) {\n"
                        "        if (p[i].k == k) return i;\n"),
            std::string::npos);
  // A store under a key already present overwrites the value in place and returns at once, so a
  // duplicate key never adds a second pair.
  EXPECT_NE(c.unit.find("        if (kiv_bytes_eq(p[i].k, k)) { p[i].v = v; return n; }\n"),
            std::string::npos);
  // The helpers precede every function body.
  EXPECT_LT(c.unit.find("qput1"), c.unit.find("static intptr_t q_a(void) {"));
  Ran r = buildRun(c.unit, {{"print.c", kPrintSidecar}});
  EXPECT_EQ(r.out, "1\n");
}

// The text is fixed when the C is generated, not when the program runs. Position and exit status
// must be the same in both languages.
TEST(EmitMaps, FaultTextFollowsTheBuildLanguage) {
  const std::string src =
      std::string(kPrintDecls) + "func main() {\n    m := map[int]int{1: 2}\n    put(m[3])\n}\n";
  struct {
    const char* lang;
    const char* text;
    const char* err;
  } rows[] = {{"en", "kiv_fault(at, \"key absent\");", "kiv: main.kv:5:10: key absent\n"},
              {"fr", "kiv_fault(at, \"clé absente\");", "kiv: main.kv:5:10: clé absente\n"}};
  for (auto& row : rows) {
    SCOPED_TRACE(row.lang);
    checked c = checkedUnit(src, row.lang);
    ASSERT_EQ(c.err, "");
    EXPECT_NE(c.unit.find(row.text), std::string::npos) << c.unit;
    Ran r = buildRun(c.unit, {{"print.c", kPrintSidecar}});
    EXPECT_EQ(r.status, 134);
    EXPECT_EQ(r.err, row.err);
  }
}

// len needs only the count held in the slice, so a map that is never searched or filled needs
// neither a pair type nor helpers.
TEST(EmitMaps, EmptyLiteralMakesNoPairSet) {
  checked c =
      checkedUnit(std::string(kPrintDecls) + "func main() {\n    m := map[int]int{}\n    put(len(m))\n}\n");
  ASSERT_EQ(c.err, "");
  EXPECT_NE(c.unit.find("kiv_slice v_m = (kiv_slice){0, 0};"), std::string::npos) << c.unit;
  EXPECT_EQ(c.unit.find("qpair"), std::string::npos);
}

// Fields are name, source, exit status, standard output and standard error. In the first row the
// third pair repeats key 1: its key and value still run, printing 1 and 5, but the map keeps two
// entries and m[1] is 5. In the second, s[1:3] of xcdy is cd, found by its bytes although it lives
// at another address. In the loop row, storage reused between iterations would print 2 instead of
// 0. In the absent key row, the missing 9 proves that f never ran.
const runRow kRuns[] = {
    {"keys and values run in source order, key before value",
     "func f(n int) int {\n    put(n)\n    return n\n}\n"
     "func main() {\n    m := map[int]int{f(1): f(2), f(3): f(4), f(1): f(5)}\n    put(len(m))\n    "
     "put(m[1])\n}\n",
     0, "1\n2\n3\n4\n1\n5\n2\n5\n", ""},
    {"a key made at run time finds the entry with the same bytes",
     "func main() {\n    m := map[string]int{\"ab\": 1, \"cd\": 2}\n    s := \"xcdy\"\n    put(m[s[1:3]])\n"
     "    m[s[1:3]] = 7\n    put(m[\"cd\"])\n}\n",
     0, "2\n7\n", ""},
    {"stores reach the entry itself, seen through every copy",
     "func set(m map[string]int) {\n    m[\"a\"] = 40\n}\n"
     "func main() {\n    m := map[string]int{\"a\": 1}\n    n := m\n    set(m)\n    put(n[\"a\"])\n    "
     "n[\"a\"] += 2\n"
     "    put(m[\"a\"])\n}\n",
     0, "40\n42\n", ""},
    {"a map literal made in a loop keeps its own entries",
     "func main() {\n    keep := map[int]int{}\n    i := 0\n    for i < 3 {\n        m := map[int]int{0: i}\n"
     "        if i == 0 {\n            keep = m\n        }\n        i += 1\n    }\n    put(keep[0])\n}\n",
     0, "0\n", ""},
    {"a lookup in a right operand runs only when evaluated",
     "func f(n int) int {\n    put(n)\n    return n\n}\n"
     "func main() {\n    m := map[int]int{1: 10}\n    no := false\n    if no && m[f(5)] == 10 {\n        "
     "put(0)\n    }\n"
     "    if !no && m[f(1)] == 10 {\n        put(2)\n    }\n    if !no && map[int]int{f(3): 1}[3] == 1 {\n   "
     "     put(4)\n    }\n}\n",
     0, "1\n2\n3\n4\n", ""},
    {"an absent key on the left faults before the value runs",
     "func f() int {\n    put(9)\n    return 9\n}\nfunc main() {\n    m := map[string]int{\"a\": 1}\n    "
     "m[\"b\"] = f()\n}\n",
     134, "", "kiv: main.kv:9:6: key absent\n"},
    {"every lookup in an empty map faults",
     "func main() {\n    m := map[int]int{}\n    put(len(m))\n    put(m[0])\n}\n", 134, "0\n",
     "kiv: main.kv:6:10: key absent\n"},
};

TEST(EmitMaps, Runs) {
  // A row is a whole program with its own main, so no map or storage carries over from one row to
  // the next.
  for (const runRow& row : kRuns) expectRun(row);
}

}  // namespace
}  // namespace kiv::emitc::testing
