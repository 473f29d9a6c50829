// The lexer: the text of one source file becomes a list of tokens or one positioned error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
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

// The same tokens in compact form, for the parser: their texts point into src, which must
// outlive them, or into Store.
struct Lexed {
  std::vector<Tok> Toks;
  std::deque<std::string> Store;  // string texts that differ from the source bytes
  std::optional<Error> Err;
};
Lexed lexCompact(std::string_view path, std::string_view src);

class lexer;

// Tokens in a plain array that grows: the lexer adds one every few bytes, and a vector's
// push_back, with its growth inside, is not inlined there. Slots past n are scratch.
struct TokBuf {
  std::vector<Tok> V;
  size_t N = 0;
  void push(const Tok& t) {
    if (N == V.size()) [[unlikely]]
      grow();
    V[N++] = t;
  }
  void grow() { V.resize(V.empty() ? 256 : V.size() * 2); }
};

// The same tokens again, lexed as the parser asks for them into a window it empties as it
// goes, so that a large file's tokens never all exist at once. Indexes count from the start
// of the file.
class TokenReader {
 public:
  TokenReader(std::string_view path, std::string_view src);
  ~TokenReader();
  TokenReader(const TokenReader&) = delete;
  TokenReader& operator=(const TokenReader&) = delete;

  // Token i, lexed when first asked for; nullptr past the end-of-file token or where the
  // lexer failed before it. Only forgotten tokens may not be asked for.
  const Tok* get(size_t i) {
    if (i - base_ < n_) return first_ + (i - base_);
    return more(i);
  }
  // One past the last token lexed and not forgotten; it moves with the tokens, as get's
  // pointers do.
  const Tok* windowEnd() const { return first_ + n_; }
  // The lexer stopped at an error.
  bool failed() const;
  // Forgets the tokens before i.
  void drop(size_t i);
  // Lexes the rest of the file, keeping nothing, and gives the file's lexing error, if any:
  // it stands in place of whatever the parse found.
  const std::optional<Error>& finish();

 private:
  static constexpr size_t ahead = 64, keep = 512;
  const Tok* more(size_t i);

  TokBuf win_;
  std::deque<std::string> store_;
  size_t base_ = 0;  // the index of win_[0]
  // win_'s data and size as of the last change, so that get reads two words it owns.
  const Tok* first_ = nullptr;
  size_t n_ = 0;
  bool done_ = false;
  std::unique_ptr<lexer> lx_;
};

// One decoded character: its code point and its length in bytes. A byte that begins no
// valid UTF-8 sequence gives Code -1 and Len 1.
struct Rune {
  int32_t Code;
  int Len;
};
// Decodes the character at byte offset i of s (i < s.size()).
Rune decodeRune(std::string_view s, size_t i);

}  // namespace kiv::kv
