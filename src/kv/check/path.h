// Slot paths and the roots of expressions: the path algebra that the flow maps are keyed by.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "kv/syntax/ast.h"

namespace kiv::kv {

// A slot path is a head (a variable, parameter or receiver name, "~lit" or "~" and a number)
// followed by "." field and "[]" element steps; a pointer and its pointee share one path.

bool startsWith(const std::string& s, const std::string& prefix);
// k lies strictly below base: base followed by a "." or "[" step.
bool under(const std::string& k, const std::string& base);
// The head of a path: the text before its first step.
std::string headOf(const std::string& path);
// The parent of a path: a trailing "[]" dropped, else the text before the last "."; none at the
// head.
std::optional<std::string> parentSlot(const std::string& path);
// The path cut before its last "." only ("[]" does not cut); none at the head. Pointer re-points
// are counted over these prefixes.
std::optional<std::string> dotParent(const std::string& path);

// The plain slot text of a name, selector and index chain (a.b[].c), without following pointers.
std::optional<std::string> ptrSlot(const Expr* e);

// The variable at the root of a place: through selectors, indexes, windows, address-of and
// dereferences. freeze(..) is a value, not a place, and has no root here.
std::optional<std::string> rootName(const Expr* e);
// The variable whose storage a value is read from: through selectors, indexes, address-of,
// dereferences and freeze(..), which keeps its operand's storage; windows are not followed.
std::optional<std::string> valueRoot(const Expr* e);

// Head and rest of a path, split at its first "."; the rest is empty when there is none.
std::pair<std::string, std::string> splitSlot(const std::string& path);
// Head and rest split at the first "." or "[": the "." is dropped, the "[" kept with the rest.
// A path that starts with either is all head.
std::pair<std::string, std::string> splitHead(const std::string& path);
// A base path and a path relative to it joined back into one.
std::string joinSlot(const std::string& base, const std::string& sub);

// The chain under a selector: one automatic address-of stripped, then selectors and
// dereferences walked down to the first other node; the field names are joined by ".",
// outermost last. None when no field name was collected.
struct addrChain {
  Expr* base = nullptr;
  std::string fields;
};
std::optional<addrChain> addrBase(Expr* e);

}  // namespace kiv::kv
