// The message catalogue: French keys translated into the language of the run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::msg {

// A plain error value: its text, and the error it wraps when made with %w.
struct Error {
  std::string Msg;
  std::shared_ptr<const Error> Wrapped;
  const std::string& text() const { return Msg; }
};

// One argument of Fmt / Errorf: a text, an integer, or an error (for %w and %s).
struct Arg {
  enum Kind { Str, Int, Err } kind;
  std::string s;
  int64_t i = 0;
  std::shared_ptr<const Error> err;
  Arg(const char* v) : kind(Str), s(v) {}
  Arg(std::string_view v) : kind(Str), s(v) {}
  Arg(const std::string& v) : kind(Str), s(v) {}
  Arg(int v) : kind(Int), i(v) {}
  Arg(long v) : kind(Int), i(v) {}
  Arg(long long v) : kind(Int), i(v) {}
  Arg(unsigned v) : kind(Int), i(v) {}
  Arg(unsigned long v) : kind(Int), i(static_cast<int64_t>(v)) {}
  Arg(const Error& e) : kind(Err), s(e.Msg), err(std::make_shared<Error>(e)) {}
};

// The text in the current language; "%s" passes through unchanged.
std::string Tr(std::string_view fr);
// Formats an already translated format with the verbs %s, %d, %w and %%.
std::string format(std::string_view translated, const std::vector<Arg>& args);
// The translated format, formatted with the arguments (which are not translated).
template <class... A>
std::string Fmt(std::string_view fr, const A&... args) {
  return format(Tr(fr), std::vector<Arg>{Arg(args)...});
}
Error errorOf(std::string text, const std::vector<Arg>& args);
// An error whose text is the translated format formatted with the arguments; the first %w
// argument stays attached as the wrapped error.
template <class... A>
Error Errorf(std::string_view fr, const A&... args) {
  std::vector<Arg> v{Arg(args)...};
  return errorOf(format(Tr(fr), v), v);
}

// Runs fn with the language override set to lang ("fr" or "en") under the process-wide
// lock; any other lang runs fn at once, unlocked.
void With(const std::string& lang, const std::function<void()>& fn);
// lang itself when it is "fr" or "en", else the language of the environment.
std::string Locale(const std::string& lang);
bool English();
bool french();
std::string current();
std::string fromEnv();
std::string langOf(std::string_view locale);

// The English table, in table order (for tests and the catalogue check).
const std::vector<std::pair<std::string, std::string>>& entries();

}  // namespace kiv::msg
