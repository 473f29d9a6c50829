// The parser reads its tokens as it goes: a lexing error anywhere in the file is still the
// one reported, wherever the parse stands or fails, and later declarations read the same.
#include <gtest/gtest.h>

#include <string>

#include "parse_util.h"

namespace kiv::kv {
namespace {

TEST(ParseStream, LexingErrorsWinWhereverTheParseStands) {
  struct Row {
    std::string src, want;
  };
  const Row rows[] = {
      // A parse error comes first in the file; the lexing error after it is the one.
      {"func f() {\nv := )\n}\n\tx\n", "t.kv:4:1: tab refused"},
      // Inside a bracket read first as types, then again as an index.
      {"func f() {\nv := a[b\t]\n}\n", "t.kv:2:9: tab refused"},
      {"func f() {\nv := a[b[c\xff]]\n}\n", "t.kv:2:11: invalid UTF-8"},
      // After whole declarations and a string whose bad byte was replaced.
      {"func f() {\n}\nfunc g() {\n  x := 1\n}\nfunc h() {\n  y := \"a\xff"
       "b\"\n  z := (1 #\n}\n",
       "t.kv:8:11: a // comment"},
  };
  for (const Row& r : rows) EXPECT_EQ(testing::errorEn(r.src), r.want) << r.src;
}

TEST(ParseStream, DeclarationsAfterOthersKeepTheirPositions) {
  std::string src;
  for (int i = 0; i < 200; i++)
    src += "func f" + std::to_string(i) + "(x int) int {\n  return a[x] + g[int](x)\n}\n";
  testing::Parsed p = testing::parseIn("en", src);
  ASSERT_TRUE(p.res.ok()) << p.res.Err->text();
  ASSERT_EQ(p.file()->Decls.size(), 200u);
  const Fn* last = p.file()->Decls.back();
  EXPECT_EQ(last->Name, "f199");
  EXPECT_EQ(stmtPos(last->Body.at(0)), (Pos{200 * 3 - 1, 3}));
  EXPECT_EQ(testing::errorEn(src + "func h() {\n  return )\n}\n"),
            "t.kv:602:10: expected an expression, found )");
}

}  // namespace
}  // namespace kiv::kv
