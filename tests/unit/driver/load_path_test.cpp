// Tests of the loader's text rules: path cleaning and joining, the package prefix, the
// sidecar extension, the build error value and the warning text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/errors.h"
#include "driver/load.h"
#include "kv/syntax/ast.h"

namespace kiv::driver {
namespace {

// These rows are text only, so none of the paths has to exist. A ".." cancels the name before it,
// vanishes at the root and stays at the front of a relative path: in "a/b/../../../c" two of the
// three cancel b and a, which leaves "../c".
TEST(LoadPath, CleanIsTextual) {
  struct Row {
    const char *in, *want;
  } rows[] = {
      {"", "."},
      {".", "."},
      {"a/b", "a/b"},
      {"a//b/", "a/b"},
      {"./a/./b/.", "a/b"},
      {"a/../b", "b"},
      {"a/..", "."},
      {"../a", "../a"},
      {"../../a/..", "../.."},
      {"/", "/"},
      {"//a", "/a"},
      {"/..", "/"},
      {"/../../a", "/a"},
      {"/a/b/../../..", "/"},
      {"/home/u/pkg/../lib", "/home/u/lib"},
      {"a/b/../../../c", "../c"},
      {"...", "..."},
      {"a/..b", "a/..b"},
  };
  for (const Row& r : rows) EXPECT_EQ(cleanPath(r.in), r.want) << r.in;
}

// A leading separator does not make the second part absolute, but its ".." steps do climb out of
// the first: five of them from the three names of /home/u/pkg stop at "/". Two empty parts give
// "", where cleanPath gives "." for empty input.
TEST(LoadPath, JoinKeepsTheSecondPartBelowTheFirst) {
  struct Row {
    const char *a, *b, *want;
  } rows[] = {
      {"/home/u/pkg", "lib", "/home/u/pkg/lib"},
      {"/home/u/pkg", "/lib", "/home/u/pkg/lib"},  // a leading separator stays below
      {"/home/u/pkg", "//lib//x/", "/home/u/pkg/lib/x"},
      {"/home/u/pkg", "../lib", "/home/u/lib"},
      {"/home/u/pkg", "./lib/../other", "/home/u/pkg/other"},
      {"/home/u/pkg", "../../../../..", "/"},
      {"/home/u/pkg", "", "/home/u/pkg"},
      {"/home/u/pkg", ".", "/home/u/pkg"},
      {"pkg", "a.kv", "pkg/a.kv"},
      {".", "a.kv", "a.kv"},
      {"./pkg/", "a.kv", "pkg/a.kv"},
      {"", "a.kv", "a.kv"},
      {"", "", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(joinPath(r.a, r.b), r.want) << r.a << " + " << r.b;
}

TEST(LoadPath, AbsoluteFormIsCleaned) {
  EXPECT_EQ(absPath("/a/./b/../c/").Path, "/a/c");
  Abs rel = absPath("x/../y");
  // The working directory varies between runs, so the checks hold for any: a leading slash, a form
  // that a second cleaning leaves alone, and the ending "/y" once x and its ".." cancel.
  ASSERT_FALSE(rel.Err) << rel.Err.text();
  ASSERT_FALSE(rel.Path.empty());
  EXPECT_EQ(rel.Path[0], '/');
  EXPECT_EQ(rel.Path, cleanPath(rel.Path));
  EXPECT_EQ(rel.Path.substr(rel.Path.size() - 2), "/y");
  EXPECT_EQ(absPath("").Path, absPath(".").Path);
}

// The digits after p are the 32-bit hash without padding: 4052220005 is 1*36^6 + 31*36^5 + 21*36^3
// + 4*36^2 + 34*36 + 29, hence 1v0l4yt, while the hash of "/" needs only six digits.
TEST(LoadPath, PackagePrefixIsFnv1aInBase36) {
  struct Row {
    const char *dir, *want;
  } rows[] = {
      {"/home/u/lib", "p1v0l4yt"},  // hash 4052220005
      {"/home/u/Lib", "p13oa951"},  // letter case counts
      {"/", "pbo0mse"},
      {"/tmp/x/lib", "pktnt2o"},
  };
  for (const Row& r : rows) EXPECT_EQ(pkgPrefix(r.dir), r.want) << r.dir;
}

// The last extension alone decides, in either letter case, and a separator of either kind in the
// name refuses it.
TEST(LoadPath, SidecarExtensionRule) {
  struct Row {
    const char* name;
    bool want;
  } rows[] = {
      {"shim.c", true}, {"VIEW.CPP", true}, {"a.cc", true},     {"a.Cxx", true},   {"a.h", false},
      {"a.kv", false},  {"c", false},       {"a.c.txt", false}, {"a.txt.c", true}, {"dir.c/x", false},
      {"d\\x", false},  {".c", true},       {"a.cp", false},    {"a.c++", false},
  };
  for (const Row& r : rows) EXPECT_EQ(sidecarExt(r.name), r.want) << r.name;
}

TEST(LoadError, TextsAndFirstPositionedMember) {
  kv::Error a{"a.kv", 2, 3, "one"};
  kv::Error b{"b.kv", 4, 5, "two"};
  kv::Error bare{"", 0, 0, "bare"};

  EXPECT_FALSE(Error());
  EXPECT_FALSE(Error(kv::Errors{}));
  // Joining nothing but empty errors stays false, so results can be joined without testing each
  // one first.
  EXPECT_FALSE(Error::join({Error(), Error()}));

  Error joined(kv::Errors{a, b});
  EXPECT_EQ(joined.text(), "a.kv:2:3: one\nb.kv:4:5: two");
  EXPECT_EQ(firstErrLine(joined), "one");

  Error nested = Error::join({Error::plain("sys: gone"), Error::join({Error(), joined}), Error(bare)});
  EXPECT_EQ(nested.text(), "sys: gone\na.kv:2:3: one\nb.kv:4:5: two\nbare");
  EXPECT_EQ(firstErrLine(nested), "one");  // depth first, plain texts passed over

  EXPECT_EQ(firstErrLine(Error::plain("x: no such file")), "x: no such file");
  EXPECT_EQ(Error(kv::Error{"p", 0, 0, "m"}).text(), "p: m");
  EXPECT_EQ(Error::join({Error(), Error(a)}).text(), "a.kv:2:3: one");
}

TEST(LoadWarns, OnePerLineInFileOrderTrimmed) {
  kv::File f1, f2, f3;
  f1.Warns = {kv::Error{"a.kv", 3, 1, "w1"}, kv::Error{"a.kv", 1, 1, "w2"}};
  f3.Warns = {kv::Error{"c.kv", 2, 2, "w3 "}};
  EXPECT_EQ(formatWarns({&f1, &f2, &f3}), "a.kv:3:1: w1\na.kv:1:1: w2\nc.kv:2:2: w3");
  EXPECT_EQ(formatWarns({&f2}), "");
  EXPECT_EQ(formatWarns({}), "");

  ::testing::internal::CaptureStderr();
  // A file without warnings prints nothing, not even a newline.
  printWarns({&f2});
  printWarns({&f3});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "c.kv:2:2: w3\n");
}

}  // namespace
}  // namespace kiv::driver
