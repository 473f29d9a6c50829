// Tests of Fmt, format and Errorf: the verbs, untranslated arguments and wrapped errors.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "msg/msg.h"

namespace kiv::msg {
namespace {

// The callback handed to With returns nothing, so the result leaves through the captured s. f runs
// inside With, which puts Fmt and the Tr calls made for its arguments under English whatever the
// environment says.
std::string en(const std::function<std::string()>& f) {
  std::string s;
  With("en", [&] { s = f(); });
  return s;
}

std::string fr(const std::function<std::string()>& f) {
  std::string s;
  With("fr", [&] { s = f(); });
  return s;
}

TEST(MsgFmt, TranslatesTheFormatButNotTheArguments) {
  struct Row {
    // Holds a call, not a finished text, because each row runs once per language and an argument
    // such as Tr("nom") has to be evaluated under the language in force.
    std::function<std::string()> f;
    const char *en, *fr;
  };
  const Row rows[] = {
      {[] { return Fmt("%s : pas dans cette version", "if"); }, "if: not in this version",
       "if : pas dans cette version"},
      // An argument that is itself a key stays as it is.
      {[] { return Fmt("%s : pas dans cette version", "nom"); }, "nom: not in this version",
       "nom : pas dans cette version"},
      {[] { return Fmt("%s : %d arguments, attendu %d", "f", 3, 1); }, "f: 3 arguments, expected 1",
       "f : 3 arguments, attendu 1"},
      {[] { return Fmt("attendu %s, trouvé %s", Tr("nom"), Tr("saut de ligne")); },
       "expected name, found newline", "attendu nom, trouvé saut de ligne"},
      // A finished text goes through "%s" untouched, percent signs included.
      {[] { return Fmt("%s", "a %d %s %% %w b"); }, "a %d %s %% %w b", "a %d %s %% %w b"},
      {[] { return Fmt("%s", "nom"); }, "nom", "nom"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(en(r.f), r.en);
    EXPECT_EQ(fr(r.f), r.fr);
  }
}

// Calls format directly with no language set: the format string is used as given, without a table
// lookup, so the expected texts hold in either language.
TEST(MsgFmt, Verbs) {
  Error inner{"boom", nullptr};
  struct Row {
    const char* format;
    std::vector<Arg> args;
    const char* want;
  };
  // The smallest int64_t has no positive counterpart, so negating it before printing its digits
  // would overflow. A faulty call still yields text: a missing or mistyped argument leaves its
  // marker in place of the verb, while surplus arguments are gathered in one EXTRA marker at the
  // end.
  const Row rows[] = {
      {"%d", {Arg(std::numeric_limits<int64_t>::min())}, "-9223372036854775808"},
      {"%d|%d", {Arg(0), Arg(-7)}, "0|-7"},
      {"%s=%d", {Arg("x"), Arg(42u)}, "x=42"},
      {"100%%", {}, "100%"},
      {"%%s", {}, "%s"},
      {"a: %w", {Arg(inner)}, "a: boom"},
      {"a: %s", {Arg(inner)}, "a: boom"},
      {"é%sè", {Arg("à")}, "éàè"},
      {"", {}, ""},
      // Faulty calls show in the text.
      {"%s et %s", {Arg("a")}, "a et %!s(MISSING)"},
      {"%d", {Arg("x")}, "%!d(string=x)"},
      {"%s", {Arg(3)}, "%!s(int=3)"},
      {"%w", {Arg("x")}, "%!w(string=x)"},
      {"%x", {Arg(1)}, "%!x(int=1)"},
      {"%s", {Arg("a"), Arg(2), Arg("b")}, "a%!(EXTRA int=2, string=b)"},
      {"50%", {}, "50%!(NOVERB)"},
  };
  for (const auto& r : rows) EXPECT_EQ(format(r.format, r.args), r.want) << r.format;
}

// The text is fixed when Errorf runs: both results are read after With has returned, yet each
// keeps the language it was built in.
TEST(MsgErrorf, TextIsTranslated) {
  Error e;
  With("en", [&] { e = Errorf("%s: pas d'argument", "monde.oo"); });
  EXPECT_EQ(e.text(), "monde.oo: no argument");
  EXPECT_EQ(e.Wrapped, nullptr);
  With("fr", [&] { e = Errorf("%s: pas d'argument", "monde.oo"); });
  EXPECT_EQ(e.text(), "monde.oo: pas d'argument");
}

TEST(MsgErrorf, KeepsTheFirstWrappedError) {
  Error root{"racine", nullptr};
  Error mid = errorOf("milieu: %w", {Arg(root)});
  Error a{"a", nullptr}, b{"b", nullptr}, c{"c", nullptr};
  struct Row {
    const char* format;
    std::vector<Arg> args;
    const char* text;
    const char* wrapped;  // nullptr: none
  };
  // With two %w, both texts are printed but only the first error is kept. A %w given a string, or
  // nothing, prints its marker and wraps nothing.
  const Row rows[] = {
      {"fltk-config %s: %w", {Arg("--cxx"), Arg(a)}, "fltk-config --cxx: a", "a"},
      {"%s: %w", {Arg(a), Arg(b)}, "a: b", "b"},  // an error under %s is not the wrapped one
      {"%w, %w, %s", {Arg(a), Arg(b), Arg(c)}, "a, b, c", "a"},
      {"%s", {Arg(a)}, "a", nullptr},
      {"%d: %w", {Arg(5), Arg(mid)}, "5: milieu: racine", "milieu: racine"},
      {"%w", {Arg("x")}, "%!w(string=x)", nullptr},
      {"%w", {}, "%!w(MISSING)", nullptr},
  };
  for (const auto& r : rows) {
    Error e = errorOf(r.format, r.args);
    EXPECT_EQ(e.Msg, r.text) << r.format;
    // A row without a wrapped error must leave the loop here, since the checks below dereference
    // Wrapped.
    if (!r.wrapped) {
      EXPECT_EQ(e.Wrapped, nullptr) << r.format;
      continue;
    }
    ASSERT_NE(e.Wrapped, nullptr) << r.format;
    EXPECT_EQ(e.Wrapped->Msg, r.wrapped) << r.format;
  }
  // The chain under a wrapped error travels with it.
  Error top = errorOf("%w", {Arg(mid)});
  // ASSERT, not EXPECT: a null link has to end the test before the next line follows it.
  ASSERT_NE(top.Wrapped, nullptr);
  ASSERT_NE(top.Wrapped->Wrapped, nullptr);
  EXPECT_EQ(top.Wrapped->Wrapped->Msg, "racine");
  // Errorf wraps through the translated format; an error shown with %s stays unwrapped.
  Error wrapped, shown;
  // French is needed here: table keys hold only %s and %d, so "raté : %w" is no entry and would
  // come out marked UNTRANSLATED under English.
  With("fr", [&] {
    wrapped = Errorf("raté : %w", mid);
    shown = Errorf("import %s : %s", "lib", mid);
  });
  EXPECT_EQ(wrapped.Msg, "raté : milieu: racine");
  ASSERT_NE(wrapped.Wrapped, nullptr);
  EXPECT_EQ(wrapped.Wrapped->Msg, "milieu: racine");
  EXPECT_EQ(shown.Msg, "import lib : milieu: racine");
  EXPECT_EQ(shown.Wrapped, nullptr);
}

}  // namespace
}  // namespace kiv::msg
