// Expression paths: bases of field paths, element bases and the synthetic lookup expressions.
#include "kv/check/exprpaths.h"

namespace kiv::kv {

// Walks and builds paths over expression trees: indexBase goes down an existing place to the first
// index it meets, while the other functions wrap an expression in new Select and Index nodes made
// in the pool. followArg chooses the builder, sending a path without '[' to fieldExpr and the rest
// to indexExpr.
Index* indexBase(Expr* e) {
  while (e) {
    if (is<Index>(e)) return e->as<Index>();
    if (is<Select>(e))
      e = e->as<Select>()->X;
    else if (is<Deref>(e))
      e = e->as<Deref>()->X;
    else if (is<Addr>(e))
      e = e->as<Addr>()->X;
    else
      return nullptr;
  }
  return nullptr;
}

namespace {

Expr* selectOn(Pool& pool, Expr* x, const std::string& name) {
  Select* s = pool.make<Select>();
  s->X = x;
  s->Name = name;
  return s;
}

}  // namespace

Expr* fieldExpr(Pool& pool, Expr* e, const std::string& path) {
  size_t from = 0;
  while (from <= path.size()) {
    size_t dot = path.find('.', from);
    std::string part = path.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
    // Empty parts are skipped, so an empty path returns e itself and "a..b" selects a, then b.
    if (!part.empty()) e = selectOn(pool, e, part);
    if (dot == std::string::npos) break;
    from = dot + 1;
  }
  return e;
}

Expr* indexExpr(Pool& pool, Expr* e, const std::string& path) {
  std::string rest = path;
  while (!rest.empty()) {
    if (rest.rfind("[]", 0) == 0) {
      IntLit* zero = pool.make<IntLit>();
      zero->Val = "0";
      Index* ix = pool.make<Index>();
      // The index wraps what was built so far: "a[].b" gives a selection of b on element 0 of a.
      ix->X = e;
      ix->I = zero;
      e = ix;
      rest = rest.substr(2);
      if (!rest.empty() && rest[0] == '.') rest = rest.substr(1);
      continue;
    }
    size_t end = rest.find_first_of(".[");
    std::string name = rest.substr(0, end);
    // A '[' that does not start "[]" leaves no name; without this stop the loop would never
    // shorten rest.
    if (name.empty()) break;
    e = selectOn(pool, e, name);
    rest = end == std::string::npos ? "" : rest.substr(end);
    if (!rest.empty() && rest[0] == '.') rest = rest.substr(1);
  }
  return e;
}

Expr* followArg(Pool& pool, Expr* arg, const std::string& path) {
  if (is<Addr>(arg)) arg = arg->as<Addr>()->X;
  if (path.empty()) return arg;
  if (path.find('[') == std::string::npos) return fieldExpr(pool, arg, path);
  return indexExpr(pool, arg, path);
}

}  // namespace kiv::kv
