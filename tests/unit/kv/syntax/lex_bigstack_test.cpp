// The large-stack runner: deep recursion survives, results and exceptions come back.
#include <gtest/gtest.h>

#include <stdexcept>

#include "kv/bigstack.h"

namespace kiv::kv {
namespace {

// Each frame's buffer is read after the call returns, so the recursion cannot be folded
// into a loop.
int deep(int n) {
  volatile char frame[512];
  frame[n % 512] = 1;
  if (n == 0) return 0;
  int below = deep(n - 1);
  return below + frame[n % 512];
}

TEST(BigStack, DeepRecursionFitsAndExceptionsPropagate) {
  int got = -1;
  // About 100 MiB of frames, far beyond a default 8 MiB stack.
  runBigStack([&] { got = deep(200000); });
  EXPECT_EQ(got, 200000);
  EXPECT_THROW(runBigStack([] { throw std::runtime_error("x"); }), std::runtime_error);
}

}  // namespace
}  // namespace kiv::kv
