// Tests on written types that the checker and the back end share: channels and guards held by value.
#pragma once

#include <map>
#include <string>

#include "kv/syntax/ast.h"

namespace kiv::kv {

// chan[T] held by value.
inline bool chanValue(const Type* t) {
  return t && !t->Ptr && !t->Elem && !t->Key && !t->Iface && t->Name == "chan" && t->Args.size() == 1;
}

// Copying a value of t copies a guard: a channel, or a guard structure held by value. structOf
// finds a structure by its written name (nullptr when there is none).
template <class Lookup>
bool guardCopied(const Type* t, const Lookup& structOf) {
  if (chanValue(t)) return true;
  if (!t || t->Ptr || t->Elem || t->Key || t->Iface || t->Name.empty()) return false;
  const Struct* s = structOf(t->Name);
  return s && s->Guard;
}

// t names a guard: a channel or a guard structure, whether held by value or by pointer.
template <class Lookup>
bool typeIsGuard(const Type* t, const Lookup& structOf) {
  if (chanValue(t)) return true;
  if (!t || t->Elem || t->Key || t->Iface || t->Name.empty()) return false;
  const Struct* s = structOf(t->Name);
  return s && s->Guard;
}

// The lookup in a table of the package's structures.
inline auto structIn(const std::map<std::string, Struct*>& structs) {
  return [&structs](const std::string& name) -> const Struct* {
    auto it = structs.find(name);
    return it == structs.end() ? nullptr : it->second;
  };
}

inline bool guardCopied(const Type* t, const std::map<std::string, Struct*>& structs) {
  return guardCopied(t, structIn(structs));
}
inline bool typeIsGuard(const Type* t, const std::map<std::string, Struct*>& structs) {
  return typeIsGuard(t, structIn(structs));
}

}  // namespace kiv::kv
