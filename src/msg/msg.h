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
// The text in lang ("fr" keeps the key, anything else is English), read without the lock and
// whatever the override: a refusal given at once must not wait for a running compile.
std::string TrIn(std::string_view lang, std::string_view fr);
// Formats an already translated format with the verbs %s, %d, %w (the text of an error) and
// %%. A verb without its argument, or with an argument of the wrong kind, and arguments left
// over are written into the text ("%!d(MISSING)", "%!d(string=x)", "%!(EXTRA int=1)") so that
// a faulty call shows instead of vanishing.
std::string format(std::string_view translated, const std::vector<Arg>& args);
// The translated format, formatted with the arguments (which are not translated).
template <class... A>
std::string Fmt(std::string_view fr, const A&... args) {
  return format(Tr(fr), std::vector<Arg>{Arg(args)...});
}
// An error whose text is the format (taken as it is, not translated) formatted with the
// arguments; the argument of the first %w stays attached as the wrapped error. Serves Errorf,
// and the few texts that are never translated ("fltk-config %s: %w").
Error errorOf(std::string format, const std::vector<Arg>& args);
// An error whose text is the translated format formatted with the arguments; the first %w
// argument stays attached as the wrapped error.
template <class... A>
Error Errorf(std::string_view fr, const A&... args) {
  return errorOf(Tr(fr), std::vector<Arg>{Arg(args)...});
}

// Runs fn with the language override set to lang ("fr" or "en") under the process-wide
// lock, restoring the previous override on every way out; any other lang runs fn at once,
// unlocked. The lock is not recursive: a call made with "fr" or "en" on a thread that already
// holds it runs fn at once under the language already held instead of waiting for ever.
void With(const std::string& lang, const std::function<void()>& fn);
// lang itself when it is "fr" or "en", else the language of the environment.
std::string Locale(const std::string& lang);
// current() is not "fr".
bool English();
// current() is "fr".
bool french();
// The override when it is "fr" or "en", else the language of the environment, read afresh.
std::string current();
// The first non-empty of LC_ALL, LC_MESSAGES and LANG through langOf; "en" when none is set.
std::string fromEnv();
// "fr" when the locale, cut at its first "." and then at its first "_", is fr in any case;
// "en" otherwise.
std::string langOf(std::string_view locale);

// The English table, in table order (for tests and the catalogue check).
const std::vector<std::pair<std::string, std::string>>& entries();

}  // namespace kiv::msg
