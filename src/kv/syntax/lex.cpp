// The lexer: UTF-8 checks, line breaks, indentation, comments, integers, strings and names.
#include "kv/syntax/lex.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <iterator>
#include <memory>
#include <tuple>
#include <utility>

#include "msg/msg.h"

namespace kiv::kv {

namespace {

constexpr int32_t replacement = 0xFFFD;

// Byte classes, looked up once per byte on the paths every token takes.
enum : uint8_t { letter = 1, digit = 2 };
constexpr std::array<uint8_t, 256> byteClass = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 'a'; c <= 'z'; c++) t[static_cast<size_t>(c)] = letter;
  for (int c = 'A'; c <= 'Z'; c++) t[static_cast<size_t>(c)] = letter;
  t['_'] = letter;
  for (int c = '0'; c <= '9'; c++) t[static_cast<size_t>(c)] = digit;
  return t;
}();

uint8_t classOf(char c) { return byteClass[static_cast<unsigned char>(c)]; }

// What the lexer's fast loop does with a byte: the punctuation of one byte gives its kind, an
// operator its kind alone and its kind with '=' after it, every byte it leaves to step none.
enum class Form : uint8_t { Other, Space, Newline, Letter, Digit, Punct, Op };
// Four bytes, so that a lookup is one load: the kinds are kept in a byte each.
struct alignas(4) ByteForm {
  Form form = Form::Other;
  uint8_t k = 0, eq = 0;
  constexpr ByteForm() = default;
  constexpr ByteForm(Form f, Kind kind, Kind withEq = Kind::Eof)
      : form(f), k(static_cast<uint8_t>(kind)), eq(static_cast<uint8_t>(withEq)) {}
  Kind kind() const { return static_cast<Kind>(k); }
  Kind withEq() const { return static_cast<Kind>(eq); }
};
static_assert(sizeof(ByteForm) == 4);
constexpr std::array<ByteForm, 256> byteForm = [] {
  std::array<ByteForm, 256> t{};
  for (size_t c = 0; c < 256; c++) {
    if (byteClass[c] == letter) t[c].form = Form::Letter;
    if (byteClass[c] == digit) t[c].form = Form::Digit;
  }
  t[' '].form = Form::Space;
  t['\n'].form = Form::Newline;
  const std::pair<char, Kind> punct[] = {{'(', Kind::LParen}, {')', Kind::RParen}, {'{', Kind::LBrace},
                                         {'}', Kind::RBrace}, {'[', Kind::LBrack}, {']', Kind::RBrack},
                                         {'.', Kind::Dot},    {',', Kind::Comma}};
  for (auto [c, k] : punct) t[static_cast<unsigned char>(c)] = ByteForm{Form::Punct, k};
  const std::tuple<char, Kind, Kind> ops[] = {
      {'!', Kind::Not, Kind::Ne},        {'%', Kind::Rem, Kind::RemAssign}, {'*', Kind::Mul, Kind::MulAssign},
      {'+', Kind::Add, Kind::AddAssign}, {'-', Kind::Sub, Kind::SubAssign}, {'/', Kind::Div, Kind::DivAssign},
      {':', Kind::Colon, Kind::Define},  {'<', Kind::Lt, Kind::Le},         {'>', Kind::Gt, Kind::Ge},
      {'=', Kind::Assign, Kind::Eq}};
  for (auto [c, k, e] : ops) t[static_cast<unsigned char>(c)] = ByteForm{Form::Op, k, e};
  return t;
}();
// The end of the run of spaces from offset i on, read a word at a time: indentation is
// most of the bytes of a file.
size_t spacesEnd(const char* s, size_t i, size_t size) {
  constexpr uint64_t spaces = 0x2020202020202020;
  for (; i + 8 <= size; i += 8) {
    uint64_t w;
    std::memcpy(&w, s + i, 8);
    if (uint64_t x = w ^ spaces; x != 0) {
      int bit = std::endian::native == std::endian::little ? std::countr_zero(x) : std::countl_zero(x);
      return i + static_cast<size_t>(bit / 8);
    }
  }
  while (i < size && s[i] == ' ') i++;
  return i;
}
bool isDigit(char c) { return classOf(c) == digit; }
bool isIdentStart(char c) { return classOf(c) == letter; }
bool isIdentCont(char c) { return classOf(c) != 0; }

// The keywords in an open-addressed table keyed by length and end letters: most names find
// an empty slot at once, and a keyword is compared with the one name that hashes to it.
class keywordTable {
 public:
  keywordTable() {
    for (const auto& [w, k] : keywords()) {
      size_t h = hash(w);
      while (slots_[h].n != 0) h = (h + 1) % size;
      slots_[h] = Slot{w.data(), static_cast<uint8_t>(w.size()), k};
      lengths_[static_cast<unsigned char>(w[0])] |= static_cast<uint16_t>(1u << w.size());
    }
  }
  Kind find(std::string_view w) const {
    // Most names have no keyword of their first letter and length: they are told at once.
    if (w.size() >= 16 || (lengths_[static_cast<unsigned char>(w[0])] >> w.size() & 1) == 0)
      return Kind::Name;
    for (size_t h = hash(w);; h = (h + 1) % size) {
      const Slot& s = slots_[h];
      if (s.n == 0) return Kind::Name;
      if (s.n == w.size() && same(s.p, w.data(), s.n)) return s.k;
    }
  }

 private:
  static constexpr size_t size = 64;
  // A keyword is a few bytes long: a call to memcmp would cost more than the loop.
  static bool same(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; i++)
      if (a[i] != b[i]) return false;
    return true;
  }
  static size_t hash(std::string_view w) {
    auto b = [&](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(w[i])); };
    return (b(0) * 7 + b(1) * 3 + b(w.size() - 1) + w.size() * 5) % size;
  }
  struct Slot {
    const char* p = nullptr;
    uint8_t n = 0;
    Kind k = Kind::Name;
  };
  Slot slots_[size];
  // For each first byte, bit n is set when some keyword of n bytes starts with it.
  uint16_t lengths_[256] = {};
};

// Made once at start-up rather than on first use, so that a lookup tests no guard.
const keywordTable table;

Kind lookup(std::string_view word) { return table.find(word); }

// Where the lexer's fast loop stands: the read position, the base its column is counted
// from (the column is p - colBase: every byte read there is one column, and a line break
// makes its address the base; an address, as the base of the first line lies before the
// text), the line, and the next free token slot.
struct Cursor {
  const char* p;
  uintptr_t colBase;
  int line;
  Tok* out;
};

// Reads the forms nearly every line is made of (indentation, spaces, line breaks, names,
// integers, one-byte punctuation and most operators) from c.p on, while c.p is before lim and
// a slot is left before stop; gives back where it stopped, at lim, at stop or on a byte it
// leaves to step. Apart from the lexer's record, so that its few values stay in registers.
// lim is one past the last line break: every name, integer or operator before it ends before
// it, so that no test of the end is made inside a token or before the byte after it.
template <bool Drop>
[[gnu::noinline]] Cursor fastRun(Cursor c, const char* lim, const Tok* stop) {
  const char* p = c.p;
  uintptr_t colBase = c.colBase;
  auto col = [&] { return static_cast<int>(reinterpret_cast<uintptr_t>(p) - colBase); };
  int line = c.line;
  Tok* out = c.out;
  auto keep = [&](Kind k, const char* at, size_t len) {
    if (Drop) return;
    *out++ = Tok{at, static_cast<uint32_t>(len), k, line, col()};
  };
  // A token of len bytes at p, kept and moved past. Most tokens are followed by one space: it
  // is skipped at once rather than on a round of its own. No token ends at a line's start, so
  // no indentation is read here.
  auto took = [&](Kind k, size_t len) {
    keep(k, p, len);
    p += len;
    if (*p == ' ') p++;
  };
  // The end of the run of spaces at p, which ends at the last line break at the latest.
  auto spaces = [&] { return p + spacesEnd(p, 1, static_cast<size_t>(lim - p)); };
  // Only a line break can take p to lim: every other form ends before the last one.
  if (p >= lim) goto stopped;
  while (Drop || out < stop) {
    const ByteForm bf = byteForm[static_cast<unsigned char>(*p)];
    switch (bf.form) {
      case Form::Space: {
        const char* q = spaces();
        // Odd indentation is step's to report.
        if (col() == 1 && (q - p) % 2 != 0) goto stopped;
        p = q;
        continue;
      }
      case Form::Newline:
        keep(Kind::Newline, p, 0);
        colBase = reinterpret_cast<uintptr_t>(p);
        p++;
        line++;
        if (p == lim) goto stopped;
        // The indentation, read here rather than on a round of its own.
        if (*p == ' ') {
          const char* q = spaces();
          if ((q - p) % 2 != 0) goto stopped;  // step's to report
          p = q;
        }
        continue;
      case Form::Punct: took(bf.kind(), 1); continue;
      case Form::Op: {
        const char next = p[1];
        if (next == '=') {
          took(bf.withEq(), 2);
        } else if (byteForm[static_cast<unsigned char>(next)].form == Form::Op) {
          // "->", "::", "//", "/*" and the like are step's.
          goto stopped;
        } else {
          took(bf.kind(), 1);
        }
        continue;
      }
      case Form::Letter: {
        const char* q = p + 1;
        while (classOf(*q) != 0) q++;
        const auto len = static_cast<size_t>(q - p);
        took(lookup(std::string_view(p, len)), len);
        continue;
      }
      case Form::Digit: {
        const char* q = p + 1;
        while (classOf(*q) == digit) q++;
        // A malformed integer is step's to report.
        if (classOf(*q) != 0) goto stopped;
        took(Kind::Int, static_cast<size_t>(q - p));
        continue;
      }
      case Form::Other: goto stopped;
      // The table holds no other form: no test of the range before the jump.
      default: __builtin_unreachable();
    }
  }
stopped:
  return Cursor{p, colBase, line, out};
}

}  // namespace

// The state of one run over one file.
class lexer {
 public:
  lexer(std::string_view path, std::string_view src, TokBuf& toks, std::deque<std::string>& store)
      : path_(path), src_(src), toks_(toks), store_(store) {
    size_t last = src.rfind('\n');
    fastEnd_ = last == std::string_view::npos ? 0 : last + 1;
  }

  void run() { fill(SIZE_MAX); }
  // Lexes on until the list holds n tokens, the text ends or an error stops it.
  void fill(size_t n) {
    if (discard_)
      fillAs<true>(n);
    else
      fillAs<false>(n);
  }
  // Reads what starts at the read position: a token, a line break, spaces or a comment.
  [[gnu::always_inline]] void step();
  bool eof() const { return off_ >= src_.size(); }
  // From now on tokens are only checked, not kept.
  void discard() { discard_ = true; }
  const std::optional<Error>& error() const { return err_; }
  [[gnu::always_inline]] void add(Kind k, std::string_view lit, int line, int col) {
    if (discard_) return;
    toks_.push(Tok{lit.data(), static_cast<uint32_t>(lit.size()), k, line, col});
  }
  int line() const { return line_; }
  int col() const { return col_; }

 private:
  // fill, with the test of discard_ made once rather than on each token.
  template <bool Drop>
  void fillAs(size_t n);
  void scanIndent();
  [[gnu::always_inline]] void scanToken();
  // The operator c alone or before '=', with the two kinds the byte table gives it.
  [[gnu::always_inline]] void compound(char c, int line, int col);
  void scanInt();
  void scanString();
  [[gnu::always_inline]] void scanIdent();
  void comment();
  void fail(const std::string& m) { failAt(line_, col_, m); }
  void failAt(int line, int col, const std::string& m) {
    if (!err_) err_ = Error{std::string(path_), line, col, m};
  }
  int32_t peek() const;
  bool badUTF8() const { return !eof() && decodeRune(src_, off_).Code < 0; }
  void advance();
  // Moves past n bytes of ASCII that hold no line break, a column each.
  void skipASCII(size_t n) {
    off_ += n;
    col_ += static_cast<int>(n);
    lineStart_ = false;
  }
  // The length of the run of bytes from offset i on that pass the test.
  template <class F>
  size_t span(size_t i, F test) const {
    size_t j = i;
    while (j < src_.size() && test(src_[j])) j++;
    return j - i;
  }
  char byteAt(size_t i) const { return i < src_.size() ? src_[i] : '\0'; }
  // Adds the operator of n bytes at the read position and moves past it.
  [[gnu::always_inline]] void op(Kind k, size_t n, int line, int col);

  std::string_view path_;
  std::string_view src_;
  size_t off_ = 0;
  size_t fastEnd_ = 0;  // one past the last line break
  int line_ = 1;
  int col_ = 1;
  bool lineStart_ = true;
  bool discard_ = false;
  TokBuf& toks_;
  std::deque<std::string>& store_;
  std::optional<Error> err_;
};

// The common forms are read by fastRun with the position in locals; everything else goes
// through step, which reads the position from the record.
template <bool Drop>
void lexer::fillAs(size_t n) {
  if (err_) return;
  const char* const s = src_.data();
  const char* const end = s + src_.size();
  const char* const lim = s + fastEnd_;
  auto base = [&](const char* p, int col) {
    return reinterpret_cast<uintptr_t>(p) - static_cast<uintptr_t>(col);
  };
  Cursor c{s + off_, base(s + off_, col_), line_, nullptr};
  // The buffer's slots in locals too. Each round keeps one token at most: it stops at a full
  // buffer, which grows outside it, so that a token is kept with no test.
  Tok* buf;
  Tok* stop;
  auto reload = [&] {
    buf = toks_.V.data();
    c.out = buf + toks_.N;
    stop = buf + std::min(n, toks_.V.size());
  };
  reload();
  auto save = [&] {
    off_ = static_cast<size_t>(c.p - s);
    line_ = c.line;
    col_ = static_cast<int>(reinterpret_cast<uintptr_t>(c.p) - c.colBase);
    lineStart_ = col_ == 1;  // only a line break or the text's start leaves column 1
    toks_.N = static_cast<size_t>(c.out - buf);
  };
  for (;;) {
    c = fastRun<Drop>(c, lim, stop);
    if (c.p >= end) break;
    if (!Drop && c.out >= stop) {
      // Stop at n tokens; else make room for one more.
      if (static_cast<size_t>(c.out - buf) >= n) break;
      save();
      toks_.grow();
      reload();
      continue;
    }
    save();
    step();
    if (err_) return;
    c.p = s + off_;
    c.line = line_;
    c.colBase = base(c.p, col_);
    reload();
  }
  save();
}

int32_t lexer::peek() const {
  if (eof()) return -1;
  Rune r = decodeRune(src_, off_);
  return r.Code < 0 ? replacement : r.Code;
}

void lexer::advance() {
  if (eof()) return;
  if (src_[off_] == '\n') {
    off_++;
    line_++;
    col_ = 1;
    lineStart_ = true;
    return;
  }
  off_ += static_cast<size_t>(decodeRune(src_, off_).Len);
  col_++;
  lineStart_ = false;
}

inline void lexer::step() {
  {
    char c = src_[off_];
    if (static_cast<unsigned char>(c) >= 0x80 && badUTF8()) {
      fail(msg::Fmt("UTF-8 invalide"));
      return;
    }
    switch (c) {
      case ' ':
        if (lineStart_)
          scanIndent();
        else
          skipASCII(span(off_, [](char b) { return b == ' '; }));
        break;
      case '\t': fail(msg::Fmt("tabulation refusée")); return;
      case '\n':
        add(Kind::Newline, "", line_, col_);
        advance();
        break;
      case '\r': {
        add(Kind::Newline, "", line_, col_);
        advance();
        if (byteAt(off_) == '\n') {
          advance();
        } else {
          // A lone carriage return ends the line by itself.
          line_++;
          col_ = 1;
          lineStart_ = true;
        }
        break;
      }
      case '#': fail(msg::Fmt("commentaire //")); return;
      default: scanToken(); break;
    }
  }
}

void lexer::scanIndent() {
  int line = line_, col = col_;
  size_t n = span(off_, [](char b) { return b == ' '; });
  skipASCII(n);
  if (n % 2 != 0) failAt(line, col, msg::Fmt("indentation impaire"));
}

inline void lexer::op(Kind k, size_t n, int line, int col) {
  add(k, src_.substr(off_, n), line, col);
  skipASCII(n);
}

inline void lexer::compound(char c, int line, int col) {
  const ByteForm& f = byteForm[static_cast<unsigned char>(c)];
  if (byteAt(off_ + 1) == '=')
    op(f.withEq(), 2, line, col);
  else
    op(f.kind(), 1, line, col);
}

void lexer::comment() {
  // Past the "//"; the line break or bad byte that ends it is left to run.
  skipASCII(2);
  while (!eof()) {
    char c = src_[off_];
    if (c == '\n' || c == '\r') return;
    if (static_cast<unsigned char>(c) < 0x80) {
      skipASCII(1);
      continue;
    }
    Rune r = decodeRune(src_, off_);
    if (r.Code < 0) return;
    off_ += static_cast<size_t>(r.Len);
    col_++;
  }
}

inline void lexer::scanToken() {
  int line = line_, col = col_;
  char c = src_[off_];
  char next = byteAt(off_ + 1);
  switch (c) {
    case '!':
    case '%':
    case '*':
    case '+':
    case '<':
    case '>':
    case '=': compound(c, line, col); return;
    case '"': scanString(); return;
    case '-':
      if (next == '=')
        op(Kind::SubAssign, 2, line, col);
      else if (next == '>')
        failAt(line, col, msg::Fmt("le résultat suit les paramètres"));
      else
        op(Kind::Sub, 1, line, col);
      return;
    case '&':
      if (next == '&')
        op(Kind::AndAnd, 2, line, col);
      else
        failAt(line, col, msg::Fmt("on écrit &&"));
      return;
    case '|':
      if (next == '|')
        op(Kind::OrOr, 2, line, col);
      else
        failAt(line, col, msg::Fmt("on écrit ||"));
      return;
    case '/':
      if (next == '=')
        op(Kind::DivAssign, 2, line, col);
      else if (next == '/')
        comment();
      else if (next == '*')
        failAt(line, col, msg::Fmt("commentaire //"));
      else
        op(Kind::Div, 1, line, col);
      return;
    case ':':
      if (next == '=')
        op(Kind::Define, 2, line, col);
      else if (next == ':')
        failAt(line, col, msg::Fmt("on écrit func"));
      else
        op(Kind::Colon, 1, line, col);
      return;
    case '(': op(Kind::LParen, 1, line, col); return;
    case ')': op(Kind::RParen, 1, line, col); return;
    case '{': op(Kind::LBrace, 1, line, col); return;
    case '}': op(Kind::RBrace, 1, line, col); return;
    case '[': op(Kind::LBrack, 1, line, col); return;
    case ']': op(Kind::RBrack, 1, line, col); return;
    case '.': op(Kind::Dot, 1, line, col); return;
    case ',': op(Kind::Comma, 1, line, col); return;
    default: break;
  }
  if (isDigit(c)) {
    scanInt();
  } else if (isIdentStart(c)) {
    scanIdent();
  } else {
    failAt(line, col, msg::Fmt("caractère inattendu %s", quoteRune(static_cast<char32_t>(peek()))));
  }
}

void lexer::scanInt() {
  int line = line_, col = col_;
  size_t start = off_;
  skipASCII(span(off_, isDigit));
  if (!eof() && isIdentCont(src_[off_])) {
    failAt(line, col, msg::Fmt("entier mal formé"));
    return;
  }
  add(Kind::Int, src_.substr(start, off_ - start), line, col);
}

void lexer::scanString() {
  int line = line_, col = col_;
  advance();  // the opening quote
  size_t start = off_;
  bool replaced = false;  // some byte began no sequence: the text is no longer the source's
  std::string lit;
  for (;;) {
    if (eof() || src_[off_] == '\n') {
      failAt(line, col, msg::Fmt("chaîne non terminée"));
      return;
    }
    char c = src_[off_];
    if (c == '\\') {
      failAt(line, col, msg::Fmt("échappement"));
      return;
    }
    if (c == '"') {
      std::string_view text = src_.substr(start, off_ - start);
      if (replaced && !discard_) text = store_.emplace_back(std::move(lit));
      advance();
      add(Kind::String, text, line, col);
      return;
    }
    Rune r = decodeRune(src_, off_);
    if (r.Code < 0 && !replaced) {
      replaced = true;
      lit.assign(src_.substr(start, off_ - start));
    }
    if (replaced) {
      if (r.Code < 0)
        lit += "\xEF\xBF\xBD";  // U+FFFD in place of a byte that begins no sequence
      else
        lit.append(src_.substr(off_, static_cast<size_t>(r.Len)));
    }
    advance();
  }
}

inline void lexer::scanIdent() {
  int line = line_, col = col_;
  const char* s = src_.data();
  size_t start = off_, end = off_ + 1, n = src_.size();
  while (end < n && isIdentCont(s[end])) end++;
  std::string_view word(s + start, end - start);
  skipASCII(end - start);
  add(lookup(word), word, line, col);
}

namespace {

bool cont(std::string_view s, size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
  if (i >= s.size()) return false;
  auto b = static_cast<unsigned char>(s[i]);
  return b >= lo && b <= hi;
}

}  // namespace

Rune decodeRune(std::string_view s, size_t i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  auto at = [&](size_t k) { return static_cast<int32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!cont(s, i + 1)) return {-1, 1};
    return {((b0 & 0x1F) << 6) | at(1), 2};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    // No overlong forms, no surrogates.
    unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    if (!cont(s, i + 1, lo, hi) || !cont(s, i + 2)) return {-1, 1};
    return {((b0 & 0x0F) << 12) | (at(1) << 6) | at(2), 3};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    // No overlong forms, nothing above U+10FFFF.
    unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (!cont(s, i + 1, lo, hi) || !cont(s, i + 2) || !cont(s, i + 3)) return {-1, 1};
    return {((b0 & 0x07) << 18) | (at(1) << 12) | (at(2) << 6) | at(3), 4};
  }
  return {-1, 1};
}

namespace {

std::string_view withoutBOM(std::string_view src) {
  if (src.size() >= 3 && src.substr(0, 3) == "\xEF\xBB\xBF") src.remove_prefix(3);
  return src;
}

}  // namespace

Lexed lexCompact(std::string_view path, std::string_view src) {
  src = withoutBOM(src);
  Lexed out;
  TokBuf toks;
  lexer lx(path, src, toks, out.Store);
  lx.run();
  if (lx.error()) {
    out.Store.clear();
    out.Err = lx.error();
    return out;
  }
  lx.add(Kind::Eof, {}, lx.line(), lx.col());
  out.Toks.assign(toks.V.begin(), toks.V.begin() + static_cast<std::ptrdiff_t>(toks.N));
  return out;
}

TokenReader::TokenReader(std::string_view path, std::string_view src)
    : lx_(std::make_unique<lexer>(path, withoutBOM(src), win_, store_)) {}

TokenReader::~TokenReader() = default;

const Tok* TokenReader::more(size_t i) {
  if (i < base_) return nullptr;
  // A run of tokens past the one asked for, so that the parser reaches here once a run and
  // not once a token. Lexing ahead changes nothing seen: a lexing error replaces the parse's
  // result wherever it stands.
  size_t want = i - base_ + 1 + ahead;
  if (!done_) {
    lx_->fill(want);
    if (win_.N < want) {
      if (!lx_->error()) lx_->add(Kind::Eof, {}, lx_->line(), lx_->col());
      done_ = true;
    }
  }
  first_ = win_.V.data();
  n_ = win_.N;
  return i - base_ < n_ ? first_ + (i - base_) : nullptr;
}

void TokenReader::drop(size_t i) {
  // Forgetting moves the tokens kept: a few hundred stay forgotten until their share is
  // worth the move.
  if (i <= base_ || i - base_ < keep) return;
  size_t k = std::min(i - base_, win_.N);
  std::copy(win_.V.begin() + static_cast<std::ptrdiff_t>(k),
            win_.V.begin() + static_cast<std::ptrdiff_t>(win_.N), win_.V.begin());
  win_.N -= k;
  base_ = i;
  first_ = win_.V.data();
  n_ = win_.N;
}

bool TokenReader::failed() const { return lx_->error().has_value(); }

const std::optional<Error>& TokenReader::finish() {
  if (!done_) {
    lx_->discard();
    lx_->run();
    done_ = true;
  }
  return lx_->error();
}

LexResult Lex(std::string_view path, std::string_view src) {
  Lexed lx = lexCompact(path, src);
  if (lx.Err) return LexResult{{}, lx.Err};
  LexResult out;
  out.Tokens.reserve(lx.Toks.size());
  for (const Tok& t : lx.Toks) out.Tokens.push_back(Token{t.Kind, std::string(t.Lit()), t.Line, t.Col});
  return out;
}

}  // namespace kiv::kv
