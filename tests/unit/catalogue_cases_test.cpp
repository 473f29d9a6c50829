// Which catalogue messages the fixture cases produce: the list of keys no case shows only shrinks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "msg/msg.h"

namespace fs = std::filesystem;

namespace {

// Compares the message catalogue with the recorded outputs of the fixture cases. The French
// standard error sections are joined into one text, and each catalogue key, turned into a pattern,
// is searched for in it. The keys not found must equal the list in uncovered-keys.txt exactly, so
// the test fails both for a new unshown message and for a listed one that is now shown. A second
// test looks for the untranslated marker in the English sections.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The lines of one "--- NAME" section of an expect file.
std::string section(const std::string& expect, const std::string& name) {
  std::istringstream in(expect);
  std::string line, out;
  bool on = false;
  while (std::getline(in, line)) {
    if (line.rfind("--- ", 0) == 0) {
      // The whole line must match, so a longer name with the same beginning does not open the
      // section. Any other header closes it.
      on = line == "--- " + name;
      continue;
    }
    if (on) out += line + "\n";
  }
  return out;
}

// A key as a pattern: its placeholders stand for any text or number.
std::regex keyPattern(const std::string& key) {
  std::string re;
  for (size_t i = 0; i < key.size(); i++) {
    char c = key[i];
    // For example "%s: %d" becomes "[^\n]*: -?[0-9]+"; a text placeholder cannot run past the end
    // of its line.
    if (c == '%' && i + 1 < key.size() && (key[i + 1] == 's' || key[i + 1] == 'd')) {
      re += key[i + 1] == 's' ? "[^\\n]*" : "-?[0-9]+";
      i++;
    } else if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) {
      re += '\\';
      re += c;
    } else {
      re += c;
    }
  }
  return std::regex(re);
}

const fs::path root = fs::path(KIV_SOURCE_DIR);

std::vector<fs::path> expectFiles() {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(root / "tests" / "cases"))
    if (e.is_regular_file() && e.path().filename() == "expect") out.push_back(e.path());
  // Directory iteration has no fixed order; sorting keeps the order of failures the same between
  // runs.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(CatalogueCases, UncoveredKeysOnlyShrink) {
  std::string french;
  for (const auto& p : expectFiles()) french += section(readFile(p), "stderr fr") + "\n";

  std::set<std::string> uncovered;
  for (const auto& [key, en] : kiv::msg::entries()) {
    if (!std::regex_search(french, keyPattern(key))) uncovered.insert(key);
  }

  // The allowed list: one key a line, with \n written for a line break.
  std::set<std::string> allowed;
  std::istringstream in(readFile(root / "tests" / "cases" / "uncovered-keys.txt"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::string key;
    // The list holds one key a line, so a backslash followed by n stands for a break inside a key;
    // other backslashes are kept as they are.
    for (size_t i = 0; i < line.size(); i++) {
      if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == 'n') {
        key += '\n';
        i++;
      } else {
        key += line[i];
      }
    }
    allowed.insert(key);
  }

  for (const auto& k : uncovered)
    EXPECT_TRUE(allowed.count(k)) << "no fixture case produces \"" << k << "\"";
  for (const auto& k : allowed)
    EXPECT_TRUE(uncovered.count(k)) << "a case now produces \"" << k
                                    << "\": remove it from tests/cases/uncovered-keys.txt";
}

TEST(CatalogueCases, EnglishOutputIsTranslated) {
  for (const auto& p : expectFiles()) {
    std::string en = section(readFile(p), "stderr en");
    EXPECT_EQ(en.find("UNTRANSLATED("), std::string::npos) << p;
  }
}
