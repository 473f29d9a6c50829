// Expression paths: the base, element and field steps of a place, and the synthetic
// expressions built from slot paths for lookups only (never stored in the tree).
#pragma once

#include <optional>
#include <string>

#include "kv/syntax/ast.h"

namespace kiv::kv {

// The element expression a place selects from: through selections, dereferences and Addr.
Index* indexBase(Expr* e);
// e with the fields of a dotted path selected on it; an empty path gives e.
Expr* fieldExpr(Pool& pool, Expr* e, const std::string& path);
// e followed along a slot path of fields and "[]" steps; element 0 stands for any element.
Expr* indexExpr(Pool& pool, Expr* e, const std::string& path);
// The argument (one Addr dropped) followed along path.
Expr* followArg(Pool& pool, Expr* arg, const std::string& path);

}  // namespace kiv::kv
