// The include arrows between modules: msg <- kv (syntax <- check) <- emitc <- driver <- play, defi <- cmd.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path root = fs::path(KIV_SOURCE_DIR);

// Modules in dependency order; a module may include its own headers and those of lower layers.
// play and defi share a layer and so may not include each other.
struct module {
  const char* name;
  const char* dir;  // relative to the source root; an include "<dir>/..." names this module
  int layer;
};
const module modules[] = {
    {"msg", "src/msg", 0},        {"kv", "src/kv", 1},       {"syntax", "src/kv/syntax", 2},
    {"check", "src/kv/check", 3}, {"emitc", "src/emitc", 4}, {"driver", "src/driver", 5},
    {"play", "src/play", 6},      {"defi", "src/defi", 6},   {"cmd", "cmd/kiv", 7},
};

// The module a path below the source root (a file, or an include written from src/) belongs to:
// the one with the longest matching directory.
const module* moduleOf(const std::string& rel) {
  const module* best = nullptr;
  for (const module& m : modules) {
    std::string d = std::string(m.dir) + "/";
    if (rel.compare(0, d.size(), d) == 0 && (!best || std::string(best->dir).size() < d.size())) best = &m;
  }
  return best;
}

// The module an include names: "kv/check/checker.h" is src/kv/check/checker.h; a name without a
// directory is a header beside the includer; system and third-party headers name no module.
const module* includedModule(const std::string& inc, const module* from) {
  if (inc.find('/') == std::string::npos) return from;
  if (const module* m = moduleOf("src/" + inc)) return m;
  return moduleOf(inc);
}

struct include {
  std::string file, target;
  int line;
};

std::vector<include> includes() {
  std::vector<include> out;
  for (const char* top : {"src", "cmd"}) {
    if (!fs::exists(root / top)) continue;
    for (const auto& e : fs::recursive_directory_iterator(root / top)) {
      std::string ext = e.path().extension().string();
      if (!e.is_regular_file() || (ext != ".h" && ext != ".cpp" && ext != ".c" && ext != ".cc")) continue;
      std::ifstream in(e.path());
      std::string line;
      for (int n = 1; std::getline(in, line); n++) {
        size_t i = line.find_first_not_of(" \t");
        if (i == std::string::npos || line.compare(i, 8, "#include") != 0) continue;
        size_t open = line.find_first_of("\"<", i + 8);
        if (open == std::string::npos) continue;
        size_t close = line.find(line[open] == '"' ? '"' : '>', open + 1);
        if (close == std::string::npos) continue;
        out.push_back({fs::relative(e.path(), root).string(), line.substr(open + 1, close - open - 1), n});
      }
    }
  }
  std::sort(out.begin(), out.end(), [](const include& a, const include& b) {
    return a.file != b.file ? a.file < b.file : a.line < b.line;
  });
  return out;
}

}  // namespace

TEST(Layering, ModulesOfPaths) {
  struct row {
    const char* path;
    const char* module;
  } rows[] = {
      {"src/msg/en.cpp", "msg"},           {"src/kv/bigstack.h", "kv"},
      {"src/kv/syntax/lex.cpp", "syntax"}, {"src/kv/check/checker.h", "check"},
      {"src/emitc/emit.h", "emitc"},       {"src/driver/runtime/kiv_rt.h", "driver"},
      {"src/play/play.cpp", "play"},       {"src/defi/defi.cpp", "defi"},
      {"cmd/kiv/main.cpp", "cmd"},
  };
  for (const row& r : rows) {
    const module* m = moduleOf(r.path);
    ASSERT_NE(m, nullptr) << r.path;
    EXPECT_STREQ(m->name, r.module) << r.path;
  }
  EXPECT_EQ(moduleOf("tests/unit/layering_test.cpp"), nullptr);
  EXPECT_STREQ(includedModule("kv/check/check.h", nullptr)->name, "check");
  EXPECT_EQ(includedModule("FL/Fl.H", nullptr), nullptr);
}

TEST(Layering, IncludesPointDown) {
  std::vector<include> incs = includes();
  int own = 0;
  for (const include& i : incs) {
    const module* from = moduleOf(i.file);
    const module* to = includedModule(i.target, from);
    if (!from || !to) continue;
    own++;
    std::string where =
        i.file + ":" + std::to_string(i.line) + ": " + from->name + " includes \"" + i.target + "\"";
    if (from != to) {
      EXPECT_LT(to->layer, from->layer) << where << " (" << to->name << " is not below " << from->name << ")";
    }
    // The back end and everything above it read the checked trees, never the checker's record.
    if (i.target == "kv/check/checker.h") {
      EXPECT_STREQ(from->name, "check") << where;
    }
  }
  // The walk must have seen the code base, not an empty or moved tree.
  EXPECT_GT(own, 100);
}
