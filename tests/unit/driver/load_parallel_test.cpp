// Tests of the loader on packages large enough that their files are parsed side by side: errors
// come in file order as one after another would give them, and a word is one text across files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/api.h"
#include "driver/load.h"
#include "kv/syntax/ast.h"
#include "msg/msg.h"
#include "tree.h"

namespace fs = std::filesystem;

namespace kiv::driver {
namespace {

// About 130 KiB of valid functions named after tag, each three lines: a package of five such
// files or more is parsed on more than one thread, each thread's share of the tree at least a
// huge page.
constexpr int bulkFns = 3500;
std::string bulk(const std::string& tag) {
  std::string s;
  for (int i = 0; i < bulkFns; i++)
    s += "func " + tag + std::to_string(i) + "(x int) int {\n    return x\n}\n";
  return s;
}

// The package of dir is large enough to be parsed on more than one thread.
void parsedSideBySide(const std::string& dir) {
  uintmax_t bytes = 0;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) bytes += e.file_size();
  ASSERT_GE(kv::Pool::hugeShares(bytes), 2u) << dir << ": " << bytes << " bytes";
}

std::string checked(const std::string& dir) {
  std::string out;
  msg::With("en", [&] { out = Check(dir).text(); });
  return out;
}

TEST(LoadParallel, ErrorsComeInFileOrder) {
  struct Row {
    const char* what;
    std::vector<std::string> broken;  // files that end in a syntax error
    const char* device;               // a file that is a device, or null
    std::vector<std::string> want;    // the error lines, by file
  } rows[] = {
      {"parse errors", {"b", "d", "e"}, nullptr, {"b", "d", "e"}},
      {"a file that cannot be read", {"a", "d"}, "c", {"c"}},
      {"the first file cannot be read", {"b"}, "a", {"a"}},
  };
  for (const Row& r : rows) {
    Tree t;
    for (std::string name : {"a", "b", "c", "d", "e", "f"}) {
      bool bad = std::find(r.broken.begin(), r.broken.end(), name) != r.broken.end();
      t.write("pkg/" + name + ".kv",
              bulk(name) + (bad ? "func )\n" : "") + (name == "f" ? "func main() {\n}\n" : ""));
    }
    if (r.device) {
      fs::remove(t.path("pkg/" + std::string(r.device) + ".kv"));
      fs::create_symlink("/dev/zero", t.path("pkg/" + std::string(r.device) + ".kv"));
    }
    std::string want;
    for (const std::string& f : r.want) {
      if (!want.empty()) want += "\n";
      want += t.path("pkg/" + f + ".kv") +
              (r.device && f == r.device
                   ? ": not a regular file"
                   : ":" + std::to_string(3 * bulkFns + 1) + ":6: expected a name, found )");
    }
    parsedSideBySide(t.path("pkg"));
    EXPECT_EQ(checked(t.path("pkg")), want) << r.what;
  }
}

TEST(LoadParallel, AWordIsOneTextAcrossFiles) {
  Tree t;
  for (std::string name : {"a", "b", "c", "d", "e", "f"})
    t.write("pkg/" + name + ".kv", bulk(name) + (name == "a" ? "func main() {\n}\n" : ""));
  parsedSideBySide(t.path("pkg"));
  Loaded l = load(t.path("pkg"));
  ASSERT_FALSE(l.Err) << l.Err.text();
  ASSERT_EQ(l.Prog.Files.size(), 6u);
  const std::string* first = &l.Prog.Files[0]->Decls[0]->Params[0].Name.str();
  for (const kv::File* f : l.Prog.Files) {
    EXPECT_EQ(f->Pool, l.Prog.Pool.get());
    EXPECT_EQ(&f->Decls[1]->Params[0].Name.str(), first) << f->Path;
  }
  discard(l.Prog);
}

}  // namespace
}  // namespace kiv::driver
