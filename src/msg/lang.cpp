// The choice of language: the environment, the process-wide override and With.
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "msg/msg.h"

namespace kiv::msg {

namespace {

// The override holds one of three values, so one atomic word says it whole: never torn.
enum Override : int { none, fr, en };

std::atomic<int> override_{none};

// Held by With for the whole of its call when it sets the language.
std::mutex lock_;

// How many With calls on this thread hold the lock: a nested one must not wait for itself.
thread_local int held = 0;

Override overrideOf(const std::string& lang) {
  if (lang == "fr") return fr;
  if (lang == "en") return en;
  return none;
}

// Puts back the previous override, then frees the lock, on return and on unwinding alike.
struct Restore {
  int previous;
  ~Restore() {
    override_.store(previous);
    held--;
    lock_.unlock();
  }
};

}  // namespace

std::string langOf(std::string_view locale) {
  std::string_view v = locale.substr(0, locale.find('.'));
  v = v.substr(0, v.find('_'));
  bool isFr = v.size() == 2 && (v[0] == 'f' || v[0] == 'F') && (v[1] == 'r' || v[1] == 'R');
  return isFr ? "fr" : "en";
}

std::string fromEnv() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) return langOf(v);
  }
  return "en";
}

std::string current() {
  switch (override_.load()) {
    case fr: return "fr";
    case en: return "en";
    default: return fromEnv();
  }
}

bool English() { return current() != "fr"; }

bool french() { return current() == "fr"; }

std::string Locale(const std::string& lang) {
  if (overrideOf(lang) != none) return lang;
  return fromEnv();
}

void With(const std::string& lang, const std::function<void()>& fn) {
  Override o = overrideOf(lang);
  // Any other language, or a nested call on a thread that already holds the lock (which
  // would otherwise wait on itself for ever): run under the language in force.
  if (o == none || held > 0) {
    fn();
    return;
  }
  lock_.lock();
  held++;
  Restore restore{override_.load()};
  override_.store(o);
  fn();
}

}  // namespace kiv::msg
