// A compact s-expression rendering of syntax trees, for tests.
#pragma once

#include <string>

#include "kv/syntax/ast.h"

namespace kiv::kv {

// Types as written: int, *T, []int, map[K]V, Pair[int, bool], chan[int]; "_" when absent.
std::string printType(const Type* t);
// With pos, each node's head is followed by @line:col of its own Pos field.
std::string printExpr(const Expr* e, bool pos = false);
std::string printStmt(const Stmt* s, bool pos = false);
std::string printFn(const Fn* f, bool pos = false);
std::string printStruct(const Struct* s);
std::string printIface(const Iface* i);
// One line per import, structure, interface and function, in that order.
std::string printFile(const File* f, bool pos = false);

}  // namespace kiv::kv
