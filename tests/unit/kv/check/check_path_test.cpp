// The path algebra of slot paths and the two roots of an expression.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kv/check/path.h"
#include "kv/syntax/parse.h"

namespace kiv::kv {
namespace {

TEST(CheckPath, Steps) {
  struct row {
    const char* path;
    const char* base;
    bool under;
    const char* head;
    std::optional<std::string> dotParent;
  };
  std::vector<row> rows = {
      {"x.f", "x", true, "x", "x"},
      {"x[]", "x", true, "x", std::nullopt},
      {"x", "x", false, "x", std::nullopt},
      {"xy.f", "x", false, "xy", "xy"},
      {"x.f[].g", "x.f", true, "x", "x.f[]"},
      {"x.f[]", "x.f", true, "x", "x"},
      {"~lit3[]", "~lit3", true, "~lit3", std::nullopt},
      {".f", "", true, ".f", std::nullopt},
  };
  for (const row& r : rows) {
    EXPECT_EQ(under(r.path, r.base), r.under) << r.path;
    EXPECT_EQ(headOf(r.path), r.head) << r.path;
    EXPECT_EQ(dotParent(r.path), r.dotParent) << r.path;
  }
}

// The expression e in "func f() { y := e }"; a leading "&" wraps it in the address-of node
// that only the checker makes.
Expr* parsed(Pool& pool, const std::string& e) {
  if (!e.empty() && e[0] == '&') {
    Expr* x = parsed(pool, e.substr(1));
    if (!x) return nullptr;
    Addr* a = pool.make<Addr>();
    a->X = x;
    return a;
  }
  ParseResult r = Parse("t.kv", "func f() {\n  y := " + e + "\n}\n", pool);
  if (!r.ok() || r.File->Decls.empty() || r.File->Decls[0]->Body.empty()) return nullptr;
  const Let* l = r.File->Decls[0]->Body[0]->as<Let>();
  return l ? l->X : nullptr;
}

TEST(CheckPath, Roots) {
  struct row {
    const char* expr;
    std::optional<std::string> slot, root, value;
  };
  std::vector<row> rows = {
      {"x", "x", "x", "x"},
      {"x.f[0].g", "x.f[].g", "x", "x"},
      {"&x.f", std::nullopt, "x", "x"},
      {"*p", std::nullopt, "p", "p"},
      // A window is a place of its variable; the value root does not follow it.
      {"x[1:2]", std::nullopt, "x", std::nullopt},
      // freeze keeps its operand's storage, but is no place.
      {"freeze(x)", std::nullopt, std::nullopt, "x"},
      {"g(x)", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const row& r : rows) {
    Pool pool;
    Expr* e = parsed(pool, r.expr);
    ASSERT_NE(e, nullptr) << r.expr;
    EXPECT_EQ(ptrSlot(e), r.slot) << r.expr;
    EXPECT_EQ(rootName(e), r.root) << r.expr;
    EXPECT_EQ(valueRoot(e), r.value) << r.expr;
  }
}

}  // namespace
}  // namespace kiv::kv
