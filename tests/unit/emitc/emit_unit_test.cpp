// Unit assembly: section order and fixed texts, structure order, C main, library mode, packages.
#include <gtest/gtest.h>

#include "emit_support.h"
#include "emitc/emit.h"
#include "msg/msg.h"

namespace kiv::emitc::testing {
namespace {

// Compares the C text of whole units with expected fragments, and builds and runs some of them to
// show that the text also behaves. The table test searches the output of unitOf for parts that
// must or must not be there; spacing and the numbers of temporaries count, since the match is
// literal. The tests after it deal with what shows up when units are linked: names that collide,
// program arguments, the calling convention of externs and compiler warnings. Those mostly pair
// the unit with small C sidecars whose functions return telling values.
bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Among the layout rows, A holds a B by value, so the body of B must come first, while the
// pointers between A and C need just the typedefs ahead of the bodies. Results of int and bool are
// both intptr_t in C, so one pair type serves both and no second one may appear. The text "hé"
// becomes three bytes, 104, 195 and 169, because é takes two in UTF-8.
TEST(EmitUnit, SectionsAndEntryPoint) {
  struct row {
    const char* name;
    const char* src;
    // Decides whether KIV_EN is defined: the row with "en" expects it on the first line, the row
    // with "fr" forbids it.
    const char* lang;
    // Selects EmitLib, which gives an exported function external linkage under its bare name,
    // keeps the others static and writes no C main.
    bool lib;
    // The trailing underscore is needed because not is an operator word in C++.
    std::vector<std::string> want, not_;
  } rows[] = {
      {"no structures, no pairs, main with int",
       "func main() int {\n    return 3\n}\n",
       "en",
       false,
       {"#define KIV_EN 1\n/* généré par kiv */\n#include \"kiv_rt.h\"\n\nstatic intptr_t "
        "q_main(void);\n\n#line 1",
        "int kiv_argc;\nchar **kiv_argv;\nint main(int argc, char **argv) {\n    kiv_argc = argc;\n    "
        "kiv_argv = argv;\n"
        "    return (int)q_main();\n}\n"},
       {"typedef"}},
      {"French has no KIV_EN, main without result",
       "func main() {\n}\n",
       "fr",
       false,
       {"/* généré par kiv */\n#include \"kiv_rt.h\"\n\nstatic void q_main(void);\n",
        "    q_main();\n    return 0;\n}\n"},
       {"KIV_EN"}},
      {"a holder after the structure it holds by value",
       "struct A {\n    b B\n    p *C\n}\nstruct B {\n    n int\n}\nstruct C {\n    a *A\n}\nfunc main() "
       "{\n}\n",
       "en",
       false,
       {"typedef struct t_B t_B;\ntypedef struct t_A t_A;\ntypedef struct t_C t_C;\n\nstruct t_B {\n    "
        "intptr_t f_n;\n};\n\n"
        "struct t_A {\n    t_B f_b;\n    t_C * f_p;\n};\n\nstruct t_C {\n    t_A * f_a;\n};\n\n"},
       {}},
      {"one pair for int and bool results",
       "func f() (int, error) {\n    return 1\n}\nfunc g() (bool, error) {\n    return true\n}\nfunc main() "
       "{\n}\n",
       "en",
       false,
       {"typedef struct { intptr_t v; kiv_slice err; } qr_intptr_t;\n\nstatic qr_intptr_t q_f(void);"},
       {"qr_intptr_t_2"}},
      {"library mode: exported names bare and external, others static",
       "func Area(n int) int {\n    return helper(n)\n}\nfunc helper(n int) int {\n    return n\n}\n",
       "en",
       true,
       {"intptr_t Area(intptr_t v_n);\nstatic intptr_t q_helper(intptr_t v_n);\n",
        "    intptr_t qtmp1 = q_helper(v_n);"},
       {"int main(", "kiv_argc"}},
      {"the function body frame, its group first",
       "func f(n int) {\n    if n > 1 {\n        f(n - 1)\n    } else {\n        f(0)\n    }\n    if n > 5 "
       "{\n    } else {\n    }\n}\n"
       "func main() {\n    f(2)\n}\n",
       "en",
       false,
       {"static void q_f(intptr_t v_n) {\n    kiv_group qtmp0 = {0};\n#line 2 \"main.kv\"\n    if ((v_n > "
        "(intptr_t)1)) {\n"
        "    kiv_group qtmp1 = {0};\n#line 3 \"main.kv\"\n    (void)(q_f((v_n - (intptr_t)1)));\n    "
        "kiv_join(&qtmp1);\n"
        "    } else {\n    kiv_group qtmp2 = {0};\n#line 5 \"main.kv\"\n    (void)(q_f((intptr_t)0));\n    "
        "kiv_join(&qtmp2);\n"
        "    }\n#line 7 \"main.kv\"\n    if ((v_n > (intptr_t)5)) {\n    kiv_group qtmp3 = {0};\n    "
        "kiv_join(&qtmp3);\n    }\n"
        "    kiv_join(&qtmp0);\n}\n"},
       {}},
      {"a nested call runs ahead of the statement, the whole value in it",
       "func f(n int) int {\n    return n\n}\nfunc h(n int) {\n}\nfunc main() {\n    h(f(1))\n}\n",
       "en",
       false,
       {"    intptr_t qtmp1 = q_f((intptr_t)1);\n    (void)(q_h(qtmp1));\n"},
       {}},
      {"string literals are constant bytes of their own",
       "func main() {\n    a := \"hé\"\n    b := \"\"\n}\n",
       "en",
       false,
       {"    static const uint8_t qtmp1[] = {104, 195, 169};\n    kiv_slice v_a = (kiv_slice){(void *)qtmp1, "
        "3};\n",
        "    kiv_slice v_b = (kiv_slice){0, 0};\n"},
       {}},
      {"in a right operand, an operand is assigned before a later call runs",
       "struct C {\n    n int\n}\nfunc bump(c *C) int {\n    c.n = c.n + 10\n    return 1\n}\nfunc main() "
       "{\n    c := C\n"
       "    ok := true\n    x := ok && c.n + bump(c) == 11\n}\n",
       "en",
       false,
       {"(qtmp2 = (v_c).f_n, (qtmp2 + (qtmp3 = q_bump(&(v_c)), qtmp3)))"},
       {}},
      {"a chain of plain operators writes its literals as lone ones are written",
       "func main() {\n    n := 2\n    x := n + 1 + 007 + 12 - 0 * n + 0\n}\n",
       "en",
       false,
       {"    intptr_t v_x = (((((v_n + (intptr_t)1) + (intptr_t)7) + (intptr_t)12) - ((intptr_t)0 * v_n)) + "
        "(intptr_t)0);\n"},
       {}},
      {"a chain with a call or a division in it is lowered one operator at a time",
       "func f(n int) int {\n    return n\n}\nfunc main() {\n    n := 2\n    z := n + 1 + f(n) + 2\n"
       "    w := f(1) + n + 3\n    v := n + 1 + n / 2 + 3\n    u := n % 2 + 1 + 3\n}\n",
       "en",
       false,
       {"    intptr_t qtmp1 = (v_n + (intptr_t)1);\n    intptr_t qtmp2 = q_f(v_n);\n    intptr_t qtmp3 = "
        "(qtmp1 "
        "+ qtmp2);\n    intptr_t v_z = (qtmp3 + (intptr_t)2);\n",
        "    intptr_t qtmp4 = q_f((intptr_t)1);\n    intptr_t qtmp5 = (qtmp4 + v_n);\n    intptr_t v_w = "
        "(qtmp5 "
        "+ (intptr_t)3);\n",
        "    intptr_t qtmp6 = (v_n + (intptr_t)1);\n    intptr_t qtmp7 = kiv_div(\"main.kv:8:20\", v_n, "
        "(intptr_t)2);\n    intptr_t qtmp8 = (qtmp6 + qtmp7);\n    intptr_t v_v = (qtmp8 + (intptr_t)3);\n",
        "    intptr_t qtmp9 = kiv_mod(\"main.kv:9:12\", v_n, (intptr_t)2);\n    intptr_t qtmp10 = (qtmp9 + "
        "(intptr_t)1);\n    intptr_t v_u = (qtmp10 + (intptr_t)3);\n"},
       {}},
      {"a loop condition is evaluated again inside the loop",
       "func more(n int) bool {\n    return n < 3\n}\nfunc main() {\n    i := 0\n    for more(i) == true {\n "
       "       i = i + 1\n    }\n}\n",
       "en",
       false,
       {"    while (1) {\n    intptr_t qtmp1 = q_more(v_i);\n    if (!((qtmp1 == (intptr_t)1))) break;\n"},
       {}},
  };
  // Several rows fix the order of evaluation. In ok && c.n + bump(c) == 11, c.n is 0 and is saved
  // in qtmp2 before bump adds 10, so the sum is 0 + 1 and x is false; reading c.n after the call
  // would give 10 + 1 and make it true. A call in a loop condition needs its temporary filled on
  // each turn, so the loop becomes while (1) with the test and the break inside the body.
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // If the program is refused, this is the refusal's text, so the wanted parts are missing and
    // the failure message prints the reason.
    std::string u = unitOf(r.src, r.lang, r.lib);
    for (const std::string& w : r.want) EXPECT_TRUE(has(u, w)) << "missing:\n" << w << "\nin:\n" << u;
    for (const std::string& w : r.not_) EXPECT_FALSE(has(u, w)) << "unexpected: " << w << "\nin:\n" << u;
  }
}

// Two packages whose names would meet once the prefix is glued to them: a root structure and
// function spelled like the imported package's prefixed names, and a root function named len
// while the imported package uses the built-in.
TEST(EmitUnit, PackagesNeverShareNames) {
  // Two files need annotate directly, since unitOf takes one. The second list gives prefixes by
  // file index: main.kv is the root and lib/lib.kv is "pab". The import names that prefix as its
  // path and binds it to lib, and annotate checks the imported package first although its file
  // comes second.
  Prog p = annotate({{"main.kv", std::string(kPrintDecls) +
                                     "import \"pab\" lib\nstruct pabPoint {\n    x int\n}\nfunc pabCount(s "
                                     "string) int {\n    return 7\n}\n"
                                     "func len(n int) int {\n    return n + 100\n}\n"
                                     "func main() {\n    p := pabPoint\n    p.x = 1\n    "
                                     "put(lib.Count(\"abcd\"))\n    put(pabCount(\"x\"))\n    put(len(1))\n"
                                     "    put(lib.Twice(p.x))\n}\n"},
                     {"lib/lib.kv",
                      "struct Point {\n    y int\n    z int\n}\nfunc Count(s string) int {\n    p := Point\n "
                      "   p.y = len(s)\n    return p.y\n}\n"
                      "func Twice(n int) int {\n    return n * 2\n}\n"}},
                    {"", "pab"});
  ASSERT_EQ(p.err, "");
  std::string u;
  // Both packages go into a single C unit, which is why their names can meet at all.
  msg::With("en", [&] { u = Emit(p.files); });
  // The root's pabPoint and the package's Point with its prefix both ask for t_pabPoint. The
  // fields tell them apart: the one with x keeps the plain name, and the one with y and z gets the
  // suffix _2.
  EXPECT_TRUE(has(u, "struct t_pabPoint {\n    intptr_t f_x;\n};"));
  EXPECT_TRUE(has(u, "struct t_pabPoint_2 {\n    intptr_t f_y;\n    intptr_t f_z;\n};"));
  Ran r = buildRun(u, {{"print.c", kPrintSidecar}});
  ASSERT_TRUE(r.built) << r.cc << u;
  // The lines are Count("abcd") through the built-in len, 4; the root's pabCount, 7; the root's
  // own len(1), 1 + 100; and Twice(1), 2.
  EXPECT_EQ(r.out, "4\n7\n101\n2\n");
}

// Externs whose names are the C names the unit would give its own function, structure,
// method, pair type, map helper and temporary: those take the next free name instead, and the
// externs are called under their own names.
TEST(EmitUnit, ExternNamesAreNeverTaken) {
  // Each extern here is spelled like a name the emitter would otherwise choose, and the program
  // uses both sides of each clash, so a mix-up shows either in the text or in the sums printed.
  std::string u = unitOf(
      std::string(kPrintDecls) +
      "extern func q_f() int\nextern func t_P() int\nextern func qm_1_P_3_get() int\n"
      "extern func qr_intptr_t() int\nextern func qfind0() int\nextern func qtmp1() int\n"
      "struct P {\n    n int\n}\nfunc (me *P) get() int {\n    return me.n + 1\n}\n"
      "func f() int {\n    return 10\n}\nfunc g() (int, error) {\n    return 20\n}\n"
      "func run() error {\n    v := g() or return\n    put(v + qr_intptr_t())\n    return nil\n}\n"
      "func main() {\n    p := P\n    p.n = 4\n    put(f() + q_f())\n    put(p.get() + qm_1_P_3_get())\n"
      "    put(t_P())\n    m := map[int]int{1: 30}\n    put(m[1] + qfind0() + qtmp1())\n"
      "    if run() != nil {\n        put(0)\n    }\n}\n");
  // The unit's own names move to the suffix _2, while the extern q_f is still declared as spelled.
  for (const char* w :
       {"static intptr_t q_f_2(void);", "struct t_P_2 {", "static intptr_t qm_1_P_3_get_2(t_P_2 *v_me);",
        "} qr_intptr_t_2;", "static intptr_t qfind0_2(", "extern intptr_t q_f(void);"})
    EXPECT_TRUE(has(u, w)) << "missing: " << w << "\nin:\n" << u;
  // A local temporary named qtmp1 would hide the extern function of that name, and the call to it
  // would no longer compile.
  EXPECT_FALSE(has(u, "qtmp1 =")) << u;
  // The externs return 1 to 6, each a different value, so calling the wrong function changes a
  // sum.
  const char* side =
      "#include <stdint.h>\nintptr_t q_f(void) { return 1; }\nintptr_t t_P(void) { return 2; }\n"
      "intptr_t qm_1_P_3_get(void) { return 3; }\nintptr_t qr_intptr_t(void) { return 4; }\n"
      "intptr_t qfind0(void) { return 5; }\nintptr_t qtmp1(void) { return 6; }\n";
  Ran r = buildRun(u, {{"print.c", kPrintSidecar}, {"names.c", side}});
  ASSERT_TRUE(r.built) << r.cc << u;
  // The sums are f() + q_f(), 10 + 1; p.get() + qm_1_P_3_get(), 5 + 3; t_P(), 2; m[1] + qfind0() +
  // qtmp1(), 30 + 5 + 6; and inside run, 20 + 4. run returns nil, so no 0 follows.
  EXPECT_EQ(r.out, "11\n8\n2\n41\n24\n");
}

TEST(EmitUnit, ArgumentsReachTheProgram) {
  std::string u = unitOf(std::string(kPrintDecls) +
                         "extern func nargs() int\nfunc main() int {\n    put(nargs())\n    return 0\n}\n");
  // The sidecar reads kiv_argc and kiv_argv through extern declarations, so the unit must define
  // them with external linkage and fill them before the program's main runs.
  const char* side =
      "#include <stdint.h>\n#include <stdio.h>\nextern int kiv_argc;\nextern char **kiv_argv;\n"
      "intptr_t nargs(void) { for (int i = 1; i < kiv_argc; i++) puts(kiv_argv[i]); return kiv_argc; }\n";
  // The argument with a space tests that it arrives as one word, and the double dash that it is
  // passed on like the others.
  Ran r = buildRun(u, {{"print.c", kPrintSidecar}, {"args.c", side}}, {"a b", "--", "c"});
  ASSERT_TRUE(r.built) << r.cc;
  // The loop starts at 1 and skips the program's name, but the count includes it: three arguments
  // give 4.
  EXPECT_EQ(r.out, "a b\n--\nc\n4\n");
}

TEST(EmitUnit, ExternCallsFollowTheCConvention) {
  std::string u = unitOf(std::string(kPrintDecls) +
                         "extern func so_somme(buf []u8) int\nextern func so_dup(s string, n int) string\n"
                         "func k() int {\n    put(1)\n    return 2\n}\nfunc main() {\n    name := \"ab\"\n"
                         "    say(so_dup(name, k()))\n    put(so_somme([]u8(name)))\n    defer say(name)\n   "
                         " name = \"zz\"\n}\n");
  // On the C side a string or slice parameter arrives as a pointer followed by a length, and a
  // returned string is a struct of those two fields. raw repeats that layout by hand because the
  // sidecar does not include the runtime header.
  const char* side =
      "#include <stdint.h>\n#include <stdlib.h>\n#include <string.h>\ntypedef struct { uint8_t *p; intptr_t "
      "n; } raw;\n"
      "intptr_t so_somme(uint8_t *v_buf, intptr_t v_buf_n) { intptr_t t = 0; for (intptr_t i = 0; i < "
      "v_buf_n; i++) t += v_buf[i]; return t; }\n"
      "raw so_dup(const uint8_t *p, intptr_t n, intptr_t k) { raw r; r.n = n * k; r.p = malloc(r.n ? r.n : "
      "1);"
      " for (intptr_t i = 0; i < r.n; i++) r.p[i] = p[i % n]; return r; }\n";
  // The declarations are compared as well as the behaviour, since C does not check a prototype
  // against a definition in another source file.
  EXPECT_TRUE(has(u, "extern intptr_t so_somme(uint8_t *v_buf, intptr_t v_buf_n);"));
  EXPECT_TRUE(has(u, "extern kiv_raw so_dup(const uint8_t *v_s, intptr_t v_s_n, intptr_t v_n);"));
  Ran r = buildRun(u, {{"print.c", kPrintSidecar}, {"so.c", side}});
  ASSERT_TRUE(r.built) << r.cc << u;
  // k() prints 1 before so_dup repeats "ab" twice. The bytes of "ab" add up to 97 + 98, which is
  // 195. The deferred say prints ab and not zz, because its argument is taken at the defer, before
  // name is assigned again.
  EXPECT_EQ(r.out, "1\nabab\n195\nab\n");
}

// The units of ordinary programs compile without a single warning at -Wall.
TEST(EmitUnit, CompilesWithoutWarnings) {
  // One program brings together a method on a pointer, a pair result, or return, defer, a call in
  // a right operand, for-in over integers and over bytes, byte conversions and a window, so that
  // the C for each of them passes under -Wall.
  const char* srcs[] = {
      "struct P {\n    x int\n    s string\n}\nfunc (me *P) grow(n int) int {\n    me.x = me.x + n\n    "
      "return me.x\n}\n"
      "func pick(a int, b int) (int, error) {\n    if a > b {\n        return a\n    }\n    if a == b {\n    "
      "    return error(\"same\")\n    }\n"
      "    return b\n}\nfunc run(p *P) error {\n    defer p.grow(1)\n    n := pick(p.x, 3) or return\n    ok "
      ":= n > 1 && p.grow(n) > 0\n"
      "    if ok || p.s == \"x\" {\n        return nil\n    }\n    return error(\"no\")\n}\n"
      "func main() int {\n    p := P\n    xs := []int{1, 2, 3}\n    t := 0\n    for i, x in xs {\n        t "
      "= t + i * x\n    }\n"
      "    cs := []u8(\"abc\")\n    for i, c in cs {\n        if c == cs[0] {\n            t = t + i\n       "
      " }\n    }\n    b := []u8(\"hey\")\n    t = t + len(b) + len(xs[1:])\n"
      "    if run(p) != nil {\n        return 1\n    }\n    return t % 7 / 2\n}\n",
  };
  for (const char* s : srcs) {
    std::string u = unitOf(s);
    // There are no externs, so no sidecar is linked and warnings can come just from the unit and
    // the runtime header it includes.
    Ran r = buildRun(u, {}, {}, {"-Wall"});
    ASSERT_TRUE(r.built) << r.cc << u;
    // A warning does not fail the build, so the compiler's output must be empty as well.
    EXPECT_EQ(r.cc, "") << u;
  }
}

}  // namespace
}  // namespace kiv::emitc::testing
