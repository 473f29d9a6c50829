// The pure joins of flow maps at branches and loops, each over a table of both sides.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kv/check/checker.h"

namespace kiv::kv {
namespace {

using States = Map<std::string, int>;

// A path missing from a guard map counts as live, so a one-sided entry is joined against live.
// Moved on one side only becomes maybeMoved, while empty or frozen survives against live. Empty
// against frozen also gives maybeMoved, since neither state holds on both sides.
TEST(CheckFlowJoin, GuardStates) {
  struct row {
    const char* name;
    GuardMap a, b, want;
  };
  using enum guardState;
  std::vector<row> rows = {
      {"both live", {}, {}, {}},
      {"moved on one side is maybe moved", {{"x", moved}}, {}, {{"x", maybeMoved}}},
      {"moved on the other side", {}, {{"x", moved}}, {{"x", maybeMoved}}},
      {"moved on both sides stays moved", {{"x", moved}}, {{"x", moved}}, {{"x", moved}}},
      {"empty and live stays empty", {{"x", empty}}, {}, {{"x", empty}}},
      {"frozen and live stays frozen", {}, {{"x", frozen}}, {{"x", frozen}}},
      {"empty and frozen may be gone", {{"x", empty}}, {{"x", frozen}}, {{"x", maybeMoved}}},
      {"maybe moved and moved", {{"x", maybeMoved}}, {{"x", moved}}, {{"x", maybeMoved}}},
      {"frozen on both sides", {{"x", frozen}}, {{"x", frozen}}, {{"x", frozen}}},
      {"a stored live state is not kept", {{"x", live}}, {}, {}},
      {"paths apart", {{"x", moved}}, {{"y", empty}}, {{"x", maybeMoved}, {"y", empty}}},
  };
  // Whole maps are compared, so a leftover entry fails the row even when its state is live.
  for (const row& r : rows) EXPECT_EQ(joinGuard(r.a, r.b), r.want) << r.name;
}

// Where both sides hold a name the smaller count wins: c has 2 and 1, giving 1. A name on one side
// keeps its count, as d and e do.
TEST(CheckFlowJoin, Defers) {
  EXPECT_EQ(joinDeferred({{"c", 2}, {"d", 1}}, {{"c", 1}, {"e", 3}}), (States{{"c", 1}, {"d", 1}, {"e", 3}}));
  EXPECT_EQ(joinDeferred({{"c", 1}}, {{"c", 4}}), (States{{"c", 1}}));
  EXPECT_EQ(joinDeferred({}, {}), States{});
}

TEST(CheckFlowJoin, IncomingAndReplaced) {
  using Flags = Map<std::string, bool>;
  // The join is a union of the true flags; b is false and leaves no entry.
  EXPECT_EQ(joinIncoming({{"a", true}, {"b", false}}, {{"c", true}}), (Flags{{"a", true}, {"c", true}}));
  // Re-fills count only where both sides made them; what held before stays.
  EXPECT_EQ(joinReplaced({{"p", true}}, {{"a", true}, {"b", true}}, {{"a", true}, {"b", false}}),
            (Flags{{"p", true}, {"a", true}}));
  // A re-fill known to the first side alone is dropped.
  EXPECT_EQ(joinReplaced({}, {{"a", true}}, {}), Flags{});
}

// The first side wins a conflict only if its source is not empty: x with "" and "1:" gives "1:".
TEST(CheckFlowJoin, Origins) {
  using Srcs = Map<std::string, std::string>;
  struct row {
    const char* name;
    Srcs a, b, want;
  };
  std::vector<row> rows = {
      {"union", {{"x", "0:"}}, {{"y", "1:f"}}, {{"x", "0:"}, {"y", "1:f"}}},
      {"same source", {{"x", "0:"}}, {{"x", "0:"}}, {{"x", "0:"}}},
      {"different sources keep the first", {{"x", "0:"}}, {{"x", "1:"}}, {{"x", "0:"}}},
      {"empty sources are dropped", {{"x", ""}}, {{"x", "1:"}, {"y", ""}}, {{"x", "1:"}}},
  };
  for (const row& r : rows) EXPECT_EQ(joinOrigin(r.a, r.b), r.want) << r.name;
}

// An owner survives only where both sides name the same one; a differing or one-sided owner
// becomes "?".
TEST(CheckFlowJoin, PortOwners) {
  using Tags = Map<std::string, std::string>;
  auto m = [](Tags t) { return std::make_shared<Tags>(std::move(t)); };
  EXPECT_EQ(joinPort(nullptr, nullptr), nullptr);
  // With no owners on either side the result is null, not an empty map.
  EXPECT_EQ(joinPort(m({}), nullptr), nullptr);
  Ref<Tags> j = joinPort(m({{"e", "c:ch"}, {"f", "c:a"}}), m({{"e", "c:ch"}, {"f", "c:b"}, {"g", "q"}}));
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(*j, (Tags{{"e", "c:ch"}, {"f", "?"}, {"g", "?"}}));
  // A null side acts as a map without owners, so e loses its known owner.
  Ref<Tags> one = joinPort(m({{"e", "c:ch"}}), nullptr);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(*one, (Tags{{"e", "?"}}));
}

TEST(CheckFlowJoin, FrozenStorageAndStorage) {
  using Ids = Map<int, bool>;
  // Ids flagged false are left out of the union, so 2 disappears.
  EXPECT_EQ(joinFrozenSt({{1, true}, {2, false}}, {{3, true}}), (Ids{{1, true}, {3, true}}));
  // Where both sides hold a name, the second side's id wins.
  EXPECT_EQ(joinStor({{"a", 1}, {"b", 2}}, {{"b", 5}, {"c", 3}}), (States{{"a", 1}, {"b", 5}, {"c", 3}}));
}

// Here x takes the larger of 1 and 3, y has a state but only a 0 stamp, and z has a stamp of 4 but
// no state.
TEST(CheckFlowJoin, Stamps) {
  // Only paths that keep a guard state keep a stamp, the larger one, when above 0.
  EXPECT_EQ(joinStamps({{"x", guardState::maybeMoved}, {"y", guardState::empty}}, {{"x", 1}, {"z", 4}},
                       {{"x", 3}, {"y", 0}}),
            (States{{"x", 3}}));
}

// The parent is the path without its last step, either a field or one "[]". When nothing precedes
// that step, as in "x", ".f" or "[]", there is no parent.
TEST(CheckFlowJoin, ParentSlots) {
  struct row {
    const char* path;
    std::optional<std::string> want;
  };
  std::vector<row> rows = {
      {"x", std::nullopt}, {"x.f", "x"},     {"x.f.g", "x.f"},     {"x[]", "x"},         {"x[][]", "x[]"},
      {"x.f[]", "x.f"},    {"x[].f", "x[]"}, {".f", std::nullopt}, {"[]", std::nullopt},
  };
  for (const row& r : rows) EXPECT_EQ(parentSlot(r.path), r.want) << r.path;
}

}  // namespace
}  // namespace kiv::kv
