// Tests of the loader and driver on files that are not regular (FIFOs, which a fixture cannot
// hold) and on one package reached through a symbolic link and through its own path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "driver/api.h"
#include "driver/load.h"
#include "driver/toolchain.h"
#include "msg/msg.h"
#include "tree.h"

namespace fs = std::filesystem;

namespace kiv::driver {
namespace {

// Runs fn with a deadline. A reader blocked on the FIFO is set free by opening its other end,
// so that a failing test ends instead of hanging.
std::string guarded(const std::string& fifo, std::function<std::string()> fn) {
  std::future<std::string> f = std::async(std::launch::async, std::move(fn));
  if (f.wait_for(std::chrono::seconds(60)) == std::future_status::ready) return f.get();
  ADD_FAILURE() << "blocked on " << fifo;
  int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd >= 0) close(fd);
  return f.get();
}

TEST(LoadSpecial, FifosAreRefusedWithTheirPath) {
  struct row {
    const char* what;
    const char* fifo;  // below the package
    bool build;        // only a build reads sidecars and the link file
  } rows[] = {
      {"source", "b.kv", false},
      {"imported source", "lib/x.kv", false},
      {"sidecar", "side.c", true},
      {"link file", "link", true},
  };
  for (const row& r : rows) {
    Tree t;
    bool imports = std::string(r.fifo).rfind("lib/", 0) == 0;
    t.write("pkg/main.kv",
            imports ? "import \"lib\" lib\nfunc main() {\n    lib.F()\n}\n" : "func main() {\n}\n");
    if (imports) t.write("pkg/lib/a.kv", "func F() {\n}\n");
    t.fifo("pkg/" + std::string(r.fifo));
    std::string pkg = t.path("pkg");
    std::string got = guarded(t.path("pkg/" + std::string(r.fifo)), [&] {
      std::string out;
      msg::With("fr", [&] { out = r.build ? Build(pkg, "").Err.text() : Check(pkg).text(); });
      return out;
    });
    EXPECT_NE(got.find(t.path("pkg/") + r.fifo + ": pas un fichier ordinaire"), std::string::npos)
        << r.what << ": " << got;
  }
}

TEST(LoadSpecial, LinkFileThatIsADirectoryIsNoLinkFile) {
  Tree t;
  fs::create_directories(t.path("pkg/link"));
  Error err;
  EXPECT_EQ(readLinkFile(t.path("pkg"), &err), std::vector<std::string>{});
  EXPECT_FALSE(err) << err.text();
}

// One directory, named through a link and through its own path, is one package with one
// prefix: its declarations carry a single C name.
TEST(LoadSpecial, PackageThroughALinkIsLoadedOnce) {
  Tree t;
  t.write("pkg/main.kv", "import \"lib\" l\nimport \"alias\" m\nfunc main() {\n    l.F()\n    m.F()\n}\n");
  t.write("pkg/lib/a.kv", "func F() {\n}\n");
  fs::create_directory_symlink("lib", t.path("pkg/alias"));
  Loaded l = load(t.path("pkg"));
  ASSERT_FALSE(l.Err) << l.Err.text();
  EXPECT_EQ(l.Prog.Files.size(), 2u);
  Imports imp = collectImports({l.Prog.Files[0]}, t.path("pkg"), *l.Prog.Pool);
  ASSERT_FALSE(imp.Err) << imp.Err.text();
  ASSERT_TRUE(imp.Ctx);
  EXPECT_EQ(imp.Ctx->Prefix.at("l"), imp.Ctx->Prefix.at("m"));
  EXPECT_EQ(imp.Files.size(), 1u);
}

}  // namespace
}  // namespace kiv::driver
