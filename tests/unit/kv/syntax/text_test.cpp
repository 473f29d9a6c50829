// The tree's texts: the pool's shared words and owned texts read, compare and copy as the
// std::string they stand for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kv/syntax/ast.h"
#include "kv/syntax/lex.h"

namespace kiv::kv {
namespace {

int sign(int c) { return (c > 0) - (c < 0); }
int sign(std::strong_ordering o) { return o < 0 ? -1 : o > 0 ? 1 : 0; }

// Every pair of values, each made shared (from the pool) and owned (set as a string),
// against the answers of std::string.
TEST(Text, ReadsAndComparesAsItsString) {
  const std::vector<std::string> vals = {"",
                                         "a",
                                         "b",
                                         "ab",
                                         "ba",
                                         "me",
                                         "thread",
                                         std::string(15, 'x'),
                                         std::string(16, 'x'),
                                         std::string(40, 'y'),
                                         std::string("a\0b", 3),
                                         "\xc3\xa9t\xc3\xa9",
                                         "Z",
                                         "z"};
  Pool pool;
  for (const std::string& a : vals) {
    Text sa = pool.text(a), oa = a;
    for (const Text* t : {&sa, &oa}) {
      EXPECT_EQ(t->str(), a);
      EXPECT_EQ(t->size(), a.size());
      EXPECT_EQ(t->empty(), a.empty());
      EXPECT_EQ(std::string(t->begin(), t->end()), a);
      EXPECT_EQ(std::string(t->data(), t->size()), a);
    }
    for (const std::string& b : vals) {
      Text sb = pool.text(b), ob = b;
      int want = sign(a.compare(b));
      for (const Text* x : {&sa, &oa})
        for (const Text* y : {&sb, &ob}) {
          EXPECT_EQ(*x == *y, a == b) << a << " " << b;
          EXPECT_EQ(sign(*x <=> *y), want) << a << " " << b;
          EXPECT_EQ(*x < *y, a < b) << a << " " << b;
          EXPECT_EQ(*x == b, a == b);
          EXPECT_EQ(sign(*x <=> b), want);
          EXPECT_EQ(*x + *y, a + b);
        }
    }
  }
}

TEST(Text, CopiesAndAssignments) {
  Pool pool;
  struct Row {
    const char* name;
    bool shared;
    std::string v;
  };
  const std::vector<Row> rows = {
      {"shared short", true, "x"},
      {"owned short", false, "x"},
      {"shared long", true, std::string(30, 'l')},
      {"owned long", false, std::string(30, 'l')},
      {"owned empty", false, ""},
      {"shared empty", true, ""},
  };
  for (const Row& r : rows) {
    Text a = r.shared ? pool.text(r.v) : Text(r.v);
    Text b = a;  // a copy reads the same
    EXPECT_EQ(b, r.v) << r.name;
    b += "!";  // and changes alone
    EXPECT_EQ(a, r.v) << r.name;
    EXPECT_EQ(b, r.v + "!") << r.name;
    Text c;
    c = a;
    EXPECT_EQ(c, r.v) << r.name;
    Text d = std::move(c);
    EXPECT_EQ(d, r.v) << r.name;
    EXPECT_TRUE(c.empty()) << r.name;  // NOLINT: a moved-from text is empty
    d = std::string("other");
    EXPECT_EQ(d, "other") << r.name;
    EXPECT_EQ(a, r.v) << r.name;  // a shared word is never written through
    d.clear();
    EXPECT_TRUE(d.empty()) << r.name;
    const Text& self = a;
    a = self;  // self-assignment keeps the value
    EXPECT_EQ(a, r.v) << r.name;
  }
  // An owned text keeps its string across assignments, as a std::string member does.
  Text o = std::string("first");
  const std::string& ref = o;
  o = pool.text("second");
  EXPECT_EQ(ref, "second");
  o = std::string(50, 'q');
  EXPECT_EQ(ref, std::string(50, 'q'));
}

// Words past several growths of the table keep their bytes, and each distinct word is made
// once.
TEST(Text, PoolSharesEachWordOnce) {
  Pool pool;
  std::vector<Text> first;
  for (int i = 0; i < 5000; i++)
    first.push_back(pool.text("w" + std::to_string(i) + std::string(i % 20, '_')));
  for (int i = 0; i < 5000; i++) {
    std::string w = "w" + std::to_string(i) + std::string(i % 20, '_');
    Text again = pool.text(w);
    EXPECT_EQ(again, w);
    EXPECT_EQ(&again.str(), &first[static_cast<size_t>(i)].str()) << w;
  }
  EXPECT_TRUE(pool.text("").empty());
  // Nodes copied in the pool share their words; a name set afterwards is the copy's own.
  Name* n = pool.make<Name>();
  n->Name = pool.text("x");
  Name* m = pool.make<Name>(*n);
  EXPECT_EQ(&m->Name.str(), &n->Name.str());
  m->Name = std::string("y");
  EXPECT_EQ(n->Name, "x");
  Name* k = pool.make<Name>(*m);
  k->Name += "z";
  EXPECT_EQ(m->Name, "y");
  EXPECT_EQ(k->Name, "yz");
}

// The lexer's buffer grows past its first block without losing or moving a token.
TEST(Text, LexedTokensPastTheFirstBlock) {
  std::string src;
  for (int i = 0; i < 400; i++) src += "a" + std::to_string(i) + " := " + std::to_string(i) + "\n";
  LexResult r = Lex("t.kv", src);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.Tokens.size(), 400u * 4 + 1);
  for (int i = 0; i < 400; i++) {
    const Token& name = r.Tokens[static_cast<size_t>(i) * 4];
    EXPECT_EQ(name.Lit, "a" + std::to_string(i));
    EXPECT_EQ(name.Line, i + 1);
    EXPECT_EQ(r.Tokens[static_cast<size_t>(i) * 4 + 2].Lit, std::to_string(i));
  }
  EXPECT_EQ(r.Tokens.back().Kind, Kind::Eof);
}

}  // namespace
}  // namespace kiv::kv
