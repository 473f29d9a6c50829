// The checker's entry: a package's parsed files are checked as a whole and annotated in place.
#pragma once

#include <vector>

#include "kv/syntax/ast.h"
#include "kv/syntax/error.h"

namespace kiv::kv {

// Checks one package that imports nothing. The result holds every error of the package in
// the order made, exact repeats removed; an empty list means no error. Warnings are appended
// to each file's Warns whatever the outcome; the trees and each Fn are rewritten in place.
Errors Check(const std::vector<File*>& files);

// The same for a package that imports others: ic's names are reserved, its exported
// functions are callable as name.F(...), its prefixes go into Call.Pkg. ic may be null.
Errors CheckImports(const std::vector<File*>& files, const ImportContext* ic);

}  // namespace kiv::kv
