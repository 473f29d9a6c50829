// Every literal message key that the sources hand to the catalogue's roads is an entry of the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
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

bool identChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Skips white space and comments from i.
size_t skipSpace(const std::string& t, size_t i) {
  for (;;) {
    while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) i++;
    if (t.compare(i, 2, "//") == 0) {
      i = t.find('\n', i);
      if (i == std::string::npos) return t.size();
    } else if (t.compare(i, 2, "/*") == 0) {
      i = t.find("*/", i + 2);
      if (i == std::string::npos) return t.size();
      i += 2;
    } else {
      return i;
    }
  }
}

// Skips a string or character literal that starts at i.
size_t skipQuoted(const std::string& t, size_t i) {
  char q = t[i];
  for (i++; i < t.size() && t[i] != q; i++)
    if (t[i] == '\\') i++;
  return i + 1;
}

// Reads one or more adjacent string literals at i into out (escapes decoded); false when the
// text at i is not a string literal.
bool readLiteral(const std::string& t, size_t& i, std::string& out) {
  bool any = false;
  out.clear();
  for (;;) {
    size_t j = skipSpace(t, i);
    if (j >= t.size() || t[j] != '"') return any;
    for (j++; j < t.size() && t[j] != '"'; j++) {
      if (t[j] != '\\') {
        out += t[j];
        continue;
      }
      char c = t[++j];
      out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    }
    i = j + 1;
    any = true;
  }
}

// Skips one argument (to the top-level comma or closing parenthesis) from i.
size_t skipArg(const std::string& t, size_t i) {
  int depth = 0;
  while (i < t.size()) {
    i = skipSpace(t, i);
    if (i >= t.size()) break;
    char c = t[i];
    if (c == '"' || c == '\'') {
      i = skipQuoted(t, i);
      continue;
    }
    if (c == '(' || c == '[' || c == '{') depth++;
    if (c == ')' || c == ']' || c == '}') {
      if (depth == 0) return i;
      depth--;
    }
    if (c == ',' && depth == 0) return i;
    i++;
  }
  return i;
}

struct use {
  std::string file, key;
  int line;
};

// The roads into the catalogue and which argument holds the key.
struct road {
  const char* name;
  int arg;
};
const road roads[] = {{"error", 1}, {"warn", 1}, {"Fmt", 0}, {"failf", 0}, {"Tr", 0}, {"Errorf", 0}};

std::vector<use> literalKeys(const std::string& file, const std::string& t) {
  std::vector<use> out;
  size_t i = 0;
  while (i < t.size()) {
    size_t j = skipSpace(t, i);
    if (j != i) {
      i = j;
      continue;
    }
    if (t[i] == '"' || t[i] == '\'') {
      i = skipQuoted(t, i);
      continue;
    }
    if (!identChar(t[i]) || (i > 0 && identChar(t[i - 1]))) {
      i++;
      continue;
    }
    size_t end = i;
    while (end < t.size() && identChar(t[end])) end++;
    std::string word = t.substr(i, end - i);
    size_t open = skipSpace(t, end);
    for (const road& r : roads) {
      if (word != r.name || open >= t.size() || t[open] != '(') continue;
      size_t a = open + 1;
      for (int k = 0; k < r.arg && a < t.size(); k++) {
        a = skipArg(t, a);
        if (a < t.size() && t[a] == ',') a++;
      }
      std::string key;
      size_t at = a;
      if (readLiteral(t, at, key)) {
        int line = 1 + static_cast<int>(std::count(t.begin(), t.begin() + static_cast<long>(i), '\n'));
        out.push_back({file, key, line});
      }
    }
    i = end;
  }
  return out;
}

std::vector<use> sourceKeys() {
  std::vector<use> out;
  fs::path src = fs::path(KIV_SOURCE_DIR) / "src";
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    std::string ext = e.path().extension().string();
    if (e.is_regular_file() && (ext == ".cpp" || ext == ".h")) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& p : files) {
    std::vector<use> u = literalKeys(fs::relative(p, src).string(), readFile(p));
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

}  // namespace

TEST(CatalogueKeys, ScannerFindsTheKeyArgument) {
  struct row {
    const char* text;
    std::vector<std::string> keys;
  } rows[] = {
      {"error(pos, \"a %s\", x);", {"a %s"}},
      {"c.error(exprPos(f(a, b)), \"b\");", {"b"}},
      {"warn(stmtPos(s[0]), \"c\")", {"c"}},
      {"msg::Fmt(\"d \" \"e\\n\", 1)", {"d e\n"}},
      {"msg::Errorf(\"%s introuvable\", name)", {"%s introuvable"}},
      {"failf(\"f\")", {"f"}},
      {"Tr(key)", {}},
      {"void error(Pos pos, std::string_view key);", {}},
      {"errorOf(\"g %w\", x); myTr(\"h\"); s = \"Tr(\\\"i\\\")\";", {}},
      {"// Tr(\"j\")\nTr(\"k\")", {"k"}},
  };
  for (const row& r : rows) {
    std::vector<std::string> got;
    for (const use& u : literalKeys("t.cpp", r.text)) got.push_back(u.key);
    EXPECT_EQ(got, r.keys) << r.text;
  }
}

TEST(CatalogueKeys, EveryLiteralKeyIsInTheTable) {
  std::set<std::string> table;
  for (const auto& [fr, en] : kiv::msg::entries()) table.insert(fr);
  // A text translated already goes through as "%s", which Tr hands back as it is.
  table.insert("%s");
  std::vector<use> uses = sourceKeys();
  for (const use& u : uses)
    EXPECT_TRUE(table.count(u.key)) << u.file << ":" << u.line << ": \"" << u.key
                                    << "\" is not a catalogue key";
  // The scan must have reached the sources.
  EXPECT_GT(uses.size(), 150u);
}
