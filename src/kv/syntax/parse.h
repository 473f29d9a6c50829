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

// Lexes and parses one file into nodes of pool (which the File remembers, so later stages
// allocate there too). Runs on a thread with a large stack, so deep nesting cannot overflow.
ParseResult Parse(std::string_view path, std::string_view src, Pool& pool);

}  // namespace kiv::kv
