// The size-class heap: classes, sizes, alignment, blocks given back on other threads, fork.
#include "kv/alloc.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace heap = kiv::kv::heap;

// A block filled with a byte of its own, so that two blocks that overlap show as a wrong byte.
struct block {
  unsigned char* p;
  size_t n;
  unsigned char tag;
};

block fill(void* p, size_t n, unsigned char tag) {
  auto* b = static_cast<unsigned char*>(p);
  if (n <= 4096) {
    std::memset(b, tag, n);
  } else {
    std::memset(b, tag, 256);
    std::memset(b + n - 256, tag, 256);
  }
  return {b, n, tag};
}

bool intact(const block& b) {
  auto ok = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; i++)
      if (b.p[i] != b.tag) return false;
    return true;
  };
  return b.n <= 4096 ? ok(0, b.n) : ok(0, 256) && ok(b.n - 256, b.n);
}

TEST(Heap, EachSizeHasTheSmallestClassThatHoldsIt) {
  for (int c = 0; c < heap::classes; c++) {
    size_t s = heap::classSize(c);
    EXPECT_EQ(s % 16, 0u) << c;
    EXPECT_EQ(heap::classOf(s), c) << s;
    if (c + 1 < heap::classes) {
      EXPECT_LT(s, heap::classSize(c + 1)) << c;
      EXPECT_EQ(heap::classOf(s + 1), c + 1) << s + 1;
    }
  }
  EXPECT_EQ(heap::classSize(heap::classes - 1), heap::largest);
  for (size_t n = 1; n <= heap::largest; n += n < 8192 ? 1 : 61) {
    int c = heap::classOf(n);
    ASSERT_GE(heap::classSize(c), n) << n;
    if (c > 0) {
      ASSERT_LT(heap::classSize(c - 1), n) << n;
    }
  }
  EXPECT_EQ(heap::classOf(0), 0);
}

TEST(Heap, BlocksHoldTheirSizeAndNeverOverlap) {
  // Around the steps of the classes, and past the largest.
  const size_t L = heap::largest;
  const size_t sizes[] = {0,    1,    8,    15,    16,    17,     48,    100, 255,   256,   257,       1000,
                          4095, 4096, 4097, 16384, 65536, 200000, L - 1, L,   L + 1, L * 4, L * 12 + 5};
  std::vector<block> live;
  unsigned char tag = 1;
  for (int round = 0; round < 3; round++)
    for (size_t n : sizes) {
      void* p = heap::take(n);
      ASSERT_NE(p, nullptr) << n;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << n;
      EXPECT_GE(heap::usable(p), n) << n;
      live.push_back(fill(p, std::max<size_t>(n, 1), tag++));
    }
  std::vector<std::pair<uintptr_t, uintptr_t>> spans;
  for (const block& b : live)
    spans.push_back({reinterpret_cast<uintptr_t>(b.p), reinterpret_cast<uintptr_t>(b.p) + b.n});
  std::sort(spans.begin(), spans.end());
  for (size_t i = 1; i < spans.size(); i++) EXPECT_LE(spans[i - 1].second, spans[i].first);
  for (const block& b : live) {
    EXPECT_TRUE(intact(b)) << b.n;
    heap::give(b.p);
  }
  heap::give(nullptr);
}

TEST(Heap, AlignedBlocksKeepTheirAlignment) {
  const size_t L = heap::largest;
  const struct {
    size_t n, align;
  } rows[] = {{1, 32},         {24, 64},   {100, 128}, {300, 256}, {1, 4096},      {5000, 4096}, {10, 16384},
              {100000, 32768}, {1, 65536}, {L, 4096},  {L, 65536}, {L * 4, L * 8}, {70000, 16},  {3, 8}};
  std::vector<block> live;
  unsigned char tag = 1;
  for (int round = 0; round < 4; round++)
    for (const auto& r : rows) {
      void* p = heap::takeAligned(r.n, r.align);
      ASSERT_NE(p, nullptr) << r.n << " " << r.align;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % std::max<size_t>(r.align, 16), 0u) << r.n << " " << r.align;
      EXPECT_GE(heap::usable(p), r.n);
      live.push_back(fill(p, r.n, tag++));
    }
  for (const block& b : live) {
    EXPECT_TRUE(intact(b)) << b.n;
    heap::give(b.p);
  }
}

// Large blocks given back are taken again for blocks of other sizes and alignments: each one
// taken must still hold what was asked at its alignment, and no two live blocks may share bytes.
TEST(Heap, LargeBlocksGivenBackServeOtherSizes) {
  const size_t L = heap::largest;
  const struct {
    size_t n, align;
  } rows[] = {{L + 1, 16}, {L * 2, 16},    {L * 2 - 100, 4096}, {L * 3, 65536}, {L + 4096, 16},
              {L * 2, 16}, {L * 4, L * 2}, {L * 3 + 7, 16},     {L * 8, 16},    {L * 5, 16}};
  std::mt19937 rng(7);
  std::vector<block> live;
  unsigned char tag = 1;
  for (int round = 0; round < 40; round++) {
    for (const auto& r : rows) {
      if (rng() % 3 == 0) continue;
      void* p = heap::takeAligned(r.n, r.align);
      ASSERT_NE(p, nullptr) << r.n << " " << r.align;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % r.align, 0u) << r.n << " " << r.align;
      EXPECT_GE(heap::usable(p), r.n);
      live.push_back(fill(p, r.n, tag++));
    }
    std::shuffle(live.begin(), live.end(), rng);
    while (live.size() > 3) {
      EXPECT_TRUE(intact(live.back())) << live.back().n;
      heap::give(live.back().p);
      live.pop_back();
    }
  }
  for (const block& b : live) {
    EXPECT_TRUE(intact(b)) << b.n;
    heap::give(b.p);
  }
}

// Memory given back is taken again: many rounds use no more blocks than one round holds.
TEST(Heap, BlocksGivenBackAreTakenAgain) {
  const size_t sizes[] = {16, 40, 130, 700, 3000, 20000};
  std::set<void*> seen;
  for (int round = 0; round < 20000; round++) {
    void* held[std::size(sizes)];
    for (size_t i = 0; i < std::size(sizes); i++) seen.insert(held[i] = heap::take(sizes[i]));
    for (void* p : held) heap::give(p);
  }
  EXPECT_LE(seen.size(), 2 * std::size(sizes));
}

// Far more blocks than a thread keeps, given back and taken again in turn, on one thread and
// then on another: every block taken is distinct and whole, and the blocks come round again
// instead of new ones being carved.
TEST(Heap, LongListsGivenBackComeRoundAgain) {
  for (size_t n : {size_t{16}, size_t{48}, size_t{1000}}) {
    const size_t k = 3 * heap::keepOf(heap::classOf(n)) + 5;
    std::set<void*> seen;
    auto round = [&](unsigned char tag) {
      std::vector<block> live;
      for (size_t i = 0; i < k; i++) {
        void* p = heap::take(n);
        ASSERT_NE(p, nullptr);
        seen.insert(p);
        live.push_back(fill(p, n, tag));
      }
      std::set<void*> distinct;
      for (const block& b : live) distinct.insert(b.p);
      EXPECT_EQ(distinct.size(), k) << n;
      for (const block& b : live) EXPECT_TRUE(intact(b)) << n;
      // Given back out of the order taken, so that the lists interleave.
      for (size_t i = 0; i < live.size(); i += 2) heap::give(live[i].p);
      for (size_t i = 1; i < live.size(); i += 2) heap::give(live[i].p);
    };
    for (int r = 0; r < 4; r++) round(static_cast<unsigned char>(r + 1));
    std::thread([&] { round(9); }).join();
    for (int r = 0; r < 2; r++) round(static_cast<unsigned char>(r + 10));
    EXPECT_LE(seen.size(), 2 * k) << n;
  }
}

// A thread's blocks, given back on another thread, serve that thread; what a thread holds when
// it ends goes to the others, and so does what it gives back after its end.
TEST(Heap, BlocksCrossThreadsAndOutliveTheirThread) {
  constexpr size_t n = 5000;
  std::vector<block> made;
  std::thread([&] {
    for (int i = 0; i < 300; i++) made.push_back(fill(heap::take(n), n, static_cast<unsigned char>(i)));
  }).join();
  for (const block& b : made) {
    EXPECT_TRUE(intact(b));
    heap::give(b.p);
  }
  std::vector<block> again;
  for (int i = 0; i < 300; i++) again.push_back(fill(heap::take(n), n, static_cast<unsigned char>(i + 1)));
  for (const block& b : again) {
    EXPECT_TRUE(intact(b));
    heap::give(b.p);
  }

  // The thread takes all the shared blocks and more.
  size_t before = heap::spare(n);
  std::thread([&] {
    std::vector<void*> ps;
    for (size_t i = 0; i < before + 100; i++) ps.push_back(heap::take(n));
    for (void* p : ps) heap::give(p);
  }).join();
  EXPECT_GE(heap::spare(n), before + 100);

  // A key made after the heap's first use ends after it: its destructor takes and gives back
  // once the thread's lists are gone.
  static pthread_key_t late;
  heap::give(heap::take(1));
  ASSERT_EQ(pthread_key_create(&late,
                               [](void* p) {
                                 void* q = heap::take(n);
                                 std::memset(q, 7, n);
                                 heap::give(q);
                                 heap::give(p);
                               }),
            0);
  before = heap::spare(n);
  std::thread([&] {
    std::vector<void*> ps;
    for (size_t i = 0; i <= before; i++) ps.push_back(heap::take(n));
    pthread_setspecific(late, ps.back());
    ps.pop_back();
    for (void* p : ps) heap::give(p);
  }).join();
  EXPECT_GE(heap::spare(n), before + 1);
  pthread_key_delete(late);
}

TEST(Heap, ManyThreadsTakeAndGiveBackEachOthersBlocks) {
  constexpr int threads = 8;
  std::mutex mu;
  std::vector<block> passed;  // blocks one thread made for another to give back
  std::atomic<int> broken{0};
  auto work = [&](int id) {
    std::mt19937 rng(static_cast<unsigned>(id));
    std::vector<block> mine;
    for (int op = 0; op < 20000; op++) {
      unsigned r = rng();
      if (mine.size() < 200 && r % 3 != 0) {
        size_t n = r % 97 == 0 ? 1 + r % 300000 : 1 + r % 3000;
        void* p = r % 13 == 0 ? heap::takeAligned(n, size_t{32} << (r % 6)) : heap::take(n);
        mine.push_back(fill(p, n, static_cast<unsigned char>(id * 31 + op)));
        continue;
      }
      block b;
      if (r % 2 == 0 && !mine.empty()) {
        b = mine.back();
        mine.pop_back();
        if (r % 4 == 0) {
          std::lock_guard<std::mutex> l(mu);
          passed.push_back(b);
          continue;
        }
      } else {
        std::lock_guard<std::mutex> l(mu);
        if (passed.empty()) continue;
        b = passed.back();
        passed.pop_back();
      }
      if (!intact(b)) broken++;
      heap::give(b.p);
    }
    for (const block& b : mine) {
      if (!intact(b)) broken++;
      heap::give(b.p);
    }
  };
  std::vector<std::thread> ts;
  for (int i = 0; i < threads; i++) ts.emplace_back(work, i);
  for (std::thread& t : ts) t.join();
  for (const block& b : passed) {
    if (!intact(b)) broken++;
    heap::give(b.p);
  }
  EXPECT_EQ(broken.load(), 0);
}

// A child forked while another thread moves blocks through the shared lists can still use them.
TEST(Heap, ForkedChildTakesAndGivesBack) {
  constexpr size_t n = 16384;  // a class whose lists are short, so they go through the shared pool
  std::atomic<bool> stop{false};
  std::thread busy([&] {
    std::vector<void*> ps;
    while (!stop.load()) {
      for (int i = 0; i < 80; i++) ps.push_back(heap::take(n));
      for (void* p : ps) heap::give(p);
      ps.clear();
    }
  });
  int bad = 0;
  for (int i = 0; i < 50; i++) {
    pid_t pid = fork();
    if (pid == 0) {
      alarm(20);
      std::vector<void*> ps;
      for (int k = 0; k < 80; k++) ps.push_back(heap::take(n));
      for (void* p : ps) heap::give(p);
      _exit(0);
    }
    ASSERT_GT(pid, 0);
    int st = 0;
    waitpid(pid, &st, 0);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) bad++;
  }
  stop = true;
  busy.join();
  EXPECT_EQ(bad, 0);
}

// The first huge page of the range is left to small pages, which the few spans of a small
// command fault in one by one; the rest of the range is advised huge.
TEST(Heap, RangeStartsOnSmallPages) {
  heap::give(heap::take(16));  // the first block reserves the range
  if (heap::regionBytes.load() == 0) GTEST_SKIP() << "no reserved range here";
  uintptr_t base = heap::regionBase.load();
  struct area {
    uintptr_t lo, hi;
    bool huge;
  };
  std::vector<area> areas;
  std::ifstream smaps("/proc/self/smaps");
  for (std::string line; std::getline(smaps, line);) {
    unsigned long lo = 0, hi = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2 && line.find('-') < line.find(' ')) {
      areas.push_back({lo, hi, false});
    } else if (line.rfind("VmFlags:", 0) == 0 && !areas.empty()) {
      areas.back().huge = (line + " ").find(" hg ") != std::string::npos;
    }
  }
  auto holding = [&](uintptr_t at) -> const area* {
    for (const area& a : areas)
      if (a.lo <= at && at < a.hi) return &a;
    return nullptr;
  };
  const area* first = holding(base);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(first->huge);
  // Without transparent huge pages the advice is refused and leaves the range one area.
  if (access("/sys/kernel/mm/transparent_hugepage/enabled", F_OK) == 0) {
    EXPECT_EQ(first->hi, base + heap::hugePage);
    const area* rest = holding(base + heap::hugePage);
    ASSERT_NE(rest, nullptr);
    EXPECT_TRUE(rest->huge);
  }
}

}  // namespace
