// Generated programs built with the host cc and run: values, order, faults, defer, externs.
#include <gtest/gtest.h>

#include "emit_support.h"
#include "emitc/emit.h"
#include "msg/msg.h"

namespace kiv::emitc::testing {
namespace {

// Fields are name, source, exit status, standard output and standard error. Positions count two
// lines of print declarations, so 8:11 is the division sign on the sixth line of its source. In
// c.n + bump(c), the 1 is read before bump makes it 11, hence 2. In the equality row, strings and
// slices compare by where they point, so two literals ab differ, while errors compare by text. In
// the defer row, show(b) prints 0: it kept the b of the defer statement, though b.v was later set
// to 3 and then to 7.
const runRow kRuns[] = {
    {"recursion and results",
     "func fib(n int) int {\n    if n < 2 {\n        return n\n    }\n    return fib(n - 1) + fib(n - 2)\n}\n"
     "func main() int {\n    put(fib(10))\n    return fib(7)\n}\n",
     13, "55\n", ""},
    {"main without result exits 0", "func main() {\n    put(1)\n}\n", 0, "1\n", ""},
    {"division truncates, integers wrap",
     "func main() {\n    put(7 / 2)\n    put(-7 % 2)\n    big := 9223372036854775807\n    put(big + 1)\n"
     "    low := -9223372036854775807 - 1\n    put(low / -1)\n    put(low % -1)\n    put(-low)\n}\n",
     0, "3\n-1\n-9223372036854775808\n-9223372036854775808\n0\n-9223372036854775808\n", ""},
    {"division by zero faults at the operator",
     "func zero() int {\n    return 0\n}\nfunc main() {\n    put(1)\n    put(5 / zero())\n    put(2)\n}\n",
     134, "1\n", "kiv: main.kv:8:11: division by zero\n"},
    {"remainder by zero faults", "func main() {\n    z := 0\n    put(5 % z)\n}\n", 134, "",
     "kiv: main.kv:5:11: division by zero\n"},
    {"an operand is read before a later call changes it",
     "struct C {\n    n int\n}\nfunc bump(c *C) int {\n    c.n = c.n + 10\n    return 1\n}\n"
     "func main() {\n    c := C\n    c.n = 1\n    put(c.n + bump(c))\n    put(c.n)\n    put(1 + "
     "bump(c))\n}\n",
     0, "2\n11\n2\n", ""},
    {"an element is read before a later call writes it",
     "func g(xs []int) int {\n    xs[0] = 100\n    return 1\n}\n"
     "func main() {\n    xs := []int{5, 6}\n    put(xs[0] + g(xs))\n    put(xs[0])\n    xs[1] = 7\n    "
     "put(xs[1] * g(xs))\n}\n",
     0, "6\n100\n7\n", ""},
    {"arguments run left to right",
     "func a(n int) int {\n    put(n)\n    return n\n}\nfunc two(x int, y int) int {\n    return x * 10 + "
     "y\n}\n"
     "func main() {\n    put(two(a(1), a(2)))\n    put(a(3) - a(4))\n}\n",
     0, "1\n2\n12\n3\n4\n-1\n", ""},
    {"compound assignment evaluates its target once",
     "func at(n int) int {\n    put(n)\n    return n\n}\nfunc main() {\n    xs := []int{1, 2, 3}\n    "
     "xs[at(1)] += 10\n"
     "    put(xs[1])\n    n := 5\n    n *= at(2)\n    put(n)\n}\n",
     0, "1\n12\n2\n10\n", ""},
    {"short circuit runs the right operand only when needed",
     "func side(b bool) bool {\n    put(9)\n    return b\n}\nfunc main() {\n    t := true\n    f := false\n"
     "    if f && side(true) {\n        put(1)\n    }\n    if t || side(true) {\n        put(2)\n    }\n"
     "    if t && side(false) {\n        put(3)\n    }\n    x := f || side(true)\n    if x {\n        "
     "put(4)\n    }\n}\n",
     0, "2\n9\n9\n4\n", ""},
    {"or return inside a right operand runs only when evaluated",
     "func may(n int) (int, error) {\n    if n < 0 {\n        return error(\"negative\")\n    }\n    return "
     "n\n}\n"
     "func test(gate bool, n int) (bool, error) {\n    ok := gate && (may(n) or return) > 1\n    return "
     "ok\n}\n"
     "func run() error {\n    a := test(false, -1) or return\n    put(0)\n    if a {\n        put(1)\n    }\n"
     "    b := test(true, 5) or return\n    if b {\n        put(2)\n    }\n    c := test(true, -1) or "
     "return\n"
     "    if c {\n        put(3)\n    }\n    put(9)\n    return nil\n}\n"
     "func main() int {\n    e := run()\n    if e == error(\"negative\") {\n        return 7\n    }\n    "
     "return 0\n}\n",
     7, "0\n2\n", ""},
    {"a method through an element address in a right operand",
     "struct P {\n    n int\n}\nfunc (me *P) inc() int {\n    me.n = me.n + 1\n    return me.n\n}\n"
     "func main() {\n    a := P\n    b := P\n    ps := []P{a, b}\n    go := false\n    if go && ps[0].inc() "
     "== 1 {\n        put(1)\n    }\n"
     "    put(ps[0].n)\n    go = true\n    if go && ps[1].inc() == 1 {\n        put(2)\n    }\n    "
     "put(ps[1].n)\n}\n",
     0, "0\n2\n1\n", ""},
    {"methods through pointers and copies",
     "struct Point {\n    x int\n    y int\n}\nfunc (me *Point) move(d int) {\n    me.x = me.x + d\n    me.y "
     "= me.y + d\n}\n"
     "func (me Point) sum() int {\n    me.x = 0\n    return me.x + me.y\n}\nfunc shift(p *Point) {\n    "
     "p.move(5)\n}\n"
     "func main() {\n    p := Point\n    p.x = 1\n    p.y = 2\n    p.move(10)\n    put(p.x)\n    shift(p)\n  "
     "  put(p.y)\n"
     "    put(p.sum())\n    put(p.x)\n}\n",
     0, "11\n17\n17\n16\n", ""},
    {"null pointer faults at the selector",
     "struct N {\n    v int\n    next *N\n}\nfunc main() {\n    a := N\n    put(a.next.v)\n}\n", 134, "",
     "kiv: main.kv:9:16: null pointer\n"},
    {"equality of every plain type",
     "struct S {\n    n int\n    s string\n    e error\n}\nfunc main() {\n    a := \"ab\"\n    b := \"ab\"\n"
     "    c := a\n    if a == b {\n        put(1)\n    }\n    if a == c {\n        put(2)\n    }\n    if "
     "\"\" == \"\" {\n        put(3)\n    }\n"
     "    e := error(\"x\")\n    if e == error(\"x\") {\n        put(4)\n    }\n    if e != nil {\n        "
     "put(5)\n    }\n"
     "    n := error(\"\")\n    if n == nil {\n        put(6)\n    }\n    s := S\n    s.n = 1\n    s.s = a\n "
     "   t := S\n    t.n = 1\n    t.s = a\n"
     "    if s == t {\n        put(7)\n    }\n    t.s = b\n    if s != t {\n        put(8)\n    }\n"
     "    xs := []int{1}\n    ys := xs\n    if xs == ys {\n        put(9)\n    }\n    if a[0:0] != \"\" {\n  "
     "      put(10)\n    }\n"
     "    if []u8(a) != []u8(a) {\n        put(11)\n    }\n    if true == !false {\n        put(12)\n    "
     "}\n}\n",
     0, "2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n", ""},
    {"or return unwinds every open block, innermost first",
     "func note(n int) {\n    put(n)\n}\nfunc fail(n int) (int, error) {\n    if n > 2 {\n        return "
     "error(\"boom\")\n    }\n"
     "    return n\n}\nfunc work() error {\n    defer note(1)\n    i := 0\n    for i < 5 {\n        defer "
     "note(10 + i)\n"
     "        if i >= 0 {\n            defer note(100 + i)\n            v := fail(i) or return\n            "
     "put(v)\n        }\n"
     "        i = i + 1\n    }\n    return nil\n}\nfunc main() int {\n    e := work()\n    if e == "
     "error(\"boom\") {\n        return 4\n    }\n    return 0\n}\n",
     4, "0\n100\n10\n1\n101\n11\n2\n102\n12\n103\n13\n1\n", ""},
    {"defer runs last first with arguments taken at the statement",
     "struct B {\n    v int\n}\nfunc (me *B) set(n int) {\n    me.v = n\n}\nfunc show(b B) {\n    "
     "put(b.v)\n}\n"
     "func run() {\n    n := 1\n    defer put(n)\n    n = 2\n    defer put(n)\n    b := B\n    defer "
     "show(b)\n    defer b.set(7)\n    b.v = 3\n}\n"
     "func main() {\n    run()\n    put(0)\n}\n",
     0, "0\n2\n1\n0\n", ""},
    {"returned values are fixed before deferred calls",
     "struct B {\n    v int\n}\nfunc (me *B) set(n int) {\n    me.v = n\n}\nfunc get() int {\n    b := B\n   "
     " b.v = 5\n    defer b.set(9)\n"
     "    return b.v\n}\nfunc pair(n int) (int, error) {\n    if n == 0 {\n        return nil\n    }\n    if "
     "n == 1 {\n        return error(\"one\")\n    }\n"
     "    return n * 2\n}\nfunc fwd(n int) (int, error) {\n    return pair(n)\n}\nfunc run() error {\n    "
     "put(get())\n"
     "    a := fwd(0) or return\n    put(a)\n    b := fwd(3) or return\n    put(b)\n    c := fwd(1) or "
     "return\n    put(c)\n"
     "    return nil\n}\nfunc main() int {\n    if run() == error(\"one\") {\n        return 3\n    }\n    "
     "return 0\n}\n",
     3, "5\n0\n6\n", ""},
    {"loops re-test a condition with calls, for in over slices and bytes",
     "func below(i int, n int) bool {\n    put(i)\n    return i < n\n}\nfunc main() {\n    i := 0\n    for "
     "below(i, 2) {\n        i += 1\n    }\n"
     "    for k, x in []int{7, 8} {\n        put(k * 10 + x)\n    }\n    t := 0\n    letters := "
     "[]u8(\"ABC\")\n"
     "    for c in []u8(\"AB\") {\n        for k, d in letters {\n            if c == d {\n                t "
     "= t * 1000 + 65 + k\n"
     "            }\n        }\n    }\n    put(t)\n}\n",
     0, "0\n1\n2\n7\n18\n65066\n", ""},
    {"a window out of range and an index out of range fault",
     "func main() {\n    s := \"hello\"\n    say(s[1:3])\n    say(s[2:])\n    put(len(s[:0]))\n    xs := "
     "[]int{1, 2}\n    put(xs[len(xs)])\n}\n",
     134, "el\nllo\n0\n", "kiv: main.kv:9:11: index out of range\n"},
    {"a million byte conversions do not grow the stack",
     "func count(b []u8) int {\n    return len(b)\n}\nfunc main() {\n    s := "
     "\"0123456789abcdefghij0123456789abcdefghij\"\n    i := 0\n    t := 0\n"
     "    for i < 1000000 {\n        t = t + count([]u8(s))\n        i = i + 1\n    }\n    put(t)\n}\n",
     0, "40000000\n", ""},
};

// Each row is checked by the real checker first: a refusal fails the row.
TEST(EmitRun, Programs) {
  // Rows are separate programs, so a fault ends only its own run, and output written before the
  // fault is still expected. In the unwinding row, fail(3) returns an error while three deferred
  // calls are open, and they print 103, 13 and 1 before main turns the error into status 4. The
  // last row converts 40 bytes a million times and sums the lengths to 40000000; stack space taken
  // on each pass and held until the function returns would add up to far more than one conversion
  // needs.
  for (const runRow& row : kRuns) expectRun(row);
}

}  // namespace
}  // namespace kiv::emitc::testing
