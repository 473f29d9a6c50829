// The C back end's entry points: a checked program becomes one C translation unit.
#pragma once

#include <string>
#include <vector>

#include "kv/syntax/ast.h"

namespace kiv::emitc {

// The unit of a program with a C entry point (files: the root package's, then imported ones).
std::string Emit(const std::vector<kv::File*>& files);
// The same unit in library mode: the root package's exported functions keep their bare names
// and external linkage.
std::string EmitLib(const std::vector<kv::File*>& files);

}  // namespace kiv::emitc
