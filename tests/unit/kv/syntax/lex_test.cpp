// Lexer tests: token kinds, texts and positions, every lexer message with its position, and
// how kinds, tokens and errors print.
#include "kv/syntax/lex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kv/syntax/error.h"
#include "kv/syntax/token.h"
#include "msg/msg.h"

namespace kiv::kv {
namespace {

// One token as "kind lit line:col", the kind by number so that fixed numbers are checked too.
std::string show(const Token& t) {
  // A name x at the start of the text gives "2 [x] 1:1". The brackets keep an empty text visible,
  // and the bare number keeps the comparison independent of how kinds print.
  return std::to_string(static_cast<int>(t.Kind)) + " [" + t.Lit + "] " + std::to_string(t.Line) + ":" +
         std::to_string(t.Col);
}

// Comparing these strings checks kinds, texts, positions and the number of tokens at once, and a
// mismatch shows up as a differing line.
std::string show(const std::vector<Token>& toks) {
  std::string out;
  for (const Token& t : toks) out += show(t) + "\n";
  return out;
}

Token tok(Kind k, std::string lit, int line, int col) { return Token{k, std::move(lit), line, col}; }

struct TokenRow {
  const char* name;
  std::string src;
  // Must end with Eof: the test below rewrites that last entry.
  std::vector<Token> want;
};

TEST(Lex, Tokens) {
  using K = Kind;
  // Columns count characters, not bytes: in the row with é the quotes and é take columns 1 to 3,
  // the space 4, and x stands at 5. A leading byte-order mark takes no column. Newline stands
  // where the line break begins and Eof just past the last character. Operators take the longest
  // match, so c<:=d gives < and then :=. A bad byte inside a string becomes U+FFFD, although in
  // plain code or in a comment it is an error, as the Errors rows show.
  const std::vector<TokenRow> rows = {
      {"empty text", "", {tok(K::Eof, "", 1, 1)}},
      {"one line",
       "x := 1\n",
       {tok(K::Name, "x", 1, 1), tok(K::Define, ":=", 1, 3), tok(K::Int, "1", 1, 6),
        tok(K::Newline, "", 1, 7), tok(K::Eof, "", 2, 1)}},
      {"byte-order mark dropped", "\xEF\xBB\xBFx", {tok(K::Name, "x", 1, 1), tok(K::Eof, "", 1, 2)}},
      {"byte-order mark alone", "\xEF\xBB\xBF", {tok(K::Eof, "", 1, 1)}},
      {"non-ASCII in a string counts as one column",
       "\"é\" x",
       {tok(K::String, "é", 1, 1), tok(K::Name, "x", 1, 5), tok(K::Eof, "", 1, 6)}},
      {"four-byte character in a string",
       "\"\xF0\x9F\x98\x80\"x",
       {tok(K::String, "\xF0\x9F\x98\x80", 1, 1), tok(K::Name, "x", 1, 4), tok(K::Eof, "", 1, 5)}},
      {"non-ASCII and a tab in a comment",
       "// é\tc\nx",
       {tok(K::Newline, "", 1, 7), tok(K::Name, "x", 2, 1), tok(K::Eof, "", 2, 2)}},
      {"comment up to the end of the text", "x // c", {tok(K::Name, "x", 1, 1), tok(K::Eof, "", 1, 7)}},
      {"comment ended by a carriage return",
       "// c\rx",
       {tok(K::Newline, "", 1, 5), tok(K::Name, "x", 2, 1), tok(K::Eof, "", 2, 2)}},
      {"even indentation",
       "  x\n    y\n  \n",
       {tok(K::Name, "x", 1, 3), tok(K::Newline, "", 1, 4), tok(K::Name, "y", 2, 5),
        tok(K::Newline, "", 2, 6), tok(K::Newline, "", 3, 3), tok(K::Eof, "", 4, 1)}},
      {"odd spaces inside a line pass",
       "x   y",
       {tok(K::Name, "x", 1, 1), tok(K::Name, "y", 1, 5), tok(K::Eof, "", 1, 6)}},
      {"carriage return and line feed make one newline",
       "a\r\nb",
       {tok(K::Name, "a", 1, 1), tok(K::Newline, "", 1, 2), tok(K::Name, "b", 2, 1), tok(K::Eof, "", 2, 2)}},
      {"lone carriage return starts a line",
       "a\rb",
       {tok(K::Name, "a", 1, 1), tok(K::Newline, "", 1, 2), tok(K::Name, "b", 2, 1), tok(K::Eof, "", 2, 2)}},
      {"carriage return at the end",
       "a\r",
       {tok(K::Name, "a", 1, 1), tok(K::Newline, "", 1, 2), tok(K::Eof, "", 2, 1)}},
      {"lone then paired carriage return",
       "\r\r\n",
       {tok(K::Newline, "", 1, 1), tok(K::Newline, "", 2, 1), tok(K::Eof, "", 3, 1)}},
      {"indentation after a lone carriage return",
       "a\r  b",
       {tok(K::Name, "a", 1, 1), tok(K::Newline, "", 1, 2), tok(K::Name, "b", 2, 3), tok(K::Eof, "", 2, 4)}},
      {"two-character operators",
       "!= += -= *= /= %= := == <= >= && ||",
       {tok(K::Ne, "!=", 1, 1), tok(K::AddAssign, "+=", 1, 4), tok(K::SubAssign, "-=", 1, 7),
        tok(K::MulAssign, "*=", 1, 10), tok(K::DivAssign, "/=", 1, 13), tok(K::RemAssign, "%=", 1, 16),
        tok(K::Define, ":=", 1, 19), tok(K::Eq, "==", 1, 22), tok(K::Le, "<=", 1, 25),
        tok(K::Ge, ">=", 1, 28), tok(K::AndAnd, "&&", 1, 31), tok(K::OrOr, "||", 1, 34),
        tok(K::Eof, "", 1, 36)}},
      {"one-character operators and punctuation",
       "!+-*/%:=<>.,(){}[]",
       {tok(K::Not, "!", 1, 1), tok(K::Add, "+", 1, 2), tok(K::Sub, "-", 1, 3), tok(K::Mul, "*", 1, 4),
        tok(K::Div, "/", 1, 5), tok(K::Rem, "%", 1, 6), tok(K::Define, ":=", 1, 7), tok(K::Lt, "<", 1, 9),
        tok(K::Gt, ">", 1, 10), tok(K::Dot, ".", 1, 11), tok(K::Comma, ",", 1, 12),
        tok(K::LParen, "(", 1, 13), tok(K::RParen, ")", 1, 14), tok(K::LBrace, "{", 1, 15),
        tok(K::RBrace, "}", 1, 16), tok(K::LBrack, "[", 1, 17), tok(K::RBrack, "]", 1, 18),
        tok(K::Eof, "", 1, 19)}},
      {"characters apart are never merged",
       ": = = = ! = < = - =",
       {tok(K::Colon, ":", 1, 1), tok(K::Assign, "=", 1, 3), tok(K::Assign, "=", 1, 5),
        tok(K::Assign, "=", 1, 7), tok(K::Not, "!", 1, 9), tok(K::Assign, "=", 1, 11), tok(K::Lt, "<", 1, 13),
        tok(K::Assign, "=", 1, 15), tok(K::Sub, "-", 1, 17), tok(K::Assign, "=", 1, 19),
        tok(K::Eof, "", 1, 20)}},
      {"operators run together",
       "a=-1!!b*-c<:=d-",
       {tok(K::Name, "a", 1, 1), tok(K::Assign, "=", 1, 2), tok(K::Sub, "-", 1, 3), tok(K::Int, "1", 1, 4),
        tok(K::Not, "!", 1, 5), tok(K::Not, "!", 1, 6), tok(K::Name, "b", 1, 7), tok(K::Mul, "*", 1, 8),
        tok(K::Sub, "-", 1, 9), tok(K::Name, "c", 1, 10), tok(K::Lt, "<", 1, 11), tok(K::Define, ":=", 1, 12),
        tok(K::Name, "d", 1, 14), tok(K::Sub, "-", 1, 15), tok(K::Eof, "", 1, 16)}},
      {"deep indentation and trailing spaces",
       "                  x\n              ",
       {tok(K::Name, "x", 1, 19), tok(K::Newline, "", 1, 20), tok(K::Eof, "", 2, 15)}},
      {"minus before a number",
       "-1",
       {tok(K::Sub, "-", 1, 1), tok(K::Int, "1", 1, 2), tok(K::Eof, "", 1, 3)}},
      {"leading zeros kept", "007", {tok(K::Int, "007", 1, 1), tok(K::Eof, "", 1, 4)}},
      {"integer then bracket",
       "a[10]",
       {tok(K::Name, "a", 1, 1), tok(K::LBrack, "[", 1, 2), tok(K::Int, "10", 1, 3),
        tok(K::RBrack, "]", 1, 5), tok(K::Eof, "", 1, 6)}},
      {"in, me and capitalised keywords are names",
       "in me Func funcs _x x1",
       {tok(K::Name, "in", 1, 1), tok(K::Name, "me", 1, 4), tok(K::Name, "Func", 1, 7),
        tok(K::Name, "funcs", 1, 12), tok(K::Name, "_x", 1, 18), tok(K::Name, "x1", 1, 21),
        tok(K::Eof, "", 1, 23)}},
      {"empty string", "\"\"", {tok(K::String, "", 1, 1), tok(K::Eof, "", 1, 3)}},
      {"string keeps tabs, carriage returns and comment marks",
       "\"a\tb\rc//#\"",
       {tok(K::String, "a\tb\rc//#", 1, 1), tok(K::Eof, "", 1, 11)}},
      {"bad byte in a string becomes U+FFFD",
       "\"\xFF\" x",
       {tok(K::String, "\xEF\xBF\xBD", 1, 1), tok(K::Name, "x", 1, 5), tok(K::Eof, "", 1, 6)}},
  };
  for (const TokenRow& r : rows) {
    LexResult got = Lex("a.kv", r.src);
    // The message is built only when the assertion fails, which is the case where Err is set.
    ASSERT_TRUE(got.ok()) << r.name << ": " << got.Err->text();
    EXPECT_EQ(show(got.Tokens), show(r.want)) << r.name;
    // Again with a line break after it: the lexer's fast loop reads only up to the last one.
    // After a carriage return the two would make one line break.
    if (r.src.ends_with('\r')) continue;
    std::vector<Token> want = r.want;
    // Copied before its slot is overwritten. The old Eof place becomes the Newline and the new Eof
    // opens the next line: for 007, Eof at 1:4 turns into Newline at 1:4 and Eof at 2:1.
    const Token eof = want.back();
    want.back() = tok(K::Newline, "", eof.Line, eof.Col);
    want.push_back(tok(K::Eof, "", eof.Line + 1, 1));
    got = Lex("a.kv", r.src + "\n");
    ASSERT_TRUE(got.ok()) << r.name << " with a line break: " << got.Err->text();
    EXPECT_EQ(show(got.Tokens), show(want)) << r.name << " with a line break";
  }
}

TEST(Lex, Keywords) {
  // The words stand in the order of their kind numbers: func is 35 and each next word one more, up
  // to import at 59. A keyword added or moved in Kind has to be placed likewise here, and the
  // count below changed if one is added.
  const char* words[] = {"func",   "struct", "interface", "arena",  "defer", "if",     "else",
                         "for",    "map",    "return",    "or",     "nil",   "true",   "false",
                         "extern", "freeze", "shared",    "thread", "chan",  "select", "case",
                         "entree", "sortie", "garde",     "import"};
  ASSERT_EQ(keywords().size(), 25u);
  int n = 35;
  for (const char* w : words) {
    LexResult got = Lex("a.kv", w);
    ASSERT_TRUE(got.ok()) << w;
    EXPECT_EQ(show(got.Tokens[0]), show(tok(static_cast<Kind>(n), w, 1, 1))) << w;
    n++;
  }
}

// Names that share a keyword's length, first letters or last letter, or hold one as a
// prefix, stay names: the keyword lookup may not take a near match for a hit.
TEST(Lex, NearKeywordsAreNames) {
  const char* words[] = {"fun",       "funcs",   "Func",     "fund",       "fxnc",    "i",         "iff",
                         "fi",        "ix",      "in",       "me",         "or_",     "o",         "ora",
                         "ni",        "nil2",    "tru",      "truex",      "True",    "f",         "fals",
                         "falsee",    "select_", "case1",    "chans",      "cha",     "entreee",   "sortir",
                         "gardes",    "imports", "interfac", "interfaces", "arenas",  "struc",     "structs",
                         "mapp",      "ma",      "fr",       "thread_",    "shareds", "_if",       "return0",
                         "elsewhere", "fore",    "defers",   "extrn",      "freez",   "aaaaaaaaaa"};
  for (const char* w : words) {
    LexResult got = Lex("a.kv", w);
    ASSERT_TRUE(got.ok()) << w;
    // The whole word must come back as the text of one token, so elsewhere is not cut into else
    // and a rest.
    EXPECT_EQ(show(got.Tokens[0]), show(tok(Kind::Name, w, 1, 1))) << w;
  }
  // Every keyword found again in a line of them, each at its own column.
  std::string line;
  // Every word gets a space after it, the last one too; spaces make no token, so the line gives
  // one token per keyword and then Eof.
  for (const auto& [w, k] : keywords()) line += w + " ";
  LexResult got = Lex("a.kv", line);
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got.Tokens.size(), keywords().size() + 1);
  size_t i = 0;
  int col = 1;
  for (const auto& [w, k] : keywords()) {
    EXPECT_EQ(show(got.Tokens[i++]), show(tok(k, w, 1, col))) << w;
    // The word's length and its space: after a four-letter word at column 1 the next one stands at
    // 6. Keywords are ASCII, so bytes and columns agree.
    col += static_cast<int>(w.size()) + 1;
  }
}

struct ErrorRow {
  std::string src;
  const char* fr;
  const char* en;
  int line, col;
};

TEST(Lex, Errors) {
  // Where an error points depends on its kind. A malformed integer, an unterminated string and a
  // bad escape are placed at the start of their token, so the escape after x = is reported at 5,
  // the opening quote. A tab or a stray character is placed at itself, and odd indentation at
  // column 1 of its line, even when the line is blank. Invalid UTF-8 counts the characters before
  // it: after "// é" the bad byte is at 5.
  const std::vector<ErrorRow> rows = {
      {"\xFF", "UTF-8 invalide", "invalid UTF-8", 1, 1},
      {"x \xFF", "UTF-8 invalide", "invalid UTF-8", 1, 3},
      {"\xC0\x80", "UTF-8 invalide", "invalid UTF-8", 1, 1},          // overlong
      {"\xED\xA0\x80", "UTF-8 invalide", "invalid UTF-8", 1, 1},      // surrogate
      {"\xF4\x90\x80\x80", "UTF-8 invalide", "invalid UTF-8", 1, 1},  // above U+10FFFF
      {"\xE2\x82", "UTF-8 invalide", "invalid UTF-8", 1, 1},          // cut short
      {"\xEF\xBB", "UTF-8 invalide", "invalid UTF-8", 1, 1},          // half a mark
      {"// \xC3\xA9\xFF", "UTF-8 invalide", "invalid UTF-8", 1, 5},   // a comment stops at it
      {"\tx", "tabulation refusée", "tab refused", 1, 1},
      {"x :=\t1", "tabulation refusée", "tab refused", 1, 5},
      {"  \tx", "tabulation refusée", "tab refused", 1, 3},
      {"#", "commentaire //", "a // comment", 1, 1},
      {"x # c", "commentaire //", "a // comment", 1, 3},
      {"/* c */", "commentaire //", "a // comment", 1, 1},
      {"x\n   y", "indentation impaire", "odd indentation", 2, 1},
      {"   x", "indentation impaire", "odd indentation", 1, 1},
      {" \n", "indentation impaire", "odd indentation", 1, 1},
      {"a\r   b", "indentation impaire", "odd indentation", 2, 1},
      {"x\n                 y", "indentation impaire", "odd indentation", 2, 1},
      {"a :: b", "on écrit func", "write func", 1, 3},
      {"a -> b", "le résultat suit les paramètres", "the result follows the parameters", 1, 3},
      {"a & b", "on écrit &&", "write &&", 1, 3},
      {"a &", "on écrit &&", "write &&", 1, 3},
      {"a | b", "on écrit ||", "write ||", 1, 3},
      {"\"é\" $", "caractère inattendu '$'", "unexpected character '$'", 1, 5},
      {"é", "caractère inattendu 'é'", "unexpected character 'é'", 1, 1},
      {"x;", "caractère inattendu ';'", "unexpected character ';'", 1, 2},
      {"'", "caractère inattendu '''", "unexpected character '''", 1, 1},
      {"\\", "caractère inattendu '\\'", "unexpected character '\\'", 1, 1},
      {"\xE6\x97\xA5", "caractère inattendu '\xE6\x97\xA5'", "unexpected character '\xE6\x97\xA5'", 1, 1},
      {"12ab", "entier mal formé", "malformed integer", 1, 1},
      {"x 0x10", "entier mal formé", "malformed integer", 1, 3},
      {"1_000", "entier mal formé", "malformed integer", 1, 1},
      {"\"abc", "chaîne non terminée", "unterminated string", 1, 1},
      {"x \"ab\ncd\"", "chaîne non terminée", "unterminated string", 1, 3},
      {"\"a\\n\"", "échappement", "bad escape", 1, 1},
      {"x = \"é\\", "échappement", "bad escape", 1, 5},
      {"$ #", "caractère inattendu '$'", "unexpected character '$'", 1, 1},  // the first error only
  };
  for (const ErrorRow& r : rows) {
    // Each text also with a line break after it, so that the lexer's fast loop reads it.
    for (const std::string& src : {r.src, r.src + "\n"})
      for (const char* lang : {"fr", "en"}) {
        // Both the run and text() stay inside With, so the wording is chosen under the same
        // language whichever of them looks it up. A failed ASSERT in the lambda leaves the lambda
        // alone, and the loops go on with the next language or row.
        msg::With(lang, [&] {
          LexResult got = Lex("pkg/a.kv", src);
          ASSERT_FALSE(got.ok()) << r.fr;
          // A failed run hands back no tokens, not even those read before the error, such as the x
          // in the row where a bad byte follows it.
          EXPECT_TRUE(got.Tokens.empty()) << r.fr;
          Error want{"pkg/a.kv", r.line, r.col, std::string(lang) == "fr" ? r.fr : r.en};
          EXPECT_EQ(got.Err->text(), want.text()) << lang;
        });
      }
  }
}

// The parser's reader lexes a window at a time, so a run of the lexer stops and resumes at
// every kind of token; each token must come out as one whole run gives it. The rows mix the
// forms read in the lexer's fast loop with those it hands on (operators, strings, comments,
// carriage returns, characters beyond ASCII), at offsets that shift from copy to copy.
TEST(Lex, WindowedReadsGiveTheWholeRunsTokens) {
  const std::string unit =
      "func f(a int, b []int) int {\n  x := a[0] + b.len() * 12 // note \xC3\xA9\n"
      "  if x >= 3 && !ok {\r\n    s := \"\xC3\xA9t\xC3\xA9\"\r    x -= 1\n  }\n"
      "  return x % 7\n}\n";
  for (int shift = 0; shift < 6; shift++) {
    std::string src;
    // The copies start with 0, 2 or 4 spaces in turn, beginning at a point set by shift, so the
    // ends of the reader's windows can fall at other places of the unit. The doubling matters: an
    // odd count would be refused as odd indentation.
    for (int i = 0; i < 40; i++) src += std::string(static_cast<size_t>((i + shift) % 3) * 2, ' ') + unit;
    // One run over the full source is the reference for the windowed reader.
    Lexed whole = lexCompact("a.kv", src);
    ASSERT_FALSE(whole.Err);
    TokenReader r("a.kv", src);
    size_t i = 0;
    // get returns null past the last token, which ends the loop and leaves i as the number of
    // tokens read.
    for (; const Tok* t = r.get(i); i++) {
      // Stops the test before whole.Toks is read past its end, should the reader give more tokens
      // than the whole run.
      ASSERT_LT(i, whole.Toks.size());
      const Tok& w = whole.Toks[i];
      EXPECT_EQ(t->Kind, w.Kind) << i;
      EXPECT_EQ(t->Lit(), w.Lit()) << i;
      EXPECT_EQ(t->pos(), w.pos()) << i;
      // Dropped after the comparisons, so t is no longer needed when its token is given up.
      r.drop(i);
    }
    // Catches a reader that stops short: the loop alone would accept fewer tokens.
    EXPECT_EQ(i, whole.Toks.size());
    EXPECT_FALSE(r.finish());
  }
}

// A character that would act on a terminal is shown escaped, never raw.
TEST(Lex, UnprintableCharactersEscaped) {
  struct Row {
    std::string src;
    const char* shown;
    int col;
  };
  const std::vector<Row> rows = {
      {"x\x1b[2J", "'\\x1b'", 2},
      {std::string("\0", 1), "'\\x00'", 1},
      {"\x7f", "'\\x7f'", 1},
      {"\x07", "'\\x07'", 1},
      {"\xC2\x85", "'\\u0085'", 1},       // next line, a C1 control
      {"\xC2\xA0", "'\\u00a0'", 1},       // no-break space
      {"\xE2\x80\xAE", "'\\u202e'", 1},   // right-to-left override
      {"\xE2\x80\x8B", "'\\u200b'", 1},   // zero-width space
      {"\xE2\x80\xA8", "'\\u2028'", 1},   // line separator
      {"x\xEF\xBB\xBF", "'\\ufeff'", 2},  // a mark that does not open the file
      {"\xF3\xA0\x80\x81", "'\\U000e0001'", 1},
  };
  for (const Row& r : rows) {
    msg::With("fr", [&] {
      LexResult got = Lex("a.kv", r.src);
      ASSERT_FALSE(got.ok()) << r.shown;
      EXPECT_EQ(got.Err->text(), "a.kv:1:" + std::to_string(r.col) + ": caractère inattendu " + r.shown);
    });
  }
  // Printable characters stay themselves, encoded as UTF-8, beyond U+FFFF too.
  EXPECT_EQ(quoteRune(U'é'), "'é'");
  EXPECT_EQ(quoteRune(0x1F600), "'\xF0\x9F\x98\x80'");
}

TEST(KvToken, KindString) {
  struct Row {
    int kind;
    const char* fr;
    const char* en;
  };
  // Kinds 0 to 4 print a description in the current language, operators and keywords their own
  // source text. 60 and -1 lie just outside the range of 0 to 59 and must still give a word.
  const std::vector<Row> rows = {
      {0, "fin de fichier", "end of file"},
      {1, "saut de ligne", "newline"},
      {2, "nom", "name"},
      {3, "entier", "integer"},
      {4, "chaîne", "string"},
      {5, ":=", ":="},
      {16, "+=", "+="},
      {26, "||", "||"},
      {34, "]", "]"},
      {35, "func", "func"},
      {56, "entree", "entree"},
      {59, "import", "import"},
      {60, "jeton", "token"},
      {-1, "jeton", "token"},
  };
  for (const Row& r : rows) {
    msg::With("fr", [&] { EXPECT_EQ(String(static_cast<Kind>(r.kind)), r.fr) << r.kind; });
    msg::With("en", [&] { EXPECT_EQ(String(static_cast<Kind>(r.kind)), r.en) << r.kind; });
  }
  // Every operator's number lexes back from its own text.
  for (int n = 5; n <= 59; n++) {
    // The loop starts at 5 because kinds 0 to 4 print descriptions: the word newline would lex
    // back as a name. Its upper end, 59, is the last keyword, and 35 is the first.
    LexResult got = Lex("a.kv", String(static_cast<Kind>(n)));
    ASSERT_TRUE(got.ok()) << n;
    EXPECT_EQ(static_cast<int>(got.Tokens[0].Kind), n);
    EXPECT_EQ(keyword(static_cast<Kind>(n)), n >= 35) << n;
  }
  EXPECT_FALSE(keyword(Kind::Eof));
  EXPECT_FALSE(keyword(static_cast<Kind>(60)));
}

TEST(KvToken, String) {
  struct Row {
    Token t;
    const char* fr;
    const char* en;
  };
  // An empty text falls back to the name of the kind, also for a string literal that really is
  // empty. Control characters are escaped here without quotes, ESC as \x1b and tab as \x09, while
  // é stays readable.
  const std::vector<Row> rows = {
      {tok(Kind::Newline, "", 1, 1), "saut de ligne", "newline"},
      {tok(Kind::Eof, "", 1, 1), "fin de fichier", "end of file"},
      {tok(Kind::String, "", 1, 1), "chaîne", "string"},
      {tok(Kind::String, "ab é", 1, 1), "ab é", "ab é"},
      {tok(Kind::String, "a\x1b[31mb\tc", 1, 1), "a\\x1b[31mb\\x09c", "a\\x1b[31mb\\x09c"},
      {tok(Kind::Name, "x", 1, 1), "x", "x"},
      {tok(Kind::Int, "007", 1, 1), "007", "007"},
      {tok(Kind::Define, ":=", 1, 1), ":=", ":="},
  };
  for (const Row& r : rows) {
    msg::With("fr", [&] { EXPECT_EQ(r.t.String(), r.fr); });
    msg::With("en", [&] { EXPECT_EQ(r.t.String(), r.en); });
  }
  EXPECT_EQ(tok(Kind::Name, "x", 3, 12).pos(), (Pos{3, 12}));
}

TEST(KvError, Text) {
  struct Row {
    Error e;
    const char* want;
  };
  // A line of 0 or less means no position, and the column goes with it: line -1 with column 5
  // prints just the path and the message. An empty path takes its colon away too.
  const std::vector<Row> rows = {
      {{"main.kv", 3, 12, "garde déplacée"}, "main.kv:3:12: garde déplacée"},
      {{"main.kv", 0, 0, "garde déplacée"}, "main.kv: garde déplacée"},
      {{"main.kv", -1, 5, "garde déplacée"}, "main.kv: garde déplacée"},
      {{"", 0, 0, "garde déplacée"}, "garde déplacée"},
  };
  for (const Row& r : rows) EXPECT_EQ(r.e.text(), r.want);
  // Errors are joined by a line break with none at the end; rows[3] has no path, so its line is
  // the bare message.
  Errors errs = {rows[0].e, rows[3].e};
  EXPECT_EQ(text(errs), "main.kv:3:12: garde déplacée\ngarde déplacée");
  EXPECT_EQ(text(Errors{}), "");
}

}  // namespace
}  // namespace kiv::kv
