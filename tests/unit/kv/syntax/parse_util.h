// Helpers of the parser tests: parse a text in a chosen language, print what came out.
#pragma once

#include <memory>
#include <string>

#include "kv/syntax/ast.h"
#include "kv/syntax/ast_print.h"
#include "kv/syntax/parse.h"
#include "msg/msg.h"

namespace kiv::kv::testing {

// A parse result with the pool that owns its nodes.
struct Parsed {
  std::unique_ptr<Pool> pool = std::make_unique<Pool>();
  ParseResult res;
  File* file() const { return res.File; }
};

inline Parsed parseIn(const std::string& lang, const std::string& src, const std::string& path = "t.kv") {
  Parsed p;
  msg::With(lang, [&] { p.res = Parse(path, src, *p.pool); });
  return p;
}

// The error text in English, or "" when the text parses.
inline std::string errorEn(const std::string& src) {
  Parsed p = parseIn("en", src);
  return p.res.Err ? p.res.Err->text() : "";
}

inline std::string errorFr(const std::string& src) {
  Parsed p = parseIn("fr", src);
  return p.res.Err ? p.res.Err->text() : "";
}

// The whole file printed, or "error: " and the English error text.
inline std::string fileOf(const std::string& src, bool pos = false) {
  Parsed p = parseIn("en", src);
  if (p.res.Err) return "error: " + p.res.Err->text();
  return printFile(p.file(), pos);
}

// The statements of a body, one per line, or the error.
inline std::string bodyOf(const std::string& body, bool pos = false) {
  Parsed p = parseIn("en", "func f() {\n" + body + "\n}\n");
  if (p.res.Err) return "error: " + p.res.Err->text();
  std::string out;
  for (const Stmt* s : p.file()->Decls.at(0)->Body) {
    if (!out.empty()) out += "\n";
    out += printStmt(s, pos);
  }
  return out;
}

// The value of v := e, printed (the expression starts at line 2, column 6), or the error.
inline std::string exprOf(const std::string& e, bool pos = false) {
  Parsed p = parseIn("en", "func f() {\nv := " + e + "\n}\n");
  if (p.res.Err) return "error: " + p.res.Err->text();
  const Stmt* s = p.file()->Decls.at(0)->Body.at(0);
  return printExpr(s->as<Let>()->X, pos);
}

}  // namespace kiv::kv::testing
