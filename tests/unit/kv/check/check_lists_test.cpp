// Checker tests for the lists of the long-kept tables: the list whose entries stay put (places
// kept through growth, the order of a walk, moves, clears, the entries' lifetimes) and the list
// of exact length (assigned again longer, shorter, as long and empty; copies and moves).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kv/check/lists.h"

namespace kiv::kv {
namespace {

// Counts the entries alive, so that a list that leaks or destroys twice shows.
struct counted {
  static int alive;
  std::string text;
  explicit counted(std::string t) : text(std::move(t)) { alive++; }
  counted(const counted&) = delete;
  ~counted() { alive--; }
};
int counted::alive = 0;

std::vector<std::string> walked(const stableList<counted>& l) {
  std::vector<std::string> out;
  for (const counted& c : l) out.push_back(c.text);
  return out;
}

std::vector<std::string> texts(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; i++) out.push_back("entry number " + std::to_string(i));
  return out;
}

// Sizes at, just below and just past the ends of the first chunks, and far past the size
// where chunks stop growing.
TEST(CheckLists, PlacesAndOrder) {
  for (int n : {0, 1, 3, 4, 5, 11, 12, 13, 28, 29, 1000, 5000}) {
    SCOPED_TRACE(n);
    {
      stableList<counted> l;
      std::vector<const counted*> at;
      for (const std::string& t : texts(n)) at.push_back(&l.emplace_back(t));
      ASSERT_EQ(l.size(), static_cast<size_t>(n));
      EXPECT_EQ(l.empty(), n == 0);
      EXPECT_EQ(counted::alive, n);
      EXPECT_EQ(walked(l), texts(n));
      auto it = l.begin();
      for (int i = 0; i < n; i++, ++it) {
        EXPECT_EQ(&*it, at[i]) << i;
        EXPECT_EQ(at[i]->text, texts(n)[i]);
      }
      EXPECT_TRUE(it == l.end());
    }
    EXPECT_EQ(counted::alive, 0);
  }
}

// A moved list takes the entries where they are and leaves an empty one that can be filled
// again; a clear destroys every entry and the list fills again from nothing.
TEST(CheckLists, MoveAndClear) {
  stableList<counted> a;
  for (const std::string& t : texts(40)) a.emplace_back(t);
  const counted* first = &*a.begin();
  stableList<counted> b(std::move(a));
  EXPECT_TRUE(a.empty());
  EXPECT_TRUE(a.begin() == a.end());
  EXPECT_EQ(&*b.begin(), first);
  EXPECT_EQ(walked(b), texts(40));
  EXPECT_EQ(counted::alive, 40);

  a.emplace_back("again");
  EXPECT_EQ(walked(a), std::vector<std::string>{"again"});
  // Assigned over a list that holds entries: those are destroyed, the others kept in place.
  a = std::move(b);
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(&*a.begin(), first);
  EXPECT_EQ(counted::alive, 40);

  a.clear();
  EXPECT_EQ(counted::alive, 0);
  EXPECT_TRUE(a.empty());
  for (const std::string& t : texts(7)) a.emplace_back(t);
  EXPECT_EQ(walked(a), texts(7));
  a.clear();
  a.clear();
  EXPECT_EQ(counted::alive, 0);
}

struct pair16 {
  const void* p;
  unsigned long v;
};

std::vector<pair16> rows(size_t n, unsigned long base) {
  std::vector<pair16> out;
  for (size_t i = 0; i < n; i++) out.push_back(pair16{&out, base + i});
  return out;
}

void sameAs(const exactList<pair16>& l, const std::vector<pair16>& want) {
  ASSERT_EQ(l.size(), want.size());
  EXPECT_EQ(l.empty(), want.empty());
  EXPECT_EQ(static_cast<size_t>(l.end() - l.begin()), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    EXPECT_EQ(l[i].p, want[i].p) << i;
    EXPECT_EQ(l[i].v, want[i].v) << i;
  }
  if (!want.empty()) {
    EXPECT_EQ(l.back().v, want.back().v);
  }
}

// Each row assigns the list again from what the one before left: a list as long reuses its
// block and must still take every new entry.
TEST(CheckLists, ExactAssigns) {
  exactList<pair16> l;
  sameAs(l, {});
  for (size_t n : {3, 3, 1, 40, 0, 0, 2, 17}) {
    SCOPED_TRACE(n);
    std::vector<pair16> want = rows(n, n * 100 + l.size());
    l.assign(want.data(), want.size());
    sameAs(l, want);
  }

  std::vector<pair16> want = rows(5, 9);
  l.assign(want.data(), want.size());
  exactList<pair16> copy = l;
  sameAs(copy, want);
  exactList<pair16> moved = std::move(copy);
  sameAs(moved, want);
  exactList<pair16> other;
  std::vector<pair16> two = rows(2, 1);
  other.assign(two.data(), two.size());
  other = l;
  sameAs(other, want);
  other = exactList<pair16>();
  sameAs(other, {});
  sameAs(l, want);
}

}  // namespace
}  // namespace kiv::kv
