// Tests of the loader on package trees in a temporary directory: import resolution, the
// once-only load, prefixes, exported functions, and the failures whose texts hold absolute
// paths (which fixture cases cannot pin down).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "driver/api.h"
#include "driver/load.h"
#include "kv/syntax/parse.h"
#include "msg/msg.h"
#include "tree.h"

namespace fs = std::filesystem;

namespace kiv::driver {
namespace {

// Builds small package trees on disk, loads them and checks what comes back: the files and their
// order, the C and C++ sidecars, the package prefixes, the functions an import offers, and the
// error texts. Most tests go through load(); two parse a root file themselves and call
// collectImports directly, to see the import context that load() does not show them. The tree's
// root is masked as $T, so texts with absolute paths can be compared exactly. This smallest main
// is appended after the imports, which keeps those on the first lines that the errors point to.
const char* const kMain = "func main() int {\n  return 0\n}\n";

// The error of loading dir in the language lang, with the tree's root masked.
std::string loadErr(const Tree& t, const std::string& dir, const char* lang) {
  std::string out;
  // Loading and taking the text both happen inside the callback, while the language is in force;
  // the result is carried out through out.
  msg::With(lang, [&] { out = t.masked(load(dir).Err.text()); });
  return out;
}

// The files of a program, as paths relative to the tree.
std::vector<std::string> filePaths(const Tree& t, const Program& p) {
  std::vector<std::string> out;
  for (const kv::File* f : p.Files) out.push_back(t.masked(f->Path));
  return out;
}

TEST(LoadImport, EachDirectoryLoadsOnceDependenciesFirst) {
  Tree t;
  // pkg -> b -> {c, d}; c -> e and d -> e under another name; pkg also reaches e through b only.
  t.write("pkg/main.kv", std::string("import \"b\" b\n") + kMain);
  // Both odd spellings are resolved from the importing directory: "/../d/" in pkg/b leads to pkg/d
  // despite its leading slash, just as "./../e" in pkg/d leads to the same pkg/e that c imports.
  t.write("pkg/b/b.kv", "import \"../c\" c\nimport \"/../d/\" d\nfunc B() int {\n  return 1\n}\n");
  t.write("pkg/c/c.kv", "import \"../e\" e\nfunc C() int {\n  return 1\n}\n");
  t.write("pkg/d/d.kv", "import \"./../e\" ee\nfunc D() int {\n  return 1\n}\n");
  t.write("pkg/e/e.kv", "func E() int {\n  return 1\n}\n");
  // The sidecars are spread over the root, e and c, so that their order across packages can be
  // checked too.
  t.write("pkg/e/z.c", "int z;\n");
  t.write("pkg/c/y.cpp", "int y;\n");
  t.write("pkg/x.c", "int x;\n");

  Loaded l = load(t.path("pkg"));
  ASSERT_FALSE(l.Err) << l.Err.text();
  // The root's files come first, then each package after those it imports. From b the loader goes
  // to c and from there to e, so e comes before c; d finds e already loaded and follows, and b is
  // last.
  EXPECT_EQ(filePaths(t, l.Prog),
            (std::vector<std::string>{"$T/pkg/main.kv", "$T/pkg/e/e.kv", "$T/pkg/c/c.kv", "$T/pkg/d/d.kv",
                                      "$T/pkg/b/b.kv"}));
  std::vector<std::string> side;
  for (const std::string& s : l.Prog.Sidecars) side.push_back(t.masked(s));
  // Sidecars keep the same order of packages: the root, then e, then c.
  EXPECT_EQ(side, (std::vector<std::string>{"$T/pkg/x.c", "$T/pkg/e/z.c", "$T/pkg/c/y.cpp"}));

  // Each package's declarations carry the prefix of its own absolute directory.
  std::map<std::string, std::string> want = {
      {"main", ""},
      {"B", pkgPrefix(t.path("pkg/b"))},
      {"C", pkgPrefix(t.path("pkg/c"))},
      {"D", pkgPrefix(t.path("pkg/d"))},
      {"E", pkgPrefix(t.path("pkg/e"))},
  };
  // The main function of the root package must have an empty prefix. A name absent from the map
  // would also be compared with an empty string.
  for (const kv::File* f : l.Prog.Files)
    for (const kv::Fn* fn : f->Decls) EXPECT_EQ(fn->Pkg, want[fn->Name]) << fn->Name;
}

TEST(LoadImport, ContextHoldsExportedFunctionsAndPrefixes) {
  Tree t;
  // The declarations mix capital, lower-case and underscore names, a method and extern functions,
  // so that each rule for what is exported has a case.
  t.write("pkg/lib/lib.kv",
          "struct Point {\n  x int\n}\n"
          "interface Shape {\n  Area() int\n}\n"
          "func Add(a int, b int) int {\n  return a + b\n}\n"
          "func helper() int {\n  return 1\n}\n"
          "func _Hidden() int {\n  return 1\n}\n"
          "func (me Point) Area() int {\n  return 1\n}\n"
          "extern func Ext(n int) int\n"
          "extern func ext(n int) int\n");
  kv::Pool pool;
  kv::ParseResult root =
      kv::Parse(t.path("pkg/main.kv"), std::string("import \"lib\" l\nimport \"lib\" m\n") + kMain, pool);
  ASSERT_TRUE(root.ok()) << root.Err->text();

  // Only the parsed root file is handed over; the directory given is the one its import paths
  // start from.
  Imports imp = collectImports({root.File}, t.path("pkg"), pool);
  ASSERT_FALSE(imp.Err) << imp.Err.text();
  ASSERT_TRUE(imp.Ctx);
  // Two names for one directory both appear in the context and share one prefix, since the prefix
  // depends on the directory and not on the name.
  EXPECT_EQ(imp.Ctx->Names, (std::map<std::string, bool>{{"l", true}, {"m", true}}));
  std::string prefix = pkgPrefix(t.path("pkg/lib"));
  EXPECT_EQ(imp.Ctx->Prefix, (std::map<std::string, std::string>{{"l", prefix}, {"m", prefix}}));
  for (const char* name : {"l", "m"}) {
    std::vector<std::string> got;
    for (const auto& [fname, fn] : imp.Ctx->Funcs[name]) {
      got.push_back(fname);
      EXPECT_EQ(fn->Name, fname);
    }
    // Only plain and extern functions beginning with a capital are offered. The method Area is
    // left out despite its capital, as are helper, _Hidden and ext.
    EXPECT_EQ(got, (std::vector<std::string>{"Add", "Ext"})) << name;
  }
  ASSERT_EQ(imp.Files.size(), 1u);  // one package under two names is loaded once
  const kv::File* lib = imp.Files[0];
  EXPECT_EQ(lib->Structs[0]->Pkg, prefix);
  EXPECT_EQ(lib->Ifaces[0]->Pkg, prefix);
  // Extern functions get no prefix, whether exported or not, while the other functions carry that
  // of their package.
  for (const kv::Fn* fn : lib->Decls) EXPECT_EQ(fn->Pkg, fn->Extern ? "" : prefix) << fn->Name;
}

// A program without imports is no error: the context is simply absent, so callers must test it
// before use.
TEST(LoadImport, NoImportsGiveNoContext) {
  Tree t;
  kv::Pool pool;
  kv::ParseResult root = kv::Parse("main.kv", kMain, pool);
  ASSERT_TRUE(root.ok());
  Imports imp = collectImports({root.File}, t.root(), pool);
  EXPECT_FALSE(imp.Err);
  EXPECT_FALSE(imp.Ctx);
  EXPECT_TRUE(imp.Files.empty());
}

TEST(LoadImport, HiddenFilesOfAnImportAreRead) {
  Tree t;
  t.write("pkg/main.kv", std::string("import \"lib\" lib\n") + kMain);
  // The only file of the package has a name beginning with a dot; were it skipped, it would be
  // missing from the paths below.
  t.write("pkg/lib/.hidden.kv", "func F() int {\n  return 1\n}\n");
  Loaded l = load(t.path("pkg"));
  ASSERT_FALSE(l.Err) << l.Err.text();
  EXPECT_EQ(filePaths(t, l.Prog), (std::vector<std::string>{"$T/pkg/main.kv", "$T/pkg/lib/.hidden.kv"}));
}

// Failures positioned in imported files, or that quote them: their texts hold absolute paths.
TEST(LoadImport, FailuresInsideImportedPackages) {
  struct Row {
    const char* name;
    std::map<std::string, std::string> files;
    // A link to a target that does not exist is still listed in its directory but cannot be
    // opened, which gives a read failure that does not depend on the user's rights.
    std::vector<std::pair<std::string, std::string>> links;  // target, link
    std::string en, fr;
  } rows[] = {
      {"parse error of an imported file",
       {{"pkg/main.kv", std::string("import \"lib\" lib\n") + kMain}, {"pkg/lib/lib.kv", "func F( {\n"}},
       {},
       "$T/pkg/main.kv:1:1: import lib: $T/pkg/lib/lib.kv:1:9: expected a name, found {",
       "$T/pkg/main.kv:1:1: import lib : $T/pkg/lib/lib.kv:1:9: attendu un nom, trouvé {"},
      {"unreadable imported file",
       {{"pkg/main.kv", std::string("import \"lib\" lib\n") + kMain}, {"pkg/lib/a.kv", "func F() {\n}\n"}},
       {{"nowhere", "pkg/lib/b.kv"}},
       "$T/pkg/main.kv:1:1: import lib: $T/pkg/lib/b.kv: No such file or directory",
       "$T/pkg/main.kv:1:1: import lib : $T/pkg/lib/b.kv: No such file or directory"},
      {"cycle through imported packages",
       {{"pkg/main.kv", std::string("import \"b\" b\n") + kMain},
        {"pkg/b/b.kv", "import \"../c\" c\nfunc B() {\n}\n"},
        {"pkg/c/c.kv", "func C() {\n}\n\nimport \"../b\" back\n"}},
       {},
       "$T/pkg/c/c.kv:4:1: back: import cycle",
       "$T/pkg/c/c.kv:4:1: back : cycle d'imports"},
      {"import back to the root package, which has a main",
       {{"pkg/main.kv", std::string("import \"lib\" lib\n") + kMain},
        {"pkg/lib/lib.kv", "import \"..\" up\nfunc F() {\n}\n"}},
       {},
       "$T/pkg/lib/lib.kv:1:1: import up: the package has a main",
       "$T/pkg/lib/lib.kv:1:1: import up : le paquet a un main"},
      {"import back to the root package, which has no main",
       {{"pkg/a.kv", "import \"lib\" lib\nfunc A() {\n}\n"},
        {"pkg/lib/lib.kv", "import \"..\" up\nfunc F() {\n}\n"}},
       {},
       "$T/pkg/a.kv:1:1: lib: import cycle",
       "$T/pkg/a.kv:1:1: lib : cycle d'imports"},
      {"missing directory of a nested import",
       {{"pkg/main.kv", std::string("import \"lib\" lib\n") + kMain},
        {"pkg/lib/lib.kv", "import \"gone\" g\nfunc F() {\n}\n"}},
       {},
       "$T/pkg/lib/lib.kv:1:1: import g: gone not found",
       "$T/pkg/lib/lib.kv:1:1: import g : gone introuvable"},
      {"import path too long to name a directory",
       {{"pkg/main.kv", "import \"" + std::string(5000, 'd') + "\" lib\n" + kMain}},
       {},
       "$T/pkg/main.kv:1:1: import lib: " + std::string(5000, 'd') + " not found",
       "$T/pkg/main.kv:1:1: import lib : " + std::string(5000, 'd') + " introuvable"},
      {"two imports of one name in an imported package",
       {{"pkg/main.kv", std::string("import \"lib\" lib\n") + kMain},
        {"pkg/lib/a.kv", "import \"../x\" x\nfunc F() {\n}\n"},
        {"pkg/lib/b.kv", "import \"../y\" x\n"},
        {"pkg/x/x.kv", "func X() {\n}\n"},
        {"pkg/y/y.kv", "func Y() {\n}\n"}},
       {},
       "$T/pkg/lib/b.kv:1:1: x: two imports of the same name",
       "$T/pkg/lib/b.kv:1:1: x : deux imports du même nom"},
  };
  for (const Row& r : rows) {
    // A fresh tree for each row keeps the files of one case out of the next.
    Tree t;
    for (const auto& [rel, text] : r.files) t.write(rel, text);
    for (const auto& [target, link] : r.links) t.symlink(target, link);
    // The tree is loaded once for each language, because the text is produced while that language
    // is in force.
    EXPECT_EQ(loadErr(t, t.path("pkg"), "en"), r.en) << r.name;
    EXPECT_EQ(loadErr(t, t.path("pkg"), "fr"), r.fr) << r.name;
  }
}

// The broken a.kv comes before the unreadable b.kv by name, yet the expected text holds the read
// failure alone, without the parse error of a.kv or c.kv.
TEST(LoadImport, RootReadFailureDropsEarlierParseErrors) {
  Tree t;
  t.write("pkg/a.kv", "func (\n");
  t.symlink("nowhere", "pkg/b.kv");
  t.write("pkg/c.kv", "func (\n");
  EXPECT_EQ(loadErr(t, t.path("pkg"), "en"), "$T/pkg/b.kv: No such file or directory");
}

TEST(LoadImport, ImportedWarningsAreNotPrinted) {
  Tree t;
  // The second return can never be reached, which earns the function one warning.
  const char* dead = "func F() int {\n  return 1\n  return 2\n}\n";
  t.write("pkg/main.kv", std::string("import \"lib\" lib\n") + kMain);
  t.write("pkg/lib/lib.kv", dead);
  ::testing::internal::CaptureStderr();
  Loaded l = load(t.path("pkg"));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(l.Err) << l.Err.text();
  EXPECT_EQ(err, "");
  // Must hold before the second file is looked at; the root's file is first, so the imported one
  // is at index 1.
  ASSERT_EQ(l.Prog.Files.size(), 2u);
  EXPECT_EQ(l.Prog.Files[1]->Warns.size(), 1u);  // made, but kept to itself
}

// The root file itself is valid and only the imported directory is missing, yet neither that file
// nor any sidecar may be returned with the error.
TEST(LoadImport, FailedLoadReturnsNothingElse) {
  Tree t;
  t.write("pkg/main.kv", std::string("import \"lib\" lib\n") + kMain);
  Loaded l = load(t.path("pkg"));
  EXPECT_TRUE(l.Err);
  EXPECT_TRUE(l.Prog.Files.empty());
  EXPECT_TRUE(l.Prog.Sidecars.empty());
}

}  // namespace
}  // namespace kiv::driver
