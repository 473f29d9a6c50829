// Checker tests for the lookup tables: the name table's flat index, the lookup-only tables and
// sets, the bag of shared type nodes, the read log's list of reads and its interface lists.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kv/check/checker.h"

namespace kiv::kv {
namespace {

// A fixed pseudo-random sequence, so that a failure repeats.
struct lcg {
  uint64_t s;
  uint32_t next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(s >> 33);
  }
};

// Every lookup of every key the reference ever held answers as the reference does.
template <class T>
void sameAsRef(const Named<T>& t, const std::map<std::string, T>& ref, int keys) {
  ASSERT_EQ(t.size(), ref.size());
  for (int k = 0; k < keys; k++) {
    std::string key = "k" + std::to_string(k);
    auto it = t.find(key);
    auto r = ref.find(key);
    ASSERT_EQ(it == t.end(), r == ref.end()) << key;
    if (r != ref.end()) {
      EXPECT_EQ(it->first, key);
      EXPECT_EQ(it->second, r->second) << key;
    }
    EXPECT_EQ(t.count(key), ref.count(key)) << key;
  }
  auto r = ref.begin();
  for (const auto& [k, v] : t) {
    ASSERT_NE(r, ref.end());
    EXPECT_EQ(k, r->first);
    ++r;
  }
}

// Inserts and erases in a long mixed run, through growth and runs of slots that wrap past the
// end of the index: an erase that left a hole in a run would lose the entries after it.
TEST(CheckTables, NamedAgainstOrderedMap) {
  struct row {
    int keys;
    int steps;
    int erasePct;
  };
  for (row r : {row{5, 200, 50}, row{40, 2000, 30}, row{600, 20000, 45}, row{3000, 12000, 10}}) {
    SCOPED_TRACE(r.keys);
    lcg g{static_cast<uint64_t>(r.keys)};
    Named<int> t;
    std::map<std::string, int> ref;
    for (int i = 0; i < r.steps; i++) {
      std::string key = "k" + std::to_string(g.next() % r.keys);
      if (static_cast<int>(g.next() % 100) < r.erasePct) {
        EXPECT_EQ(t.erase(key), ref.erase(key)) << key;
      } else {
        t[key] += i;
        ref[key] += i;
      }
    }
    sameAsRef(t, ref, r.keys);
    Named<int> copy = t;
    sameAsRef(copy, ref, r.keys);
    Named<int> moved = std::move(copy);
    sameAsRef(moved, ref, r.keys);
    moved["k0"] = -1;
    EXPECT_NE(t.find("k0") != t.end() ? t.at("k0") : 0, -1);
    // Emptied one by one, the table still finds nothing and takes new entries.
    for (const auto& [k, v] : ref) EXPECT_EQ(t.erase(k), 1u);
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(t.find("k1"), t.end());
    t["k1"] = 2;
    EXPECT_EQ(t.at("k1"), 2);
  }
  Named<int> reserved;
  reserved.reserve(1000);
  for (int i = 0; i < 1000; i++) reserved[std::to_string(i)] = i;
  EXPECT_EQ(reserved.at("999"), 999);
  EXPECT_EQ(reserved.begin()->first, "0");
}

// Lookup-only tables by pointer and by name: the answers of a hash map, and an entry found
// before stays where it was while many more are added.
TEST(CheckTables, FlatTableAgainstHashMap) {
  std::vector<int> objs(5000);
  flatTable<const int*, int, ptrHash> byPtr;
  std::unordered_map<const int*, int> ref;
  std::pair<const int* const, int>* first = &*byPtr.try_emplace(&objs[0], 7).first;
  lcg g{3};
  for (int i = 0; i < 20000; i++) {
    const int* k = &objs[g.next() % objs.size()];
    byPtr[k] += i;
    ref[k] += i;
  }
  ref[&objs[0]] += 7;
  EXPECT_EQ(first->first, &objs[0]);
  EXPECT_EQ(first, byPtr.find(&objs[0]));
  ASSERT_EQ(byPtr.size(), ref.size());
  for (const int& o : objs) {
    auto it = byPtr.find(&o);
    auto r = ref.find(&o);
    ASSERT_EQ(it == byPtr.end(), r == ref.end());
    if (it) {
      EXPECT_EQ(it->second, r->second);
    }
  }
  EXPECT_FALSE(byPtr.try_emplace(&objs[0], 1).second);

  // Keys whose hashes fold to the same 32 bits, two of them to 0: each keeps its own entry.
  flatTable<const int*, int, ptrHash> alike;
  const uintptr_t keys[] = {1, (uintptr_t{1} << 32) | 1, (uintptr_t{2} << 32) | 2, (uintptr_t{3} << 32) | 2};
  for (int i = 0; i < 4; i++) alike[reinterpret_cast<const int*>(keys[i])] = i + 10;
  ASSERT_EQ(alike.size(), 4u);
  for (int i = 0; i < 4; i++) {
    auto it = alike.find(reinterpret_cast<const int*>(keys[i]));
    ASSERT_NE(it, alike.end()) << i;
    EXPECT_EQ(it->second, i + 10);
  }
  EXPECT_EQ(alike.find(reinterpret_cast<const int*>((uintptr_t{4} << 32) | 4)), alike.end());

  // Views of names that outlive the table; a copy and a moved table answer alike.
  std::vector<std::string> names;
  for (int i = 0; i < 3000; i++) names.push_back("name" + std::to_string(i * 7));
  DeclFiles files;
  files.reserve(10);
  for (size_t i = 0; i < names.size(); i += 2) files[names[i]] = reinterpret_cast<File*>(i + 1);
  DeclFiles copy = files;
  DeclFiles moved = std::move(copy);
  for (const DeclFiles* t : {&files, &moved}) {
    for (size_t i = 0; i < names.size(); i++) {
      auto it = t->find(names[i]);
      if (i % 2) {
        EXPECT_EQ(it, t->end()) << names[i];
      } else {
        ASSERT_NE(it, t->end()) << names[i];
        EXPECT_EQ(it->second, reinterpret_cast<File*>(i + 1));
      }
    }
    EXPECT_EQ(t->count("name"), 0u);
  }

  nameSet set;
  EXPECT_TRUE(set.insert("me"));
  EXPECT_FALSE(set.insert(std::string_view("me")));
  EXPECT_EQ(set.count("me"), 1u);
  EXPECT_EQ(set.count("m"), 0u);
}

// Nodes that share a hash: each lookup finds the one its test accepts, or none.
TEST(CheckTables, HashBagSharedHashes) {
  std::vector<int> nodes(300);
  for (size_t i = 0; i < nodes.size(); i++) nodes[i] = static_cast<int>(i);
  hashBag<int> bag;
  // Hashes 0..9 only (0 among them), thirty nodes on each; a lookup may meet nodes of another
  // hash, and only its test tells them apart.
  for (int& n : nodes) bag.add(static_cast<size_t>(n % 10), &n);
  for (const int& n : nodes) {
    int want = n;
    int* got = bag.find(static_cast<size_t>(n % 10), [want](const int* p) { return *p == want; });
    ASSERT_NE(got, nullptr) << n;
    EXPECT_EQ(got, &nodes[static_cast<size_t>(n)]);
    EXPECT_EQ(bag.find(static_cast<size_t>(n % 10 + 10), [want](const int* p) { return *p == want; }),
              nullptr);
  }
  EXPECT_EQ(bag.find(11, [](const int*) { return true; }), nullptr);

  // Hashes that differ but fold alike (one of them to 0): a lookup still meets only the nodes
  // of its own hash, even when the caller's test would take any node.
  hashBag<int> folded;
  const size_t hs[] = {1, (size_t{7} << 32) | 6, (size_t{5} << 32) | 5};
  for (size_t i = 0; i < 3; i++) folded.add(hs[i], &nodes[i]);
  for (size_t i = 0; i < 3; i++)
    EXPECT_EQ(folded.find(hs[i], [](const int*) { return true; }), &nodes[i]) << i;
  EXPECT_EQ(folded.find((size_t{9} << 32) | 8, [](const int*) { return true; }), nullptr);
}

// A check that reads many summaries, some of them again, some at a new version: the list of
// reads it leaves holds each (function, version) once, in the order first read.
TEST(CheckTables, ReadLogReads) {
  std::vector<Fn> fns(400);
  for (int reads : {3, 40, 2000}) {
    SCOPED_TRACE(reads);
    readLog log;
    std::vector<std::pair<const Fn*, unsigned long>> want;
    lcg g{static_cast<uint64_t>(reads)};
    log.begin(&fns[0], 0, 0, false);
    for (int i = 0; i < reads; i++) {
      const Fn* f = &fns[1 + g.next() % (fns.size() - 1)];
      if (g.next() % 8 == 0) log.changed(f);
      log.after(f);
      std::pair<const Fn*, unsigned long> d{f, log.fns[f].ver};
      bool seen = false;
      for (const auto& w : want) seen = seen || w == d;
      if (!seen) want.push_back(d);
    }
    log.end(&fns[0], 0, 0);
    const auto& deps = log.fns[&fns[0]].deps;
    ASSERT_EQ(deps.size(), want.size());
    for (size_t i = 0; i < deps.size(); i++) {
      EXPECT_EQ(deps[i].fn, want[i].first) << i;
      EXPECT_EQ(deps[i].ver, want[i].second) << i;
    }
    // Kept while every read stands at the version it was read at; one more change and not.
    bool standing = true;
    for (const auto& d : deps) standing = standing && log.fns[d.fn].ver == d.ver;
    EXPECT_EQ(log.keep(&fns[0]), standing);
    log.changed(deps.back().fn);
    EXPECT_FALSE(log.keep(&fns[0]));
  }
}

// Interface lists found and found again: each member is linked once to each list it was ever
// in, whether it repeats in a list, near or apart, or the list is found anew, so that a change
// to it moves each such list's version once.
TEST(CheckTables, ReadLogListLinks) {
  std::vector<Fn> fns(6);
  readLog log;
  log.lists.resize(3);
  auto list = [&fns](std::initializer_list<int> members) {
    auto v = std::make_shared<std::vector<Fn*>>();
    for (int i : members) v->push_back(&fns[static_cast<size_t>(i)]);
    return std::shared_ptr<const std::vector<Fn*>>(std::move(v));
  };
  log.relist(0, list({0, 1, 0, 0, 2, 1}), 1);
  log.relist(1, list({1, 2, 3}), 1);
  log.relist(0, list({2, 3, 4, 4}), 2);  // changed: 3 and 4 join, 0 and 1 keep their links
  log.relist(2, list({4}), 2);
  log.relist(1, list({1, 2, 3}), 3);  // the same members: no link and no version more
  std::vector<std::vector<uint32_t>> want = {{0}, {0, 1}, {0, 1}, {1, 0}, {0, 2}, {}};
  for (size_t i = 0; i < fns.size(); i++) {
    auto at = log.inLists.find(&fns[i]);
    std::vector<uint32_t> got;
    if (at != log.inLists.end()) got = at->second;
    EXPECT_EQ(got, want[i]) << i;
  }
  EXPECT_EQ(log.lists[0].ver, 2u);
  EXPECT_EQ(log.lists[1].ver, 1u);
  EXPECT_EQ(log.lists[2].ver, 1u);
  log.changed(&fns[2]);
  EXPECT_EQ(log.lists[0].ver, 3u);
  EXPECT_EQ(log.lists[1].ver, 2u);
  EXPECT_EQ(log.lists[2].ver, 1u);
}

}  // namespace
}  // namespace kiv::kv
