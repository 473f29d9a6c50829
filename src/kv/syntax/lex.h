// The lexer: the text of one source file becomes a list of tokens or one positioned error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kv/syntax/error.h"
#include "kv/syntax/token.h"

namespace kiv::kv {

// What Lex gives back: the tokens (ending with one end-of-file token), or no tokens and the
// first error.
struct LexResult {
  std::vector<Token> Tokens;
  std::optional<Error> Err;
  bool ok() const { return !Err; }
};

// Lexes one file; path is only carried into the error.
LexResult Lex(std::string_view path, std::string_view src);

// One decoded character: its code point and its length in bytes. A byte that begins no
// valid UTF-8 sequence gives Code -1 and Len 1.
struct Rune {
  int32_t Code;
  int Len;
};
// Decodes the character at byte offset i of s (i < s.size()).
Rune decodeRune(std::string_view s, size_t i);

}  // namespace kiv::kv
