// The per-function state of the checker record: a snapshot round-trips every field, and a
// reset gives every field its empty value.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>

#include "kv/check/checker.h"

namespace kiv::kv {
namespace {

// Every field of fnState, in order. A field added to fnState without being added here fails to
// compile, so the tests below cover it.
auto fieldsOf(fnState& s) {
  auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21,
         f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37, f38, f39, f40, f41,
         f42, f43, f44, f45, f46, f47, f48, f49, f50] = s;
  return std::tie(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19,
                  f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37,
                  f38, f39, f40, f41, f42, f43, f44, f45, f46, f47, f48, f49, f50);
}

// Gives a field a value that no reset state has: a new map or list, a non-zero number.
template <class T>
void fill(Ref<T>& r) {
  r = fresh<T>();
}
void fill(int& i) { i = 7; }
void fill(bool& b) { b = true; }
void fill(std::string& s) { s = "x"; }
void fill(Fn*& f) {
  static Fn fn;
  f = &fn;
}

template <class F, class Tuple, size_t... I>
void eachField(F&& f, Tuple& a, Tuple& b, std::index_sequence<I...>) {
  (f(I, std::get<I>(a), std::get<I>(b)), ...);
}
template <class F>
void eachField(F&& f, fnState& a, fnState& b) {
  auto ta = fieldsOf(a);
  auto tb = fieldsOf(b);
  eachField(f, ta, tb, std::make_index_sequence<std::tuple_size_v<decltype(ta)>>{});
}

TEST(CheckSnap, RoundTripsEveryPerFunctionField) {
  checker c;
  fnState& live = c;
  std::apply([](auto&... f) { (fill(f), ...); }, fieldsOf(live));
  c.curPath = "a.kv";
  fnState filled = live;
  flowSnap s = c.snap();
  c.resetFlow();
  c.curPath = "b.kv";
  eachField([](size_t i, auto& now, auto& was) { EXPECT_NE(now, was) << "field " << i << " not reset"; },
            live, filled);
  c.restore(s);
  EXPECT_EQ(c.curPath, "a.kv");
  eachField([](size_t i, auto& now, auto& was) { EXPECT_EQ(now, was) << "field " << i << " not restored"; },
            live, filled);
}

TEST(CheckSnap, ResetGivesTheEmptyState) {
  checker c;
  fnState& live = c;
  std::apply([](auto&... f) { (fill(f), ...); }, fieldsOf(live));
  c.resetFlow();
  EXPECT_EQ(c.blockDepth, 0);
  EXPECT_EQ(*c.groupDepths, std::vector<int>{0});
  EXPECT_FALSE(c.preLoop);
  EXPECT_TRUE(c.vars->empty());
  EXPECT_TRUE(c.guardStates->empty());
  EXPECT_EQ(c.curFn, nullptr);
  EXPECT_TRUE(c.destName.empty());
}

}  // namespace
}  // namespace kiv::kv
