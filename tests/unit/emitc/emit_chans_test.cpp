// Channels and threads in C text and run: select on unlinked ports, thread entries and spawns.
#include <gtest/gtest.h>

#include "emit_support.h"

namespace kiv::emitc::testing {
namespace {

// A select arm on a port that was never linked is never ready and counts as closed: the
// select fails with "pas relié" instead of handing a null channel to the runtime.
TEST(EmitChans, SelectOnUnlinkedPortFailsUnlinked) {
  checked c = checkedUnit(
      "struct H {\n  e entree[int]\n  s sortie[int]\n}\n"
      "func f(e entree[int]) error {\n  select {\n  case e.send(1) {\n  }\n  } or return\n  return nil\n}\n"
      "func g(e entree[int], s sortie[int]) error {\n  select {\n  case e.send(2) {\n  }\n"
      "  case v := s.receive() {\n  }\n  } or return\n  return nil\n}\n"
      "func main() int {\n  h := H\n  n := 0\n  if f(h.e) == error(\"pas relié\") {\n    n = n + 1\n  }\n"
      "  if g(h.e, h.s) == error(\"pas relié\") {\n    n = n + 2\n  }\n  return n\n}\n");
  ASSERT_EQ(c.err, "");
  EXPECT_NE(c.unit.find(" != 0 && kiv_chan_ready_send("), std::string::npos) << c.unit;
  EXPECT_NE(c.unit.find("? kiv_pas_relie : kiv_ferme"), std::string::npos) << c.unit;
  Ran r = buildRun(c.unit);
  ASSERT_TRUE(r.built) << r.cc;
  EXPECT_EQ(r.status, 3) << r.err;
}

TEST(EmitChans, ThreadEntriesAreNumberedInEmissionOrder) {
  checked c = checkedUnit(std::string(kPrintDecls) +
                          "func hello() {\n  put(1)\n}\n"
                          "func show(s string, n int) {\n  say(s)\n  put(n)\n}\n"
                          "func a() {\n  thread hello()\n}\n"
                          "func b() {\n  thread show(\"texte\", 2)\n}\n"
                          "func main() {\n  a()\n  b()\n}\n");
  ASSERT_EQ(c.err, "");
  // No argument: no argument block, the entry ignores its parameter.
  EXPECT_EQ(c.unit.find("struct kiv_arg_g0"), std::string::npos) << c.unit;
  EXPECT_NE(c.unit.find("static void *kiv_go_g0(void *p) {\n    (void)p;\n"), std::string::npos) << c.unit;
  EXPECT_NE(c.unit.find(", kiv_go_g0, 0);\n"), std::string::npos) << c.unit;
  // A text goes as a heap copy that the entry frees after the call.
  EXPECT_NE(c.unit.find("struct kiv_arg_g1 {\n    kiv_slice f0;\n    intptr_t f1;\n};\n"), std::string::npos)
      << c.unit;
  EXPECT_NE(c.unit.find("    kiv_arena_free(&kiv_thread_arena);\n    free(a->f0.p);\n    free(a);\n"),
            std::string::npos)
      << c.unit;
  Ran r = buildRun(c.unit, {{"print.c", kPrintSidecar}});
  ASSERT_TRUE(r.built) << r.cc;
  EXPECT_EQ(r.out, "1\ntexte\n2\n");
}

}  // namespace
}  // namespace kiv::emitc::testing
