// Token kinds, tokens, source positions and the keyword table.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace kiv::kv {

// A token's kind. The numbers are fixed: syntax nodes store operators as them, and the
// checker and the C back end read them.
enum class Kind : uint8_t {
  Eof = 0,      // end of file
  Newline = 1,  // line break
  Name = 2,
  Int = 3,
  String = 4,
  // Operators and punctuation.
  Define = 5,      // :=
  Colon = 6,       // :
  Assign = 7,      // =
  Eq = 8,          // ==
  Not = 9,         // !
  Ne = 10,         // !=
  Add = 11,        // +
  Sub = 12,        // -
  Mul = 13,        // *
  Div = 14,        // /
  Rem = 15,        // %
  AddAssign = 16,  // +=
  SubAssign = 17,  // -=
  MulAssign = 18,  // *=
  DivAssign = 19,  // /=
  RemAssign = 20,  // %=
  Lt = 21,         // <
  Le = 22,         // <=
  Gt = 23,         // >
  Ge = 24,         // >=
  AndAnd = 25,     // &&
  OrOr = 26,       // ||
  Dot = 27,        // .
  Comma = 28,      // ,
  LParen = 29,     // (
  RParen = 30,     // )
  LBrace = 31,     // {
  RBrace = 32,     // }
  LBrack = 33,     // [
  RBrack = 34,     // ]
  // Keywords.
  Func = 35,
  Struct = 36,
  Interface = 37,
  Arena = 38,
  Defer = 39,
  If = 40,
  Else = 41,
  For = 42,
  Map = 43,
  Return = 44,
  Or = 45,
  Nil = 46,
  True = 47,
  False = 48,
  Extern = 49,
  Freeze = 50,
  Shared = 51,
  Thread = 52,
  Chan = 53,
  Select = 54,
  Case = 55,
  Entree = 56,
  Sortie = 57,
  Garde = 58,
  Import = 59,
};

// Kinds 35 to 59.
bool keyword(Kind k);
// The kind's text in messages: the first five kinds (and unknown numbers) translated,
// operators and keywords as written.
std::string String(Kind k);

// The keyword table (the 25 keywords), built once and only read afterwards.
const std::map<std::string, Kind, std::less<>>& keywords();

// A character between single quotes, for messages; a character that is not printable is
// shown escaped ('\x1b', '\u202e') so that no raw control character reaches a terminal.
std::string quoteRune(char32_t c);

// A source position; columns count characters. Line 0 means no position.
struct Pos {
  int Line = 0;
  int Col = 0;
  bool operator==(const Pos&) const = default;
};

// A position as the tree keeps it: six bytes, so that it shares a node's first word with the
// node's tag and flags, where a Pos would take a word and a half. Lines below 2^24 and
// columns below 2^23 are held in place; any other position (a line 8 MiB long) is kept in a
// table aside, which only a source of that size fills. Reads and assigns as a Pos.
class PackedPos {
 public:
  PackedPos() = default;
  PackedPos(Pos p) { set(p); }
  PackedPos& operator=(Pos p) {
    set(p);
    return *this;
  }
  operator Pos() const {
    uint64_t v = bits();
    if (v & aside) [[unlikely]]
      return asideAt(v & ~aside);
    return Pos{static_cast<int>(v >> colBits), static_cast<int>(v & (colEnd - 1))};
  }
  friend bool operator==(const PackedPos& a, const PackedPos& b) { return Pos(a) == Pos(b); }
  friend bool operator==(const PackedPos& a, const Pos& b) { return Pos(a) == b; }

 private:
  static constexpr int colBits = 23;
  static constexpr int64_t colEnd = int64_t{1} << colBits;
  static constexpr int64_t lineEnd = int64_t{1} << 24;
  static constexpr uint64_t aside = uint64_t{1} << 47;
  // The place of p in the table aside, and the position at a place of it.
  static uint64_t putAside(Pos p);
  static Pos asideAt(uint64_t i);
  uint64_t bits() const { return uint64_t{w_[0]} | uint64_t{w_[1]} << 16 | uint64_t{w_[2]} << 32; }
  void set(Pos p) {
    uint64_t v;
    if (p.Line >= 0 && p.Line < lineEnd && p.Col >= 0 && p.Col < colEnd) [[likely]]
      v = static_cast<uint64_t>(p.Line) << colBits | static_cast<uint64_t>(p.Col);
    else
      v = aside | putAside(p);
    w_[0] = static_cast<uint16_t>(v);
    w_[1] = static_cast<uint16_t>(v >> 16);
    w_[2] = static_cast<uint16_t>(v >> 32);
  }
  uint16_t w_[3] = {0, 0, 0};
};
static_assert(sizeof(PackedPos) == 6);

// One lexical token.
struct Token {
  kv::Kind Kind = kv::Kind::Eof;
  std::string Lit;  // the text as written; string content without quotes; empty for newline/EOF
  int Line = 0;
  int Col = 0;

  Pos pos() const { return Pos{Line, Col}; }
  // Lit when it is not empty and the token is no newline or end of file, else the kind's
  // text. Characters of a string's text that are not printable come out escaped.
  std::string String() const;
  bool operator==(const Token&) const = default;
};

// A token as the parser reads it, 24 bytes: its text is a view into the source (or into the
// lexer's store, for a string whose bad bytes were replaced), so lexing copies no text. Fresh
// memory is what lexing a large file costs most.
struct Tok {
  const char* P = nullptr;
  uint32_t N = 0;
  kv::Kind Kind = kv::Kind::Eof;
  int Line = 0;
  int Col = 0;

  std::string_view Lit() const { return {P, N}; }
  std::string text() const { return std::string(P, N); }
  Pos pos() const { return Pos{Line, Col}; }
  // As Token::String.
  std::string String() const;
};

}  // namespace kiv::kv
