// Syntax tree tests: the sharing the parser creates, empty summary fields, node tags, the
// pool, and the export rule.
#include "kv/syntax/ast.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "parse_util.h"

namespace kiv::kv {
namespace {

using testing::Parsed;
using testing::parseIn;

TEST(Ast, GroupsShareOneTypeRecord) {
  Parsed p = parseIn("en", "struct S { a, b int, c int }\nfunc f(x, y []u8, z []u8) {}\n");
  ASSERT_TRUE(p.res.ok());
  const auto& fs = p.file()->Structs[0]->Fields;
  ASSERT_EQ(fs.size(), 3u);
  EXPECT_EQ(fs[0].Type, fs[1].Type);
  EXPECT_NE(fs[1].Type, fs[2].Type);
  EXPECT_EQ(fs[0].Pos, (Pos{1, 12}));
  EXPECT_EQ(fs[1].Pos, (Pos{1, 15}));
  const auto& ps = p.file()->Decls[0]->Params;
  ASSERT_EQ(ps.size(), 3u);
  EXPECT_EQ(ps[0].Type, ps[1].Type);
  EXPECT_NE(ps[1].Type, ps[2].Type);
}

TEST(Ast, CompoundAssignmentSharesItsTarget) {
  struct Row {
    std::string src;
    Kind op;
  };
  const std::vector<Row> rows = {
      {"x += 1", Kind::Add},     {"x -= 1", Kind::Sub},  {"a.b *= 1", Kind::Mul},
      {"xs[i] /= 1", Kind::Div}, {"*p %= 2", Kind::Rem},
  };
  for (const Row& r : rows) {
    Parsed p = parseIn("en", "func f() {\n" + r.src + "\n}\n");
    ASSERT_TRUE(p.res.ok()) << r.src;
    const Assign* a = p.file()->Decls[0]->Body[0]->as<Assign>();
    ASSERT_NE(a, nullptr) << r.src;
    const Binary* b = as<Binary>(a->X);
    ASSERT_NE(b, nullptr) << r.src;
    EXPECT_EQ(b->Op, r.op) << r.src;
    EXPECT_EQ(b->L, a->Target) << r.src;
    EXPECT_TRUE(is<IntLit>(b->R)) << r.src;
  }
}

TEST(Ast, ElseIfIsOneNestedIf) {
  Parsed p = parseIn("en", "func f() {\nif a {\n} else if b {\n}\n}\n");
  ASSERT_TRUE(p.res.ok());
  const IfStmt* s = p.file()->Decls[0]->Body[0]->as<IfStmt>();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->Else.size(), 1u);
  EXPECT_TRUE(s->Else[0]->is<IfStmt>());
}

TEST(Ast, AbsentParts) {
  Parsed p = parseIn("en", "func f() {\nreturn\n}\nfunc g() { for x in s {} }\nfunc h() {\nv := xs[:]\n}\n");
  ASSERT_TRUE(p.res.ok());
  const Return* r = p.file()->Decls[0]->Body[0]->as<Return>();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->X, nullptr);
  const ForIn* f = p.file()->Decls[1]->Body[0]->as<ForIn>();
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->Index.empty());
  EXPECT_EQ(f->Name, "x");
  const SliceExpr* w = as<SliceExpr>(p.file()->Decls[2]->Body[0]->as<Let>()->X);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Lo, nullptr);
  EXPECT_EQ(w->Hi, nullptr);
}

TEST(Ast, ArenaForms) {
  Parsed p = parseIn("en", "func f() {\narena thread { }\narena shared s {}\narena a {}\n}\n");
  ASSERT_TRUE(p.res.ok());
  const auto& body = p.file()->Decls[0]->Body;
  const ArenaStmt* t = body[0]->as<ArenaStmt>();
  EXPECT_EQ(t->Name, "thread");
  EXPECT_TRUE(t->Thread);
  EXPECT_FALSE(t->Shared);
  const ArenaStmt* s = body[1]->as<ArenaStmt>();
  EXPECT_EQ(s->Name, "s");
  EXPECT_TRUE(s->Shared);
  EXPECT_FALSE(s->Thread);
  const ArenaStmt* a = body[2]->as<ArenaStmt>();
  EXPECT_FALSE(a->Shared || a->Thread);
}

// The parser leaves every checker field empty; a result that comes from no parameter is -1.
TEST(Ast, CheckerFieldsStartEmpty) {
  Parsed p = parseIn("en", "struct S garde { c chan[int] }\nfunc f(x int) int {\nv := f(x).g\nreturn v\n}\n");
  ASSERT_TRUE(p.res.ok());
  const Fn* fn = p.file()->Decls[0];
  EXPECT_EQ(fn->RetParam, -1);
  EXPECT_FALSE(fn->RetEscapes || fn->RetRecv || fn->RetSelf || fn->RetCopy || fn->RetEmpty);
  EXPECT_TRUE(fn->RetPath.empty() && fn->Mangle.empty() && fn->Pkg.empty());
  EXPECT_TRUE(fn->Sinks.empty() && fn->SinkUses.empty() && fn->RetGuards.empty());
  EXPECT_TRUE(fn->ChanCloses.empty() && fn->ChanUses.empty() && fn->ChanRetargets.empty());
  EXPECT_TRUE(fn->ChanAlts.empty() && fn->ChanOps.empty() && fn->PortKeep.empty());
  EXPECT_FALSE(fn->Done || fn->Template || fn->WroteRecv || fn->ReturnsFrozen);
  const Select* sel = as<Select>(fn->Body[0]->as<Let>()->X);
  ASSERT_NE(sel, nullptr);
  EXPECT_EQ(sel->Type, nullptr);
  const Call* c = as<Call>(sel->X);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Type, nullptr);
  EXPECT_TRUE(c->Pkg.empty());
  EXPECT_EQ(fn->Body[0]->as<Let>()->Type, nullptr);
  EXPECT_TRUE(p.file()->Structs[0]->Mangle.empty());
}

TEST(Ast, FileKeepsItsPool) {
  Parsed p = parseIn("en", "func f() {}");
  ASSERT_TRUE(p.res.ok());
  EXPECT_EQ(p.file()->Pool, p.pool.get());
  // Later stages allocate into the same pool.
  size_t before = p.pool->size();
  Addr* a = p.file()->Pool->make<Addr>();
  EXPECT_TRUE(a->is<Addr>());
  EXPECT_EQ(p.pool->size(), before + 1);
  Call orig;
  orig.Name = "g";
  Call* copy = p.pool->make<Call>(orig);
  EXPECT_EQ(copy->Name, "g");
  EXPECT_TRUE(copy->is<Call>());
}

TEST(Ast, TagsTellNodesApart) {
  Pool pool;
  Expr* e = pool.make<Name>();
  EXPECT_TRUE(e->is<Name>());
  EXPECT_FALSE(e->is<Call>());
  EXPECT_EQ(e->as<Call>(), nullptr);
  EXPECT_NE(e->as<Name>(), nullptr);
  Expr* none = nullptr;
  EXPECT_FALSE(is<Name>(none));
  EXPECT_EQ(as<Name>(none), nullptr);
  Stmt* s = pool.make<SelectStmt>();
  EXPECT_TRUE(s->is<SelectStmt>());
  EXPECT_EQ(as<Let>(s), nullptr);
}

// Freeing a pool walks its records flat: a very deep tree does not recurse.
TEST(Ast, DeepTreeFreesWithoutRecursion) {
  auto pool = std::make_unique<Pool>();
  Expr* x = pool->make<Name>();
  for (int i = 0; i < 1000000; i++) {
    Unary* u = pool->make<Unary>();
    u->Op = Kind::Sub;
    u->X = x;
    x = u;
  }
  pool.reset();
  SUCCEED();
}

// Objects with a destructor are each destroyed once at teardown, across the runs they fill
// and between objects of other kinds; one whose constructor throws is never destroyed.
TEST(Ast, PoolDestroysEachMadeObjectOnce) {
  struct Counted {
    int* n;
    explicit Counted(int* c, bool fail = false) : n(c) {
      if (fail) throw 1;
    }
    Counted(const Counted&) = default;
    ~Counted() { (*n)++; }
  };
  for (int made : {1, 8, 9, 1000, 70000}) {
    int destroyed = 0;
    {
      Pool pool;
      for (int i = 0; i < made; i++) {
        pool.make<Counted>(&destroyed);
        pool.make<Unary>();
        if (i % 7 == 0) {
          EXPECT_THROW(pool.make<Counted>(&destroyed, true), int);
        }
        if (i % 3 == 0) pool.make<Name>()->Name = std::string(40, 'x');  // a name on the heap
      }
      EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, made) << made;
  }
}

// A pool told of a huge page's worth of nodes to come makes them in huge pages from its first
// block on; one told of less starts as before, and both hand out every node apart.
TEST(Ast, PoolExpectingMuchStartsOnAHugePage) {
  for (uintmax_t expect : {uintmax_t{0}, uintmax_t{1} << 20, Pool::treeOf(uintmax_t{1} << 20)}) {
    Pool pool;
    pool.expect(expect);
    std::vector<Binary*> made;
    for (int i = 0; i < 100000; i++) made.push_back(pool.make<Binary>());
    auto at = [](const void* p) { return reinterpret_cast<uintptr_t>(p); };
    if (expect >= heap::hugePage) {
      EXPECT_EQ(at(made[0]) % heap::hugePage, 0u) << expect;
    }
    std::vector<uintptr_t> sorted;
    for (Binary* n : made) sorted.push_back(at(n));
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 1; i < sorted.size(); i++) ASSERT_GE(sorted[i] - sorted[i - 1], sizeof(Binary)) << expect;
  }
}

// Pools filled side by side share one table of words, and one that adopts them destroys what
// they made once, counts it, and makes more in the room they left.
TEST(Ast, PoolsSideBySideShareWordsAndAreAdopted) {
  struct Counted {
    int* n;
    explicit Counted(int* c) : n(c) {}
    ~Counted() { (*n)++; }
  };
  for (int made : {0, 1, 9, 3000}) {
    int destroyed = 0;
    {
      Pool pool;
      Text mine = pool.text("w7");
      std::vector<std::unique_ptr<Pool>> sides;
      std::vector<std::vector<Text>> words(4);
      for (int k = 0; k < 4; k++) sides.push_back(std::make_unique<Pool>(pool));
      std::vector<std::thread> ts;
      for (int k = 0; k < 4; k++)
        ts.emplace_back([&, k] {
          for (int i = 0; i < made; i++) {
            sides[k]->make<Counted>(&destroyed);
            sides[k]->make<Name>();
            words[k].push_back(sides[k]->text("w" + std::to_string((i * (k + 1)) % 500)));
          }
        });
      for (std::thread& t : ts) t.join();
      for (auto& side : sides) pool.adopt(*side);
      EXPECT_EQ(pool.size(), 4u * 2 * made) << made;
      for (int k = 0; k < 4; k++)
        for (const Text& w : words[k]) EXPECT_EQ(&w.str(), &pool.text(w.str()).str()) << w;
      if (made > 7) {
        EXPECT_EQ(&words[0][7].str(), &mine.str());
      }
      sides.clear();
      for (int i = 0; i < made; i++) pool.make<Counted>(&destroyed);
      EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 5 * made) << made;
  }
}

// A word is one text across pools filled side by side, whatever pool asks for it first and
// however many words overflow what the shared table was readied for: the threads ask for the
// same words at once, each in an order of its own, and the first pool asks again after them.
TEST(Ast, PoolsSideBySideMakeOneTextOfAWord) {
  struct Row {
    const char* name;
    size_t expect;  // what the shared table is readied for
    int words;
  };
  const std::vector<Row> rows = {
      {"none expected", 0, 5000},
      {"fewer expected", 100, 20000},
      {"as many expected", 20000, 20000},
      {"a few words", 20000, 3},
  };
  for (const Row& r : rows) {
    Pool pool;
    std::vector<Text> before;
    for (int i = 0; i < r.words; i += 7) before.push_back(pool.text("w" + std::to_string(i)));
    pool.shareWords(r.expect);
    std::vector<std::unique_ptr<Pool>> sides;
    for (int k = 0; k < 4; k++) sides.push_back(std::make_unique<Pool>(pool));
    std::vector<std::vector<const std::string*>> got(4, std::vector<const std::string*>(r.words));
    std::vector<std::thread> ts;
    for (int k = 0; k < 4; k++)
      ts.emplace_back([&, k] {
        for (int j = 0; j < r.words; j++) {
          int i = k % 2 ? r.words - 1 - j : j;
          got[k][i] = &sides[k]->text("w" + std::to_string(i)).str();
        }
      });
    for (std::thread& t : ts) t.join();
    for (auto& side : sides) pool.adopt(*side);
    sides.clear();
    for (int i = 0; i < r.words; i++) {
      const std::string* w = &pool.text("w" + std::to_string(i)).str();
      EXPECT_EQ(*w, "w" + std::to_string(i)) << r.name;
      for (int k = 0; k < 4; k++) ASSERT_EQ(got[k][i], w) << r.name << " " << i << " " << k;
      if (i % 7 == 0) {
        EXPECT_EQ(&before[static_cast<size_t>(i / 7)].str(), w) << r.name << " " << i;
      }
    }
  }
}

// Positions the tree packs in place and those it keeps aside read back as they were set, also
// from threads that pack at the same time, as files parsed side by side do.
TEST(Ast, PackedPositionsReadBackExact) {
  const int lineEnd = 1 << 24, colEnd = 1 << 23;
  const std::vector<Pos> rows = {
      {0, 0},  {1, 1},  {lineEnd - 1, colEnd - 1}, {lineEnd, 1},   {1, colEnd}, {lineEnd, colEnd},
      {-1, 5}, {7, -1}, {INT32_MAX, INT32_MAX},    {INT32_MIN, 0},
  };
  for (const Pos& p : rows) {
    PackedPos k = p;
    EXPECT_EQ(Pos(k), p) << p.Line << ":" << p.Col;
    PackedPos copy = k;
    EXPECT_EQ(copy, k) << p.Line << ":" << p.Col;
    EXPECT_EQ(copy, p) << p.Line << ":" << p.Col;
  }
  EXPECT_FALSE(PackedPos(Pos{lineEnd, 1}) == PackedPos(Pos{lineEnd, 2}));
  EXPECT_EQ(Pos(PackedPos()), Pos{});

  std::vector<std::thread> ts;
  std::vector<int> bad(4, 0);
  for (int t = 0; t < 4; t++)
    ts.emplace_back([t, &bad, colEnd] {
      std::vector<PackedPos> ks;
      for (int i = 0; i < 2000; i++) ks.emplace_back(Pos{t * 10000 + i, colEnd + i});
      for (int i = 0; i < 2000; i++)
        bad[static_cast<size_t>(t)] += Pos(ks[static_cast<size_t>(i)]) != Pos{t * 10000 + i, colEnd + i};
    });
  for (std::thread& t : ts) t.join();
  EXPECT_EQ(bad, std::vector<int>(4, 0));
}

TEST(Ast, IsExported) {
  struct Row {
    std::string name;
    bool want;
  };
  const std::vector<Row> rows = {
      {"Main", true},
      {"X", true},
      {"Zed_1", true},
      {"", false},
      {"_X", false},
      {"main", false},
      {"\xC3\x89t\xC3\xA9", false},
      {"1A", false},
  };
  for (const Row& r : rows) EXPECT_EQ(IsExported(r.name), r.want) << r.name;
}

}  // namespace
}  // namespace kiv::kv
