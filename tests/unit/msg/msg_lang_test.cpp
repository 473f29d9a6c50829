// Tests of the choice of language: the environment, translation rules and With.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "msg/msg.h"

namespace kiv::msg {
namespace {

const char* const langVars[] = {"LC_ALL", "LC_MESSAGES", "LANG"};

// Each test starts with the three variables unset and gets the caller's values back after.
class MsgLang : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; i++) {
      const char* v = std::getenv(langVars[i]);
      saved_[i] = v ? std::optional<std::string>(v) : std::nullopt;
      unsetenv(langVars[i]);
    }
  }
  void TearDown() override {
    for (int i = 0; i < 3; i++) {
      if (saved_[i])
        setenv(langVars[i], saved_[i]->c_str(), 1);
      else
        unsetenv(langVars[i]);
    }
  }
  // nullptr leaves a variable unset.
  static void env(const char* lcAll, const char* lcMessages, const char* lang) {
    const char* vals[] = {lcAll, lcMessages, lang};
    for (int i = 0; i < 3; i++) {
      if (vals[i])
        setenv(langVars[i], vals[i], 1);
      else
        unsetenv(langVars[i]);
    }
  }
  std::optional<std::string> saved_[3];
};

// Runs fn on its own thread and says whether it finished in time, so that a deadlock fails
// the test instead of hanging it. A thread that never finishes is left behind.
bool finishes(std::function<void()> fn) {
  auto done = std::make_shared<std::promise<void>>();
  auto f = done->get_future();
  std::thread([fn = std::move(fn), done] {
    fn();
    done->set_value();
  }).detach();
  return f.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
}

TEST_F(MsgLang, EnvironmentChoosesTheLanguage) {
  struct Row {
    const char *lcAll, *lcMessages, *lang, *want;
  };
  const Row rows[] = {
      {nullptr, nullptr, nullptr, "en"},
      {nullptr, nullptr, "fr_FR.UTF-8", "fr"},
      {nullptr, nullptr, "en_US.UTF-8", "en"},
      {"", nullptr, "fr", "fr"},  // set but empty: skipped
      {"", "", "", "en"},
      {"C", nullptr, "fr", "en"},  // any non-empty value decides
      {nullptr, "fr_CA", "en_GB", "fr"},
      {nullptr, "C.UTF-8", "fr_FR", "en"},
      {"fr.UTF-8", "en", "en", "fr"},
      {nullptr, nullptr, "Fr", "fr"},
      {nullptr, nullptr, "FR", "fr"},
      {nullptr, nullptr, "frFR", "en"},
      {nullptr, nullptr, "fra", "en"},
      {nullptr, nullptr, "french", "en"},
  };
  for (const auto& r : rows) {
    env(r.lcAll, r.lcMessages, r.lang);
    std::string where = std::string(r.lcAll ? r.lcAll : "-") + "/" + (r.lcMessages ? r.lcMessages : "-") +
                        "/" + (r.lang ? r.lang : "-");
    EXPECT_EQ(fromEnv(), r.want) << where;
    EXPECT_EQ(current(), r.want) << where;
    EXPECT_EQ(french(), std::string(r.want) == "fr") << where;
    EXPECT_EQ(English(), std::string(r.want) == "en") << where;
    EXPECT_EQ(Tr("nom"), std::string(r.want) == "fr" ? "nom" : "name") << where;
  }
}

TEST(MsgLangOf, CutsAtTheFirstDotThenTheFirstUnderscore) {
  const std::pair<const char*, const char*> rows[] = {
      {"fr_FR.UTF-8", "fr"}, {"fr.UTF-8", "fr"}, {"FR", "fr"},     {"fr_CA", "fr"},
      {"fR", "fr"},          {"fr_", "fr"},      {"fr.x_y", "fr"}, {"C", "en"},
      {"C.UTF-8", "en"},     {"en_GB", "en"},    {"french", "en"}, {"", "en"},
      {"f", "en"},           {".fr", "en"},      {"_fr", "en"},    {"en.fr_FR", "en"},
  };
  for (const auto& [in, want] : rows) EXPECT_EQ(langOf(in), want) << in;
}

TEST_F(MsgLang, EnvironmentIsReadAtEveryTranslation) {
  env(nullptr, nullptr, "fr_FR.UTF-8");
  EXPECT_EQ(Tr("jeton"), "jeton");
  env(nullptr, nullptr, "en_US.UTF-8");
  EXPECT_EQ(Tr("jeton"), "token");
  env("fr", nullptr, "en_US.UTF-8");
  EXPECT_EQ(Tr("jeton"), "jeton");
}

TEST_F(MsgLang, MissingKeysAndThePercentS) {
  const char* missing = "clé que la table n'a pas %s";
  for (const char* lang : {"fr_FR.UTF-8", "C"}) {
    env(nullptr, nullptr, lang);
    bool fr = std::string(lang) == "fr_FR.UTF-8";
    EXPECT_EQ(Tr(missing), fr ? std::string(missing) : "UNTRANSLATED(" + std::string(missing) + ")");
    EXPECT_EQ(Tr("%s"), "%s") << lang;
    EXPECT_EQ(Fmt("%s", "fin de fichier"), "fin de fichier") << lang;
    EXPECT_EQ(Fmt(missing, "x"),
              fr ? "clé que la table n'a pas x" : "UNTRANSLATED(clé que la table n'a pas x)");
  }
}

TEST_F(MsgLang, LocaleKeepsFrAndEnOnly) {
  const char* others[] = {"de", "", "FR", "EN", "fr_FR", "english"};
  for (const char* lang : {"fr_FR.UTF-8", "C"}) {
    env(nullptr, nullptr, lang);
    EXPECT_EQ(Locale("fr"), "fr");
    EXPECT_EQ(Locale("en"), "en");
    for (const char* o : others) EXPECT_EQ(Locale(o), fromEnv()) << lang << " / " << o;
  }
}

TEST_F(MsgLang, WithSetsTheLanguageForItsCallOnly) {
  env(nullptr, nullptr, "fr_FR.UTF-8");
  With("en", [] {
    EXPECT_EQ(Tr("nom"), "name");
    EXPECT_EQ(current(), "en");
    EXPECT_TRUE(English());
  });
  EXPECT_EQ(Tr("nom"), "nom");
  env(nullptr, nullptr, "C");
  With("fr", [] { EXPECT_EQ(Tr("nom"), "nom"); });
  EXPECT_EQ(Tr("nom"), "name");
}

TEST_F(MsgLang, WithAnyOtherLanguageRunsInTheEnvironmentsLanguage) {
  env(nullptr, nullptr, "fr_FR.UTF-8");
  for (const char* lang : {"de", "", "FR", "english"}) {
    bool ran = false;
    With(lang, [&] {
      ran = true;
      EXPECT_EQ(current(), "fr") << lang;
    });
    EXPECT_TRUE(ran) << lang;
  }
}

// While one thread holds the lock, With with another language string still runs at once,
// and it, like every thread, sees the held language.
TEST_F(MsgLang, WithAnyOtherLanguageTakesNoLock) {
  env(nullptr, nullptr, "fr_FR.UTF-8");
  std::promise<void> entered, release;
  std::thread holder([&] {
    With("en", [&] {
      entered.set_value();
      release.get_future().wait();
    });
  });
  entered.get_future().wait();
  std::string seen;
  EXPECT_TRUE(finishes([&] { With("de", [&] { seen = Tr("nom"); }); }));
  EXPECT_EQ(seen, "name");
  release.set_value();
  holder.join();
  EXPECT_EQ(Tr("nom"), "nom");
}

TEST_F(MsgLang, WithRunsOneAtATime) {
  std::promise<void> entered, release;
  bool firstDone = false, secondSawFirstDone = false;
  std::thread first([&] {
    With("fr", [&] {
      entered.set_value();
      release.get_future().wait();
      firstDone = true;
    });
  });
  entered.get_future().wait();
  std::thread second([&] { With("en", [&] { secondSawFirstDone = firstDone; }); });
  // Gives the second call time to reach the lock; the outcome does not depend on it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  release.set_value();
  first.join();
  second.join();
  EXPECT_TRUE(secondSawFirstDone);
}

TEST_F(MsgLang, WithRestoresOnUnwinding) {
  env(nullptr, nullptr, "fr_FR.UTF-8");
  EXPECT_THROW(With("en", [] { throw std::runtime_error("raté"); }), std::runtime_error);
  EXPECT_EQ(current(), "fr");
  EXPECT_EQ(Tr("nom"), "nom");
  // The lock is free for another thread, and this thread no longer counts as holding it.
  EXPECT_TRUE(finishes([] { With("fr", [] {}); }));
  std::string inside;
  With("en", [&] { inside = current(); });
  EXPECT_EQ(inside, "en");
}

// A nested With would wait for ever on the lock its caller holds; it runs under the
// language already held instead, and leaves everything as it found it.
TEST_F(MsgLang, NestedWithRunsUnderTheHeldLanguage) {
  env(nullptr, nullptr, "C");
  struct Row {
    const char *outer, *inner;
  };
  const Row rows[] = {{"fr", "en"}, {"fr", "fr"}, {"en", "fr"}, {"en", "en"}};
  for (const auto& r : rows) {
    std::string inner, after;
    bool ok = finishes([&] {
      With(r.outer, [&] {
        With(r.inner, [&] { inner = current(); });
        after = current();
      });
    });
    ASSERT_TRUE(ok) << r.outer << " then " << r.inner;
    EXPECT_EQ(inner, r.outer) << r.outer << " then " << r.inner;
    EXPECT_EQ(after, r.outer) << r.outer << " then " << r.inner;
    EXPECT_EQ(current(), "en");
    EXPECT_TRUE(finishes([] { With("fr", [] {}); }));
  }
}

}  // namespace
}  // namespace kiv::msg
