// Interfaces: table types, one table of wrappers per package, structure and interface, boxing,
// and calls through an interface in statement and inline form, in C text and run.
#include <gtest/gtest.h>

#include "emit_support.h"
#include "emitc/emit.h"
#include "msg/msg.h"

namespace kiv::emitc::testing {
namespace {

// For text whose position and number don't matter; where a duplicate would be wrong, the tests use
// count instead.
bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Sq mixes receivers on purpose: grow takes a pointer and area a value, so the two wrappers must
// pass the boxed structure differently. Sized is a one-method subset of Shape, which lets the same
// structure need two tables. use grows the boxed copy by 2 before squaring, so s = 3 gives 25
// while the caller's Sq stays at 3. There is no main here; the tests append their own.
const char* kShapes =
    "interface Shape {\n    grow(n int)\n    area() int\n}\n"
    "interface Sized {\n    area() int\n}\n"
    "struct Sq {\n    s int\n}\n"
    "func (me *Sq) grow(n int) {\n    me.s += n\n}\n"
    "func (me Sq) area() int {\n    return me.s * me.s\n}\n"
    "func use(sh Shape) int {\n    sh.grow(2)\n    return sh.area()\n}\n"
    "func size(z Sized) int {\n    return z.area()\n}\n";

// A table or wrapper emitted once per boxing site would be a redefinition in C, so the exact
// number of copies is what matters here. Names carry the length of each part, as in
// qv_2_Sq_5_Shape, where Sq has 2 letters and Shape has 5; that keeps the boundaries between parts
// readable.
TEST(EmitIface, OneTablePerPackageStructureAndInterface) {
  struct row {
    const char* name;
    const char* main;
    // Exact text paired with its expected number of occurrences. A zero proves absence: a program
    // that boxes only to Shape must get no Sized table.
    std::vector<std::pair<std::string, size_t>> counts;
  } rows[] = {
      {"one interface boxed at three sites",
       "func main() {\n    q := Sq\n    q.s = 3\n    put(use(q))\n    put(use(q))\n    sh := Shape\n    sh = "
       "q\n    put(sh.area())\n}\n",
       {{"static const qi_5_Shape qv_2_Sq_5_Shape = {qbox_2_Sq_5_Shape_4_grow, qbox_2_Sq_5_Shape_4_area};\n",
         1},
        {"static void qbox_2_Sq_5_Shape_4_grow(void *p, intptr_t v_n) {\n    qm_2_Sq_4_grow(((t_Sq *)p), "
         "v_n);\n}\n",
         1},
        {"static intptr_t qbox_2_Sq_5_Shape_4_area(void *p) {\n    return qm_2_Sq_4_area((*(t_Sq *)p));\n}\n",
         1},
        {"(kiv_iface){.p = (void *)&qtmp", 3},
        {"qv_2_Sq_5_Sized", 0}}},
      {"two interfaces, two tables",
       "func main() {\n    q := Sq\n    q.s = 3\n    put(use(q))\n    put(size(q))\n    put(size(q))\n}\n",
       {{"static const qi_5_Shape qv_2_Sq_5_Shape = {", 1},
        {"static const qi_5_Sized qv_2_Sq_5_Sized = {qbox_2_Sq_5_Sized_4_area};\n", 1},
        {"static intptr_t qbox_2_Sq_5_Sized_4_area(void *p) {\n", 1}}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // The print declarations lead the source because put must be declared for the checker; the C
    // body behind it is linked in later from print.c.
    checked c = checkedUnit(std::string(kPrintDecls) + kShapes + r.main);
    ASSERT_EQ(c.err, "");
    // In the first row, two calls of use and one assignment to sh make three boxes, yet all three
    // point at the single Shape table.
    for (auto& [text, n] : r.counts) EXPECT_EQ(count(c.unit, text), n) << text << "\n" << c.unit;
    // Wrappers and tables come after the prototypes they call, before every function body.
    EXPECT_LT(c.unit.find("static void qm_2_Sq_4_grow(t_Sq *v_me, intptr_t v_n);"),
              c.unit.find("static const qi_5_Shape"));
    // A text missing on the left gives npos, the largest size_t, so the comparison fails instead
    // of passing unnoticed.
    EXPECT_LT(c.unit.find("static const qi_5_Shape"), c.unit.find("static intptr_t q_use(kiv_iface v_sh) {"));
    // This test reads no program output; building is the check that the tables, wrappers and
    // prototypes agree in the eyes of a real C compiler.
    Ran run = buildRun(c.unit, {{"print.c", kPrintSidecar}});
    ASSERT_TRUE(run.built) << run.cc;
  }
}

// Both packages declare the same Shape, Sq and methods. Without the package prefix in the symbols,
// the two sets would collide in the one C unit.
TEST(EmitIface, TwoPackagesHaveOneTableEach) {
  std::string lib =
      std::string(kShapes) + "func Use(n int) int {\n    q := Sq\n    q.s = n\n    return use(q)\n}\n";
  // The imported package uses the prefix pab, which then shows up in its types, wrappers and
  // tables.
  Prog p =
      annotate({{"main.kv", std::string(kPrintDecls) + "import \"pab\" lib\n" + kShapes +
                                "func main() {\n    q := Sq\n    q.s = 1\n    put(use(q))\n    put(use(q))\n"
                                "    put(lib.Use(3))\n}\n"},
                {"lib/lib.kv", lib}},
               {"", "pab"});
  ASSERT_EQ(p.err, "");
  std::string u;
  // Message texts are looked up while Emit runs, so the language has to be set around the call,
  // not after it.
  msg::With("en", [&] { u = Emit(p.files); });
  // This can't match the other package's table by accident, because that one is typed
  // qi_8_pabShape; the 8 counts the three letters of the prefix plus the five of Shape.
  EXPECT_EQ(count(u, "static const qi_5_Shape qv_2_Sq_5_Shape = {"), 1u) << u;
  EXPECT_EQ(count(u,
                  "static const qi_8_pabShape pabqv_2_Sq_5_Shape = {pabqbox_2_Sq_5_Shape_4_grow, "
                  "pabqbox_2_Sq_5_Shape_4_area};\n"),
            1u)
      << u;
  // The wrapper must reach its own package's method and cast to its own package's structure, not
  // to the Sq of the same name in main.
  EXPECT_TRUE(has(u, "    return pabqm_2_Sq_4_area((*(t_pabSq *)p));\n")) << u;
  Ran r = buildRun(u, {{"print.c", kPrintSidecar}});
  ASSERT_TRUE(r.built) << r.cc << u;
  // In main, 1 + 2 squared is 9, and it is 9 again on the second call because grow changed only
  // the box. lib.Use(3) gives 5 squared.
  EXPECT_EQ(r.out, "9\n9\n25\n");
}

// Src joins a method that can fail with one that returns nothing and takes a string, so table
// entries need a pair result, a void result and a slice parameter.
TEST(EmitIface, TableTypesAndFailingMethods) {
  checked c =
      checkedUnit(std::string(kPrintDecls) +
                  "interface Src {\n    next() (int, error)\n    push(s string, k int)\n}\n"
                  "struct C {\n    n int\n}\n"
                  "func (me *C) next() (int, error) {\n    if me.n == 0 {\n        return error(\"fin\")\n"
                  "    }\n    me.n -= 1\n    return me.n\n}\n"
                  "func (me C) push(s string, k int) {\n    say(s)\n}\n"
                  "func take(s Src) error {\n    n := s.next() or return\n    put(n)\n    return nil\n}\n"
                  "func main() {\n    c := C\n    c.n = 2\n    e := take(c)\n    e = take(c)\n    if e "
                  "== nil {\n        put(7)\n    }\n}\n");
  ASSERT_EQ(c.err, "");
  // Table members follow the order in which the interface declares its methods, and the
  // initialiser of a table lists its wrappers by position. The receiver is a void pointer, since
  // one table type serves any structure that satisfies the interface.
  EXPECT_TRUE(
      has(c.unit,
          "typedef struct {\n    qr_intptr_t (*m_next)(void *);\n    void (*m_push)(void *, kiv_slice, "
          "intptr_t);\n} qi_3_Src;\n\n"))
      << c.unit;
  // The pair is returned whole, so a failure passes through the wrapper untouched. next has a
  // pointer receiver and therefore works directly on the boxed copy.
  EXPECT_TRUE(has(c.unit,
                  "static qr_intptr_t qbox_1_C_3_Src_4_next(void *p) {\n    return "
                  "qm_1_C_4_next(((t_C *)p));\n}\n"))
      << c.unit;
  // A value receiver makes the wrapper dereference the box, so the method gets a copy of its own.
  EXPECT_TRUE(has(c.unit,
                  "static void qbox_1_C_3_Src_4_push(void *p, kiv_slice v_s, intptr_t v_k) {\n    "
                  "qm_1_C_4_push((*(t_C *)p), v_s, v_k);\n}\n"))
      << c.unit;
  // The pair type comes before the table type that names it.
  EXPECT_LT(c.unit.find("} qr_intptr_t;"), c.unit.find("} qi_3_Src;"));
  // If both calls shared one C, the second would start from 1 and print 0. The 7 shows that a
  // successful result leaves a nil error behind.
  Ran r = buildRun(c.unit, {{"print.c", kPrintSidecar}});
  ASSERT_TRUE(r.built) << r.cc;
  // Each box copies c afresh: both calls start from 2.
  EXPECT_EQ(r.out, "1\n1\n7\n");
}

// Statement form: the receiver copied, the arguments evaluated, then the nil test, then the
// call. Inline form: one comma expression doing the same, receiver and arguments once each.
TEST(EmitIface, CallForms) {
  // f prints its argument before returning it, so the output reveals both the order of evaluation
  // and any repeated evaluation. k prints the field to show that the receiver arrived intact.
  const std::string decls = std::string(kPrintDecls) +
                            "interface I {\n    m(a int, b int) int\n    k()\n}\n"
                            "struct S {\n    n int\n}\n"
                            "func (me S) m(a int, b int) int {\n    return me.n + a * 10 + b\n}\n"
                            "func (me S) k() {\n    put(me.n)\n}\n"
                            "func f(n int) int {\n    put(n)\n    return n\n}\n";
  // The second run stops at the false condition after k; the third passes an interface that was
  // never assigned, to reach the nil test.
  checked c =
      checkedUnit(decls +
                  "func run(ok bool, i I) {\n    i.k()\n    if ok && i.m(f(1), f(2)) > 0 {\n        "
                  "put(100)\n    }\n}\n"
                  "func main() {\n    s := S\n    s.n = 5\n    run(true, s)\n    run(false, s)\n    none "
                  ":= I\n    run(false, none)\n}\n");
  ASSERT_EQ(c.err, "");
  // The text is cut at the first closing brace in column one, so temporaries and calls of other
  // functions can't affect the counts below. If the heading is absent, substr throws and the test
  // fails.
  std::string body = c.unit.substr(c.unit.find("static void q_run(intptr_t v_ok, kiv_iface v_i) {"));
  body = body.substr(0, body.find("\n}\n"));
  // Both the data pointer and the table pointer are tested before the table is read. Column 7 is
  // that of the method name, not of the receiver.
  EXPECT_TRUE(has(
      body,
      "    kiv_iface qtmp1 = v_i;\n    if (qtmp1.p == 0 || qtmp1.vt == 0) "
      "kiv_fault(\"main.kv:21:7\", \"empty interface\");\n    (void)(((qi_1_I *)qtmp1.vt)->m_k(qtmp1.p));\n"))
      << body;
  // C leaves the evaluation order of call arguments unspecified, while the comma operator runs
  // left to right. Storing receiver and arguments in temporaries first therefore fixes the order.
  EXPECT_TRUE(has(body,
                  "(qtmp3 = (v_i), qtmp5 = ((qtmp4 = q_f((intptr_t)1), qtmp4)), qtmp7 = ((qtmp6 = "
                  "q_f((intptr_t)2), qtmp6)), "));
  // Both arms of a C conditional need compatible types, so the fault arm ends in a zero of the
  // method's result type even though that value is not used.
  EXPECT_TRUE(has(body,
                  "(qtmp3.p == 0 || qtmp3.vt == 0 ? (kiv_fault(\"main.kv:22:16\", \"empty interface\"), "
                  "(intptr_t){0}) : ((qi_1_I *)qtmp3.vt)->m_m(qtmp3.p, qtmp5, qtmp7)))"))
      << body;
  // One copy belongs to the call of k and the other to the call of m. A third would mean that a
  // receiver was evaluated twice.
  EXPECT_EQ(count(body, "= v_i;") + count(body, "= (v_i)"), 2u) << body;
  EXPECT_EQ(count(body, "q_f("), 2u) << body;
  EXPECT_LT(body.find("q_f((intptr_t)1)"), body.find("q_f((intptr_t)2)"));
  // No statement of the right operand runs ahead of the condition.
  EXPECT_EQ(count(body, "    if ("), 2u) << body;
  Ran r = buildRun(c.unit, {{"print.c", kPrintSidecar}});
  ASSERT_TRUE(r.built) << r.cc;
  // Only the first run reaches the call; the nil interface faults at k.
  EXPECT_EQ(r.out, "5\n1\n2\n100\n5\n");
  // The same status is expected of the other faulting programs in these tests.
  EXPECT_EQ(r.status, 134);
  EXPECT_EQ(r.err, "kiv: main.kv:21:7: empty interface\n");
}

// Outside loops a box writes one frame variable; in a loop a kept box takes a block of the
// function's arena at each evaluation.
TEST(EmitIface, BoxStorage) {
  // The first box is passed on at once outside the loop; the second is assigned to keep, which
  // outlives the iteration that made it.
  checked c =
      checkedUnit(std::string(kPrintDecls) + kShapes +
                  "func main() {\n    q := Sq\n    q.s = 1\n    put(size(q))\n    keep := Sized\n    i := "
                  "0\n    for i < 2 {\n        q.s = i + 1\n        keep = q\n        i += 1\n    }\n    "
                  "put(size(keep))\n}\n");
  ASSERT_EQ(c.err, "");
  std::string body = c.unit.substr(c.unit.find("static void q_main(void) {"));
  // The variable is declared apart from its store, because the interface value holds its address
  // and the variable must still exist when that address is used.
  EXPECT_TRUE(has(body, "    t_Sq qtmp2;\n")) << body;
  EXPECT_TRUE(has(body, "    qtmp2 = (v_q);\n")) << body;
  EXPECT_TRUE(has(body, "(kiv_iface){.p = (void *)&qtmp2, .vt = (void *)&qv_2_Sq_5_Sized}")) << body;
  // The text stops after the file name, so the test does not depend on the exact position of the
  // box in the source.
  EXPECT_TRUE(has(body, " = (t_Sq *)kiv_alloc(\"main.kv:")) << body;
  // Blocks taken in the loop are released together with the arena, not one by one, so a single
  // release is expected in main.
  EXPECT_EQ(count(body, "kiv_arena_free("), 1u) << body;
  Ran r = buildRun(c.unit, {{"print.c", kPrintSidecar}});
  ASSERT_TRUE(r.built) << r.cc;
  // size(q) sees s = 1. The last pass of the loop boxes s = 2, so keep yields 4.
  EXPECT_EQ(r.out, "1\n4\n");
}

}  // namespace
}  // namespace kiv::emitc::testing
