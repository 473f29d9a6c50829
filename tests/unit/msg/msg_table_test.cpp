// Tests of the English table: its size, its keys, its placeholders and its notable entries.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "msg/msg.h"

namespace kiv::msg {
namespace {

// The French text is itself the lookup key, so it must equal the first table entry byte for byte,
// spaces and final newline included.
const char* const usageFr =
    "usage: kiv build [répertoire]\n"
    "       kiv check [répertoire]\n"
    "       kiv run [répertoire] [--] [arguments]\n"
    "       kiv run monde.oo\n"
    "       kiv play [ip:port]\n"
    "       kiv defi [ip:port]\n";
const char* const usageEn =
    "usage: kiv build [directory]\n"
    "       kiv check [directory]\n"
    "       kiv run [directory] [--] [arguments]\n"
    "       kiv run monde.oo\n"
    "       kiv play [ip:port]\n"
    "       kiv defi [ip:port]\n";

// Lists each percent sign with the character after it, in order: "%s : %d arguments" gives "%s"
// and "%d". A lone percent sign at the end is left out.
std::vector<std::string> verbs(const std::string& s) {
  std::vector<std::string> out;
  // The bound is i + 1 < size() because size() - 1 would wrap round on an empty string. The i++
  // inside substr steps over the verb, so "%%d" gives "%%" and not "%d" as well.
  for (size_t i = 0; i + 1 < s.size(); i++)
    if (s[i] == '%') out.push_back(s.substr(i++, 2));
  return out;
}

TEST(MsgTable, HasAllEntriesWithDistinctKeys) {
  const auto& t = entries();
  // Adding or removing an entry means changing this count and the one in GroupsStandInTableOrder,
  // along with the indices there that shift.
  ASSERT_EQ(t.size(), 198u);
  std::set<std::string> keys;
  for (const auto& [fr, en] : t) {
    // insert reports false in second when the key is already in the set, which is how a repeat is
    // caught.
    EXPECT_TRUE(keys.insert(fr).second) << "repeated key: " << fr;
    EXPECT_FALSE(en.empty()) << fr;
  }
  // "%s" passes through and is never looked up.
  EXPECT_EQ(keys.count("%s"), 0u);
}

// Arguments are matched to verbs by position and the call is the same for both languages, so a
// translation that swapped %s and %d would format the wrong argument.
TEST(MsgTable, BothSidesHaveTheSamePlaceholdersInOrder) {
  for (const auto& [fr, en] : entries()) {
    auto v = verbs(fr);
    EXPECT_EQ(v, verbs(en)) << fr << " / " << en;
    // This also keeps %w and %% out of the table.
    for (const auto& p : v) EXPECT_TRUE(p == "%s" || p == "%d") << fr << ": " << p;
  }
}

TEST(MsgTable, EnglishPutsNoSpaceBeforeAColon) {
  // " :" is allowed only as the start of ":=".
  for (const auto& [fr, en] : entries()) {
    // A match guarantees that i + 2 is at most size(), so compare cannot throw. When the colon
    // ends the text it compares an empty piece with "=" and the check fails, as intended.
    for (size_t i = en.find(" :"); i != std::string::npos; i = en.find(" :", i + 1))
      EXPECT_EQ(en.compare(i + 2, 1, "="), 0) << en;
  }
}

// An entry whose English side was left in French shows up here; a word that is truly the same in
// both languages has to be added to the set.
TEST(MsgTable, OnlyThreeEntriesTranslateToThemselves) {
  std::set<std::string> same;
  for (const auto& [fr, en] : entries())
    if (fr == en) same.insert(fr);
  EXPECT_EQ(same, (std::set<std::string>{"alias", "freeze", "len"}));
}

// The first and last entry of every group, so that an entry lost or moved shows.
TEST(MsgTable, GroupsStandInTableOrder) {
  struct Row {
    size_t i;
    const char* fr;
    const char* en;
  };
  // Indices count from the start of the whole table: an entry inserted at 10 would move "trop de
  // compilations" from 23 to 24 and fail that row and those after it.
  const Row rows[] = {
      {0, usageFr, usageEn},
      {1, "%s: pas d'argument", "%s: no argument"},
      {23, "trop de compilations", "too many compilations"},
      {24, "fin de fichier", "end of file"},
      {74, "le receveur s'écrit (me T) avant le nom", "the receiver is written (me T) before the name"},
      {75, "%s : surcharge de nom", "%s: name hides another"},
      {157, "type %s : pas dans cette version", "type %s: not in this version"},
      {177, "append : %s, attendu %s", "append: %s, expected %s"},
      {178, "pointeur nul", "null pointer"},
      {184, "clé absente", "key absent"},
      {185, "opérateur", "operator"},
      {190, "reçu dans le bras", "received in the arm"},
      {191, "le résumé des appels ne converge pas en %d itérations",
       "call-summary analysis did not converge within %d iterations"},
  };
  const auto& t = entries();
  // Stops the test before the unchecked indexing below if the table is too short.
  ASSERT_EQ(t.size(), 198u);
  for (const auto& r : rows) {
    EXPECT_EQ(t[r.i].first, r.fr) << "entry " << r.i;
    EXPECT_EQ(t[r.i].second, r.en) << "entry " << r.i;
  }
}

// The entries that other parts of the toolchain depend on, through Tr in both languages.
TEST(MsgTable, NotableEntriesTranslate) {
  const std::pair<const char*, const char*> rows[] = {
      {usageFr, usageEn},
      {"fin de fichier", "end of file"},
      {"saut de ligne", "newline"},
      {"nom", "name"},
      {"entier", "integer"},
      {"chaîne", "string"},
      {"jeton", "token"},
      {"opérateur", "operator"},
      {"arène", "arena"},
      {"canal", "channel"},
      {"len", "len"},
      {"variable de boucle", "loop variable"},
      {"reçu dans le bras", "received in the arm"},
      {"pointeur nul", "null pointer"},
      {"division par zéro", "division by zero"},
      {"arène épuisée", "arena exhausted"},
      {"taille négative", "negative size"},
      {"borne hors tranche", "bound out of range"},
      {"indice hors table", "index out of range"},
      {"clé absente", "key absent"},
      {"les méthodes ne s'accordent pas", "the methods do not agree"},
      {"générique : pas dans cette version", "generic: not in this version"},
      {"main.kv: il manque main", "main.kv: main is missing"},
  };
  for (const auto& row : rows) {
    // Named copies: clang 14 cannot capture structured bindings in a lambda.
    const char* fr = row.first;
    const char* en = row.second;
    With("en", [&] { EXPECT_EQ(Tr(fr), en); });
    // The keys are the French texts, so under French Tr must give back its own argument.
    With("fr", [&] { EXPECT_EQ(Tr(fr), fr); });
  }
}

TEST(MsgTable, UsageTextIsSixAlignedLines) {
  const auto& usage = entries().at(0);
  for (const std::string& u : {usage.first, usage.second}) {
    // The loop below collects only lines closed by a newline, so without this check an unfinished
    // last line would be dropped unseen.
    ASSERT_EQ(u.back(), '\n');
    std::vector<std::string> lines;
    // nl is the end of the current line and at its start; the search resumes just after each
    // newline and ends when none is left.
    for (size_t at = 0, nl; (nl = u.find('\n', at)) != std::string::npos; at = nl + 1)
      lines.push_back(u.substr(at, nl - at));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0].rfind("usage: kiv ", 0), 0u);
    // Seven spaces are as wide as "usage: ", which lines up kiv on every line. rfind with position
    // 0 tests for a prefix.
    for (size_t i = 1; i < lines.size(); i++) EXPECT_EQ(lines[i].rfind("       kiv ", 0), 0u) << i;
  }
}

}  // namespace
}  // namespace kiv::msg
