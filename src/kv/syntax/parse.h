// The parser's entry: the text of one source file becomes a File or one positioned error.
#pragma once

#include <optional>
#include <string_view>

#include "kv/syntax/ast.h"
#include "kv/syntax/error.h"

namespace kiv::kv {

// What Parse gives back: the file, or no file and the first error (lexical or syntactic).
struct ParseResult {
  kv::File* File = nullptr;
  std::optional<Error> Err;
  bool ok() const { return !Err; }
};

// The deepest nesting Parse accepts, counted in operands, blocks, types and links of a chain
// (the tree under a chain of n operators or postfix forms is n deep). The checker and the C
// back end recurse over the tree as deep as it goes, and past this depth of the deepest kind
// their frames would outgrow the large stack they run on.
inline constexpr int maxNesting = 1 << 17;

// Lexes and parses one file into nodes of pool (which the File remembers, so later stages
// allocate there too). Runs on a thread with a large stack, so deep nesting cannot overflow.
ParseResult Parse(std::string_view path, std::string_view src, Pool& pool);

}  // namespace kiv::kv
