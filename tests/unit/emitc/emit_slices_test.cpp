// Slice literals, their storage in loops, windows, indexing and len: C text and built programs.
#include <gtest/gtest.h>

#include "emit_support.h"
#include "emitc/emit.h"
#include "kv/check/check.h"
#include "kv/syntax/parse.h"
#include "msg/msg.h"

namespace kiv::emitc::testing {
namespace {

// Checks how slice literals, windows, indexing and len are turned into C, both by running programs
// and by searching the emitted text. The rows of the first table go through expectRun, which
// compares exit status, stdout and stderr exactly; calls to put inside operands make the order of
// evaluation visible in the output. The later tests look in the unit for where a literal is stored
// or how an operand is read, then build that same unit. Each source gets kPrintDecls in front, so
// reported positions lie two lines further down than in the text of the row.
const runRow kRuns[] = {
    {"literal elements run in order into their places",
     "func f(n int) int {\n    put(n)\n    return n * 10\n}\n"
     "func main() {\n    xs := []int{f(1), f(2)}\n    put(xs[0])\n    put(xs[1])\n    put(len(xs))\n}\n",
     0, "1\n2\n10\n20\n2\n", ""},
    {"a literal made in a loop keeps its own elements in later turns",
     "func main() {\n    keep := []int{}\n    last := []int{}\n    i := 0\n    for i < 3 {\n"
     "        xs := []int{i, i + 10}\n        if i == 0 {\n            keep = xs\n        }\n        last = "
     "xs\n"
     "        i += 1\n    }\n    put(keep[0])\n    put(keep[1])\n    put(last[0])\n}\n",
     0, "0\n10\n2\n", ""},
    {"a literal of a for-in inside a loop keeps one array per evaluation",
     "func main() {\n    keep := [][]int{}\n    for i, x in []int{4, 5} {\n        ys := []int{x, i}\n"
     "        if i == 0 {\n            keep = [][]int{ys}\n        }\n    }\n    put(keep[0][0])\n    "
     "put(keep[0][1])\n}\n",
     0, "4\n0\n", ""},
    {"literals read on the spot in a loop",
     "func main() {\n    i := 0\n    for i < 2 {\n        for x in []int{i, i * 10} {\n            put(x)\n  "
     "      }\n"
     "        put(len([]int{i, i, i}))\n        put([]int{7, i}[1])\n        i += 1\n    }\n}\n",
     0, "0\n0\n3\n0\n1\n10\n3\n1\n", ""},
    {"a loop literal in a right operand runs its elements only when evaluated",
     "func f(n int) int {\n    put(n)\n    return n\n}\nfunc id(xs []int) []int {\n    return xs\n}\n"
     "func main() {\n    i := 0\n    for i < 3 {\n        if i > 0 && len(id([]int{f(i), 2})) == 2 {\n       "
     "     put(100)\n"
     "        }\n        i += 1\n    }\n}\n",
     0, "1\n100\n2\n100\n", ""},
    {"a window shares the memory of its operand",
     "func main() {\n    xs := []int{1, 2, 3, 4}\n    w := xs[1:3]\n    w[0] = 9\n    put(xs[1])\n    "
     "put(len(w))\n"
     "    put(len(xs[:]))\n    put(len(xs[4:]))\n    put(xs[1:][2])\n}\n",
     0, "9\n2\n4\n0\n4\n", ""},
    {"an impure operand of len, an index and a window runs once",
     "func tail(xs []int) []int {\n    put(0)\n    return xs[1:]\n}\n"
     "func main() {\n    xs := []int{1, 2, 3}\n    put(len(tail(xs)))\n    put(tail(xs)[1])\n    "
     "put(len(tail(xs)[1:]))\n}\n",
     0, "0\n2\n0\n3\n0\n1\n", ""},
    {"the index is checked before the value of an assignment runs",
     "func f() int {\n    put(5)\n    return 5\n}\nfunc main() {\n    xs := []int{1}\n    xs[1] = f()\n}\n",
     134, "", "kiv: main.kv:9:7: index out of range\n"},
    {"an index inside a right operand is checked only when evaluated",
     "func main() {\n    xs := []int{1}\n    no := false\n    if no && xs[5] == 1 {\n        put(1)\n    }\n"
     "    if !no && xs[0] == 1 {\n        put(2)\n    }\n    if !no && xs[3] == 1 {\n        put(3)\n    "
     "}\n}\n",
     134, "2\n", "kiv: main.kv:12:17: index out of range\n"},
};

TEST(EmitSlices, Runs) {
  // A fatal assertion inside expectRun leaves just that call, so the rows after a failing one
  // still run.
  for (const runRow& row : kRuns) expectRun(row);
}

// Where a literal's elements live: the site's array, or a block of the function's arena
// taken at each evaluation.
struct storeRow {
  const char* name;
  const char* src;
  bool fresh;       // an evaluation allocates
  const char* has;  // a text the unit holds
};

const storeRow kStores[] = {
    {"outside loops one array per site", "func main() {\n    xs := []int{1, 2}\n    put(xs[0])\n}\n", false,
     "    intptr_t qtmp1[2];\n"},
    {"a kept literal in a loop allocates each time",
     "func main() {\n    i := 0\n    for i < 2 {\n        xs := []int{i, 2}\n        put(xs[0])\n        i "
     "+= 1\n    }\n}\n",
     true, "kiv_alloc(\"main.kv:6:15\", &qtmp1, (size_t)2 * sizeof(intptr_t))"},
    {"a loop condition is a loop too",
     "func main() {\n    i := 0\n    for len([]int{i}[0:i]) < 2 {\n        i += 1\n    }\n}\n", true,
     "(size_t)1 * sizeof(intptr_t)"},
    {"a for-in sequence, len and an index read on the spot",
     "func main() {\n    i := 0\n    for i < 2 {\n        for x in []int{i} {\n            put(x)\n        "
     "}\n"
     "        put(len([]int{1, 2}) + []int{3}[0])\n        i += 1\n    }\n}\n",
     false, "    intptr_t qtmp1[1];\n"},
};

TEST(EmitSlices, LiteralStorage) {
  for (const storeRow& row : kStores) {
    SCOPED_TRACE(row.name);
    checked c = checkedUnit(std::string(kPrintDecls) + row.src);
    ASSERT_EQ(c.err, "");
    // Compared both ways: the call must be there when fresh is true and absent when it is false.
    // The unit includes the runtime header by name, so the header's own text cannot satisfy the
    // search.
    EXPECT_EQ(c.unit.find("kiv_alloc(") != std::string::npos, row.fresh) << c.unit;
    EXPECT_NE(c.unit.find(row.has), std::string::npos) << c.unit;
    if (row.fresh) {
      // The function's arena is declared at the top and released at its end.
      EXPECT_NE(c.unit.find("    kiv_arena qtmp1 = {0};\n"), std::string::npos);
      EXPECT_NE(c.unit.find("    kiv_arena_free(&qtmp1);\n"), std::string::npos);
    }
    // buildRun also runs the program, but its status and output are not compared here.
    Ran r = buildRun(c.unit, {{"print.c", kPrintSidecar}});
    EXPECT_TRUE(r.built) << r.cc;
  }
}

// f(10) leaves through the return inside the loop once i reaches 3, after the literal has been
// evaluated four times, so the early way out has blocks to release as well.
TEST(EmitSlices, ReturnInLoopReleasesTheLiterals) {
  checked c = checkedUnit(
      std::string(kPrintDecls) +
      "func f(n int) int {\n    i := 0\n    for i < n {\n        xs := []int{i}\n"
      "        if xs[0] == 3 {\n            return i\n        }\n        i += 1\n    }\n    return 0\n}\n"
      "func main() int {\n    return f(10)\n}\n");
  ASSERT_EQ(c.err, "");
  // Both returns, the one inside the loop and the last one, release the arena first.
  EXPECT_EQ(count(c.unit, "    kiv_arena_free(&qtmp1);\n    return "), 2u) << c.unit;
  Ran r = buildRun(c.unit, {{"print.c", kPrintSidecar}});
  // The value returned by main is the exit status, which shows that i survives the release. A
  // failed build leaves status at 0, so it fails here too.
  EXPECT_EQ(r.status, 3);
}

// An operand read twice (pointer and length) is fixed once unless it is a plain name.
TEST(EmitSlices, OperandReadOnce) {
  checked c = checkedUnit(
      std::string(kPrintDecls) +
      "struct B {\n    items []int\n}\nfunc at(b B, xs []int, i int) int {\n"
      "    return b.items[i] + xs[i]\n}\nfunc main() {\n    b := B\n    put(at(b, []int{1}, 0))\n}\n");
  ASSERT_EQ(c.err, "");
  // The field b.items is copied into qtmp1, which then gives the length for the check; the
  // parameter xs is a plain name, so v_xs is used directly.
  EXPECT_NE(c.unit.find("kiv_slice qtmp1 = (v_b).f_items;"), std::string::npos) << c.unit;
  // The position is that of the opening bracket: column 19 for b.items[i] and column 27 for xs[i]
  // on the same line.
  EXPECT_NE(c.unit.find("kiv_index(\"main.kv:7:19\", qtmp1.n, v_i)"), std::string::npos) << c.unit;
  EXPECT_NE(c.unit.find("kiv_index(\"main.kv:7:27\", v_xs.n, v_i)"), std::string::npos) << c.unit;
  Ran r = buildRun(c.unit, {{"print.c", kPrintSidecar}});
  // b starts with an empty items, so index 0 is already out of range in the left operand and the
  // program aborts before xs is indexed. Status 134 is 128 plus signal 6.
  EXPECT_EQ(r.status, 134);
  EXPECT_EQ(r.err, "kiv: main.kv:7:19: index out of range\n");
}

}  // namespace
}  // namespace kiv::emitc::testing
