// C names an extern function may not bear: those the unit's runtime header declares.
#pragma once

#include <string_view>
#include <vector>

#include "kv/syntax/ast.h"
#include "kv/syntax/error.h"

namespace kiv::driver {

// Whether C already gives name a meaning in every unit: a keyword, an identifier that the
// runtime header or a system header it includes declares or defines as a macro (listed when
// kiv was built), or the unit's entry point and program arguments.
bool reservedCName(std::string_view name);

// One error at each extern function of the checked files whose name is reserved, in file and
// declaration order: the unit would not compile, or would call something else.
kv::Errors reservedExterns(const std::vector<kv::File*>& files);

}  // namespace kiv::driver
