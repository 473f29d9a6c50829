// The lexer: UTF-8 checks, line breaks, indentation, comments, integers, strings and names.
#include "kv/syntax/lex.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <utility>

#include "msg/msg.h"

namespace kiv::kv {

namespace {

constexpr int32_t replacement = 0xFFFD;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isIdentStart(char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isIdentCont(char c) { return isIdentStart(c) || isDigit(c); }

// The keywords by length: a name is compared only with keywords as long as it is, which
// most names are not.
struct byLength {
  std::vector<std::pair<std::string_view, Kind>> of[10];
  byLength() {
    for (const auto& [w, k] : keywords()) of[w.size()].emplace_back(w, k);
  }
};

std::optional<Kind> lookup(std::string_view word) {
  static const byLength table;
  // Every keyword begins with a small letter.
  if (word.size() >= std::size(table.of) || word[0] < 'a' || word[0] > 'z') return std::nullopt;
  for (const auto& [w, k] : table.of[word.size()])
    if (w == word) return k;
  return std::nullopt;
}

}  // namespace

// The state of one run over one file.
class lexer {
 public:
  lexer(std::string_view path, std::string_view src, std::vector<Tok>& toks, std::deque<std::string>& store)
      : path_(path), src_(src), toks_(toks), store_(store) {}

  void run() {
    while (!err_ && !eof()) step();
  }
  // Reads what starts at the read position: a token, a line break, spaces or a comment.
  void step();
  bool eof() const { return off_ >= src_.size(); }
  // From now on tokens are only checked, not kept.
  void discard() { discard_ = true; }
  const std::optional<Error>& error() const { return err_; }
  void add(Kind k, std::string_view lit, int line, int col) {
    if (discard_) return;
    toks_.push_back(Tok{lit.data(), static_cast<uint32_t>(lit.size()), k, line, col});
  }
  int line() const { return line_; }
  int col() const { return col_; }

 private:
  void scanIndent();
  void scanToken();
  void compound(Kind plain, Kind withEq, int line, int col);
  void scanInt();
  void scanString();
  void scanIdent();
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
  void op(Kind k, size_t n, int line, int col);

  std::string_view path_;
  std::string_view src_;
  size_t off_ = 0;
  int line_ = 1;
  int col_ = 1;
  bool lineStart_ = true;
  bool discard_ = false;
  std::vector<Tok>& toks_;
  std::deque<std::string>& store_;
  std::optional<Error> err_;
};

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

void lexer::step() {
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

void lexer::op(Kind k, size_t n, int line, int col) {
  add(k, src_.substr(off_, n), line, col);
  skipASCII(n);
}

void lexer::compound(Kind plain, Kind withEq, int line, int col) {
  if (byteAt(off_ + 1) == '=')
    op(withEq, 2, line, col);
  else
    op(plain, 1, line, col);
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

void lexer::scanToken() {
  int line = line_, col = col_;
  char c = src_[off_];
  char next = byteAt(off_ + 1);
  switch (c) {
    case '!': compound(Kind::Not, Kind::Ne, line, col); return;
    case '"': scanString(); return;
    case '%': compound(Kind::Rem, Kind::RemAssign, line, col); return;
    case '*': compound(Kind::Mul, Kind::MulAssign, line, col); return;
    case '+': compound(Kind::Add, Kind::AddAssign, line, col); return;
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
    case '<': compound(Kind::Lt, Kind::Le, line, col); return;
    case '>': compound(Kind::Gt, Kind::Ge, line, col); return;
    case '=': compound(Kind::Assign, Kind::Eq, line, col); return;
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

void lexer::scanIdent() {
  int line = line_, col = col_;
  size_t start = off_;
  skipASCII(1 + span(off_ + 1, isIdentCont));
  std::string_view word = src_.substr(start, off_ - start);
  add(lookup(word).value_or(Kind::Name), word, line, col);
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
  // Code runs at about three bytes a token, short names and operators fewer: room for one
  // per two bytes is seldom outgrown, and the pages it does not fill are never touched.
  out.Toks.reserve(src.size() / 2 + 16);
  lexer lx(path, src, out.Toks, out.Store);
  lx.run();
  if (lx.error()) {
    out.Toks = {};
    out.Store.clear();
    out.Err = lx.error();
    return out;
  }
  lx.add(Kind::Eof, {}, lx.line(), lx.col());
  return out;
}

TokenReader::TokenReader(std::string_view path, std::string_view src)
    : lx_(std::make_unique<lexer>(path, withoutBOM(src), win_, store_)) {}

TokenReader::~TokenReader() = default;

const Tok* TokenReader::more(size_t i) {
  if (i < base_) return nullptr;
  while (!done_ && i - base_ >= win_.size()) {
    if (lx_->error() || lx_->eof()) {
      if (!lx_->error()) lx_->add(Kind::Eof, {}, lx_->line(), lx_->col());
      done_ = true;
      break;
    }
    lx_->step();
  }
  return i >= base_ && i - base_ < win_.size() ? &win_[i - base_] : nullptr;
}

void TokenReader::drop(size_t i) {
  if (i <= base_) return;
  win_.erase(win_.begin(), win_.begin() + static_cast<std::ptrdiff_t>(std::min(i - base_, win_.size())));
  base_ = i;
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
