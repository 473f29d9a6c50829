// Token kinds as text, the keyword table, and how tokens and characters show in messages.
#include "kv/syntax/token.h"

#include <array>
#include <cstdio>
#include <deque>
#include <mutex>

#include "kv/syntax/lex.h"
#include "msg/msg.h"

namespace kiv::kv {

namespace {

// The positions no PackedPos holds in place, by their place. Never shortened: only a source
// with a line of 8 MiB or 16M lines adds to it, and one entry per such node.
struct asideTable {
  std::mutex mu;
  std::deque<Pos> at;
};

asideTable& asides() {
  static asideTable* t = new asideTable;  // left to the end: a tree may outlive static teardown
  return *t;
}

// Texts of kinds 5 to 59, in kind order.
constexpr std::array<const char*, 55> fixedTexts = {
    ":=",   ":",      "=",         "==",    "!",      "!=",     "+",      "-",      "*",    "/",
    "%",    "+=",     "-=",        "*=",    "/=",     "%=",     "<",      "<=",     ">",    ">=",
    "&&",   "||",     ".",         ",",     "(",      ")",      "{",      "}",      "[",    "]",
    "func", "struct", "interface", "arena", "defer",  "if",     "else",   "for",    "map",  "return",
    "or",   "nil",    "true",      "false", "extern", "freeze", "shared", "thread", "chan", "select",
    "case", "entree", "sortie",    "garde", "import"};

constexpr int firstFixed = static_cast<int>(Kind::Define);
constexpr int firstKeyword = static_cast<int>(Kind::Func);
constexpr int lastKind = static_cast<int>(Kind::Import);

struct Range {
  char32_t lo, hi;
};

// Characters that show nothing, or move or reorder what follows, on a terminal: controls,
// format characters (bidirectional overrides among them), separators other than the ASCII
// space, private-use characters and noncharacters.
constexpr Range hidden[] = {
    {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00A0, 0x00A0},   {0x00AD, 0x00AD},    {0x0600, 0x0605},
    {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},    {0x08E2, 0x08E2},
    {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},    {0x205F, 0x2064},
    {0x2066, 0x206F},   {0x3000, 0x3000},   {0xE000, 0xF8FF},   {0xFDD0, 0xFDEF},    {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},  {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
};

bool printable(char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  if ((c & 0xFFFE) == 0xFFFE) return false;  // U+xxFFFE and U+xxFFFF
  for (const Range& r : hidden)
    if (c >= r.lo && c <= r.hi) return false;
  return true;
}

std::string escaped(char32_t c) {
  char buf[16];
  if (c < 0x80)
    std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
  else if (c <= 0xFFFF)
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
  else
    std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(c));
  return buf;
}

void appendUTF8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The text with every character that is not printable escaped; bytes that begin no valid
// sequence are escaped one by one.
std::string shown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    Rune r = decodeRune(text, i);
    if (r.Code < 0) {
      out += escaped(static_cast<unsigned char>(text[i]));
    } else if (!printable(static_cast<char32_t>(r.Code))) {
      out += escaped(static_cast<char32_t>(r.Code));
    } else {
      out.append(text.substr(i, static_cast<size_t>(r.Len)));
    }
    i += static_cast<size_t>(r.Len);
  }
  return out;
}

}  // namespace

bool keyword(Kind k) {
  int n = static_cast<int>(k);
  return n >= firstKeyword && n <= lastKind;
}

std::string String(Kind k) {
  int n = static_cast<int>(k);
  switch (k) {
    case Kind::Eof: return msg::Tr("fin de fichier");
    case Kind::Newline: return msg::Tr("saut de ligne");
    case Kind::Name: return msg::Tr("nom");
    case Kind::Int: return msg::Tr("entier");
    case Kind::String: return msg::Tr("chaîne");
    default: break;
  }
  if (n >= firstFixed && n <= lastKind) return fixedTexts[static_cast<size_t>(n - firstFixed)];
  return msg::Tr("jeton");
}

const std::map<std::string, Kind, std::less<>>& keywords() {
  static const std::map<std::string, Kind, std::less<>> table = [] {
    std::map<std::string, Kind, std::less<>> m;
    for (int n = firstKeyword; n <= lastKind; n++)
      m.emplace(fixedTexts[static_cast<size_t>(n - firstFixed)], static_cast<Kind>(n));
    return m;
  }();
  return table;
}

std::string quoteRune(char32_t c) {
  std::string out = "'";
  if (printable(c))
    appendUTF8(out, c);
  else
    out += escaped(c);
  out += "'";
  return out;
}

std::string Token::String() const {
  if (!Lit.empty() && Kind != kv::Kind::Eof && Kind != kv::Kind::Newline) return shown(Lit);
  return kv::String(Kind);
}

std::string Tok::String() const {
  if (N != 0 && Kind != kv::Kind::Eof && Kind != kv::Kind::Newline) return shown(Lit());
  return kv::String(Kind);
}

uint64_t PackedPos::putAside(Pos p) {
  asideTable& t = asides();
  std::lock_guard<std::mutex> g(t.mu);
  t.at.push_back(p);
  return t.at.size() - 1;
}

Pos PackedPos::asideAt(uint64_t i) {
  asideTable& t = asides();
  std::lock_guard<std::mutex> g(t.mu);
  return t.at[i];
}

}  // namespace kiv::kv
