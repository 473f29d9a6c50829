// Which catalogue messages the fixture cases produce: the keys no case shows are listed, with why.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "msg/msg.h"

namespace fs = std::filesystem;

namespace {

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
      on = line == "--- " + name;
      continue;
    }
    if (on) out += line + "\n";
  }
  return out;
}

// A key as a pattern: literal pieces, and placeholders that stand for any text on one line (%s)
// or a number (%d).
struct piece {
  char verb;  // 0 for literal text
  std::string text;
};

std::vector<piece> pieces(const std::string& key) {
  std::vector<piece> out;
  std::string lit;
  for (size_t i = 0; i < key.size(); i++) {
    if (key[i] == '%' && i + 1 < key.size() && (key[i + 1] == 's' || key[i + 1] == 'd')) {
      if (!lit.empty()) out.push_back({0, lit});
      lit.clear();
      out.push_back({key[i + 1], ""});
      i++;
    } else {
      lit += key[i];
    }
  }
  if (!lit.empty()) out.push_back({0, lit});
  // Text around the match does not matter, so leading and trailing %s match nothing.
  while (!out.empty() && out.front().verb == 's') out.erase(out.begin());
  while (!out.empty() && out.back().verb == 's') out.pop_back();
  return out;
}

bool matchAt(const std::string& t, size_t i, const std::vector<piece>& ps, size_t k) {
  if (k == ps.size()) return true;
  const piece& p = ps[k];
  if (p.verb == 0)
    return t.compare(i, p.text.size(), p.text) == 0 && matchAt(t, i + p.text.size(), ps, k + 1);
  size_t j = i;
  if (p.verb == 'd') {
    if (j < t.size() && t[j] == '-') j++;
    size_t digits = j;
    while (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j]))) j++;
    return j > digits && matchAt(t, j, ps, k + 1);
  }
  for (;; j++) {
    if (matchAt(t, j, ps, k + 1)) return true;
    if (j >= t.size() || t[j] == '\n') return false;
  }
}

bool produces(const std::string& text, const std::string& key) {
  std::vector<piece> ps = pieces(key);
  if (ps.empty()) return true;
  for (size_t i = 0; i < text.size(); i++) {
    if (ps[0].verb == 0) {
      i = text.find(ps[0].text, i);
      if (i == std::string::npos) return false;
    }
    if (matchAt(text, i, ps, 0)) return true;
  }
  return false;
}

const fs::path root = fs::path(KIV_SOURCE_DIR);

std::vector<fs::path> expectFiles() {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(root / "tests" / "cases"))
    if (e.is_regular_file() && e.path().filename() == "expect") out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(CatalogueCases, UncoveredKeysOnlyShrink) {
  std::string french;
  for (const auto& p : expectFiles()) french += section(readFile(p), "stderr fr") + "\n";
  // The texts that the server tests expect, one per line after its name and a tab.
  {
    std::istringstream in(readFile(root / "tests" / "server" / "texts.tsv"));
    std::string line;
    while (std::getline(in, line))
      if (!line.empty() && line[0] != '#' && line.find('\t') != std::string::npos)
        french += line.substr(line.find('\t') + 1) + "\n";
  }

  std::set<std::string> uncovered;
  for (const auto& [key, en] : kiv::msg::entries()) {
    if (!produces(french, key)) uncovered.insert(key);
  }

  // The two sections of the list: keys no program can produce (each with its reason) and keys a
  // program can produce but no case shows yet. Together they are exactly the uncovered keys.
  std::map<std::string, std::set<std::string>> sections;
  std::set<std::string> table;
  for (const auto& [key, en] : kiv::msg::entries()) table.insert(key);
  std::istringstream in(readFile(root / "tests" / "cases" / "uncovered-keys.txt"));
  std::string line, current;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      current = line.substr(1, line.size() - 2);
      EXPECT_TRUE(current == "unreachable" || current == "uncovered") << "unknown section " << line;
      continue;
    }
    size_t tab = line.find('\t');
    std::string raw = line.substr(0, tab), reason = tab == std::string::npos ? "" : line.substr(tab + 1);
    std::string key;
    for (size_t i = 0; i < raw.size(); i++) {
      if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == 'n') {
        key += '\n';
        i++;
      } else {
        key += raw[i];
      }
    }
    EXPECT_FALSE(current.empty()) << "\"" << key << "\" comes before any section";
    EXPECT_TRUE(table.count(key)) << "\"" << key << "\" is not a catalogue key";
    if (current == "unreachable") {
      EXPECT_FALSE(reason.empty()) << "\"" << key << "\" needs its reason";
    }
    for (const auto& [name, keys] : sections)
      EXPECT_FALSE(keys.count(key)) << "\"" << key << "\" is listed in " << name << " too";
    sections[current].insert(key);
  }

  std::set<std::string> allowed;
  for (const auto& [name, keys] : sections) allowed.insert(keys.begin(), keys.end());
  for (const auto& k : uncovered) EXPECT_TRUE(allowed.count(k)) << "no fixture case produces \"" << k << "\"";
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
