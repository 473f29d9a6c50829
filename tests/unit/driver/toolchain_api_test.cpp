// The build entry points end to end: fixture units compile without warnings, Run and
// RunDocument pass the program's status on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "driver/api.h"
#include "msg/msg.h"

namespace kiv::driver {
namespace {

namespace fs = std::filesystem;

void spit(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

struct tempTree {
  std::string dir;
  std::string oldCC;
  bool hadCC = false;
  tempTree() {
    char t[] = "/tmp/kiv-api-test-XXXXXX";
    dir = mkdtemp(t);
    if (const char* v = std::getenv("CC")) hadCC = true, oldCC = v;
  }
  ~tempTree() {
    hadCC ? setenv("CC", oldCC.c_str(), 1) : unsetenv("CC");
    fs::remove_all(dir);
  }
};

// The run and build fixtures, sorted, so the shards below split them the same way every time.
std::vector<fs::path> buildFixtures() {
  std::vector<fs::path> out;
  fs::path cases = fs::path(KIV_SOURCE_DIR) / "tests" / "cases";
  for (const auto& e : fs::recursive_directory_iterator(cases)) {
    if (e.path().filename() != "expect") continue;
    std::ifstream in(e.path());
    std::string first;
    // The first line says what the case shows; the run: line follows it.
    while (std::getline(in, first) && first.rfind("# ", 0) == 0) {
    }
    if (first.rfind("run: kiv run", 0) == 0 || first.rfind("run: kiv build", 0) == 0)
      out.push_back(e.path().parent_path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The sweep is split in shards that ctest runs side by side: it is the longest unit test.
constexpr int sweepShards = 8;

class FixtureSweep : public ::testing::TestWithParam<int> {};

// Every run and build fixture, wherever it sits: a unit that builds with the plain compiler also
// builds with -Wall -Werror (sidecars as they are). Unused helpers and functions are left alone:
// their texts are fixed and a library or a pair set need not use each one.
TEST_P(FixtureSweep, UnitsCompileWithoutWarnings) {
  tempTree t;
  std::string cc = t.dir + "/wallcc";
  spit(cc,
       "#!/bin/sh\ncase \" $* \" in *\" unit.c \"*) exec cc -Wall -Wno-unused-function -Werror \"$@\";; "
       "esac\nexec cc \"$@\"\n");
  chmod(cc.c_str(), 0755);
  std::vector<fs::path> all = buildFixtures();
  EXPECT_GT(all.size(), 40u);
  for (size_t i = GetParam(); i < all.size(); i += sweepShards) {
    const fs::path& c = all[i];
    std::string dst = t.dir + "/case" + std::to_string(i);
    // Links to devices stay links: the fixture is about refusing them, not about reading them.
    fs::create_directories(dst);
    for (const auto& f : fs::recursive_directory_iterator(c)) {
      fs::path to = fs::path(dst) / f.path().lexically_relative(c);
      if (f.is_symlink() && !f.is_regular_file() && !f.is_directory())
        fs::copy_symlink(f.path(), to);
      else if (f.is_directory())
        fs::create_directories(to);
      else
        fs::copy_file(f.path(), to);
    }
    fs::remove(dst + "/expect");
    BuildResult plain, strict;
    setenv("CC", cc.c_str(), 1);
    msg::With("en", [&] { strict = Build(dst, ""); });
    if (!strict.Err) continue;
    // Refused by the checker or the linker as well without the warnings: nothing to sweep.
    unsetenv("CC");
    msg::With("en", [&] { plain = Build(dst, ""); });
    if (plain.Err) continue;
    ADD_FAILURE() << c << "\n" << strict.Err.text().substr(0, 4000);
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, FixtureSweep, ::testing::Range(0, sweepShards));

TEST(ToolchainApi, RunAndRunDocument) {
  tempTree t;
  std::string pkg = t.dir + "/monde";
  spit(pkg + "/main.kv", "extern func check() int\nfunc main() int {\n    return check()\n}\n");
  spit(pkg + "/check.c",
       "#include <stdint.h>\n#include <string.h>\n#include <unistd.h>\nextern int kiv_argc;\nextern char "
       "**kiv_argv;\n"
       "intptr_t check(void) {\n    char wd[4096];\n    if (kiv_argc == 1) return 3;\n"
       "    if (kiv_argc != 2 || getcwd(wd, sizeof wd) == 0) return 1;\n    size_t n = strlen(wd);\n"
       "    if (strncmp(kiv_argv[1], wd, n) != 0 || strcmp(kiv_argv[1] + n, \"/doc/x.oo\") != 0) return 2;\n "
       "   return 7;\n}\n");
  RunResult r;
  msg::With("en", [&] { r = RunDocument(pkg, "x.oo"); });
  EXPECT_EQ(r.Err.text(), "the .kx is missing");
  msg::With("en", [&] { r = driver::Run(pkg, {}); });
  ASSERT_FALSE(r.Err) << r.Err.text();
  EXPECT_EQ(r.Status, 3);
  msg::With("fr", [&] { r = RunDocument(pkg, pkg + "/doc/x.oo"); });
  EXPECT_EQ(r.Err.text(), "document absent");
  spit(pkg + "/doc/x.oo", "monde");
  msg::With("en", [&] { r = RunDocument(pkg, pkg + "/doc/x.oo"); });
  ASSERT_FALSE(r.Err) << r.Err.text();
  EXPECT_EQ(r.Status, 7);
}

}  // namespace
}  // namespace kiv::driver
