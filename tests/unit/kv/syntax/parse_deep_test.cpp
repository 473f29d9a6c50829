// Parser tests on deep and long input: nesting bounded by memory, not by the stack, and
// nested brackets read in linear time, whether they parse or fail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parse_util.h"

namespace kiv::kv {
namespace {

using testing::Parsed;
using testing::parseIn;

std::string repeat(const std::string& s, int n) {
  std::string out;
  out.reserve(s.size() * n);
  for (int i = 0; i < n; i++) out += s;
  return out;
}

std::string wrap(const std::string& e) { return "func f() {\nv := " + e + "\n}\n"; }

const Expr* valueOf(const Parsed& p) { return p.file()->Decls.at(0)->Body.at(0)->as<Let>()->X; }

constexpr int deep = 100000;
#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer cannot clear its stack records after a throw from more than 64 MiB of
// stack, and its frames are large: errors are thrown from a shallower nest there.
constexpr int deepError = 5000;
#else
constexpr int deepError = deep;
#endif

TEST(ParseDeep, NestedParenthesesAndPrefixes) {
  Parsed p = parseIn("en", wrap(repeat("(", deep) + "x" + repeat(")", deep)));
  ASSERT_TRUE(p.res.ok()) << p.res.Err->text();
  EXPECT_TRUE(valueOf(p)->is<Name>());

  p = parseIn("en", wrap(repeat("-", deep) + "x"));
  ASSERT_TRUE(p.res.ok()) << p.res.Err->text();
  int n = 0;
  for (const Expr* e = valueOf(p); const Unary* u = as<Unary>(e); e = u->X) n++;
  EXPECT_EQ(n, deep);

  // An error at the bottom of the nest unwinds through all of it.
  EXPECT_EQ(testing::errorEn(wrap(repeat("(", deepError) + "x y")),
            "t.kv:2:" + std::to_string(6 + deepError + 2) + ": expected ), found y");
}

TEST(ParseDeep, LongChains) {
  Parsed p = parseIn("en", wrap("x" + repeat(" + x", deep)));
  ASSERT_TRUE(p.res.ok()) << p.res.Err->text();
  int n = 0;
  for (const Expr* e = valueOf(p); const Binary* b = as<Binary>(e); e = b->L) n++;
  EXPECT_EQ(n, deep);

  p = parseIn("en", "func f() {\nif a {\n" + repeat("} else if a {\n", deep) + "}\n}\n");
  ASSERT_TRUE(p.res.ok()) << p.res.Err->text();
  n = 0;
  for (const Stmt* s = p.file()->Decls[0]->Body[0]; const IfStmt* i = as<IfStmt>(s);
       s = i->Else.empty() ? nullptr : i->Else[0])
    n++;
  EXPECT_EQ(n, deep + 1);
}

TEST(ParseDeep, NestedIndexes) {
  Parsed p = parseIn("en", wrap(repeat("xs[", deep) + "i" + repeat("]", deep)));
  ASSERT_TRUE(p.res.ok()) << p.res.Err->text();
  int n = 0;
  for (const Expr* e = valueOf(p); const Index* ix = as<Index>(e); e = ix->I) n++;
  EXPECT_EQ(n, deep);

  // The innermost bracket fails as types; every level still reads it once.
  EXPECT_EQ(testing::errorEn(wrap(repeat("a[", deepError) + "1 2" + repeat("]", deepError))),
            "t.kv:2:" + std::to_string(6 + 2 * deepError + 2) + ": expected ], found 2");
  // Here the read as types fails deep inside and unwinds before the indexes are read.
  p = parseIn("en", wrap(repeat("a[", deepError) + "x+1" + repeat("]", deepError)));
  ASSERT_TRUE(p.res.ok()) << p.res.Err->text();

  // Nested type applications are read once as types.
  p = parseIn("en", wrap(repeat("Box[", deep) + "[]int" + repeat("]", deep)));
  ASSERT_TRUE(p.res.ok()) << p.res.Err->text();
  EXPECT_TRUE(valueOf(p)->is<TypeApp>());
}

TEST(ParseDeep, NestedTemplateCalls) {
  Parsed p = parseIn("en", wrap(repeat("f[int](", deep) + "x" + repeat(")", deep)));
  ASSERT_TRUE(p.res.ok()) << p.res.Err->text();
  int n = 0;
  for (const Expr* e = valueOf(p); const Call* c = as<Call>(e); e = c->Args.empty() ? nullptr : c->Args[0]) {
    EXPECT_EQ(c->TArgs.size(), 1u);
    n++;
  }
  EXPECT_EQ(n, deep);

  // A fault inside the arguments is reported once, at its place, without re-reading the nest.
  EXPECT_EQ(testing::errorEn(wrap(repeat("f[int](", deepError) + "x y" + repeat(")", deepError))),
            "t.kv:2:" + std::to_string(6 + 7 * deepError + 2) + ": expected ), found y");
  EXPECT_EQ(testing::errorEn(wrap(repeat("f[int, u8](", deepError) + "x y" + repeat(")", deepError))),
            "t.kv:2:" + std::to_string(6 + 11 * deepError + 2) + ": expected ), found y");
}

// Past the fixed depth every kind of nesting is refused with a diagnostic on its line, before
// a tree deeper than the later stages can walk is built.
TEST(ParseDeep, NestingPastTheLimitIsRefused) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "errors are thrown from at most 5000 levels under AddressSanitizer";
#endif
  const int n = maxNesting + 1;
  struct Row {
    const char* kind;
    std::string src;
    int line;
  };
  const std::vector<Row> rows = {
      {"parentheses", wrap(repeat("(", n) + "x" + repeat(")", n)), 2},
      {"prefixes", wrap(repeat("!", n) + "x"), 2},
      {"operator chain", wrap("x" + repeat(" * x", n)), 2},
      {"postfix chain", wrap("x" + repeat(".f", n)), 2},
      {"indexes", wrap(repeat("xs[", n) + "i" + repeat("]", n)), 2},
      {"types", wrap(repeat("[]", n) + "int{}"), 2},
      {"type arguments", wrap(repeat("Box[", n) + "int" + repeat("]", n)), 2},
      {"blocks", "func f() {\n" + repeat("for a {\n", n) + repeat("}\n", n) + "}\n", -1},
      {"else-if", "func f() {\nif a {\n" + repeat("} else if a {\n", n) + "}\n}\n", -1},
  };
  for (const Row& r : rows) {
    std::string err = testing::errorEn(r.src);
    const std::string tail = ": nesting too deep";
    ASSERT_GE(err.size(), tail.size()) << r.kind << ": " << err.substr(0, 200);
    EXPECT_EQ(err.substr(err.size() - tail.size()), tail) << r.kind << ": " << err.substr(0, 200);
    if (r.line > 0) {
      EXPECT_EQ(err.rfind("t.kv:" + std::to_string(r.line) + ":", 0), 0u) << r.kind << ": " << err;
    }
  }
  EXPECT_NE(testing::errorFr(wrap(repeat("-", n) + "x")).find(": imbrication trop profonde"),
            std::string::npos);
}

}  // namespace
}  // namespace kiv::kv
