// Tests of the argument rules of `run`: the document form and the split of runArgs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/api.h"
#include "msg/msg.h"

namespace kiv::driver {
namespace {

using Args = std::vector<std::string>;

// Runs tables of argument lists through documentPath and runArgs and compares the results. A
// single argument of at least three bytes ending in ".oo" is a document; otherwise the first
// argument is the directory, "." by default, and the rest go to the program. One "--" is dropped
// when it comes first or right after the directory, and later ones are passed on. A document
// followed by anything else is refused with a translated error.
TEST(CliRunArgs, DocumentFormIsOneArgumentEndingInOo) {
  struct Row {
    Args args;
    bool doc;
  } rows[] = {
      {{"monde.oo"}, true},
      {{".oo"}, true},  // three bytes is enough
      {{"dir/x.oo"}, true},
      {{"oo"}, false},  // too short
      {{"ab"}, false},
      {{"monde.OO"}, false},  // case matters
      {{"monde.oo", "x"}, false},
      {{}, false},
      {{"--", "a.oo"}, false},
  };
  for (const Row& r : rows) {
    std::optional<std::string> d = documentPath(r.args);
    EXPECT_EQ(d.has_value(), r.doc) << ::testing::PrintToString(r.args);
    // An empty argument list has no first element, so it is read only when a path came back.
    if (d) {
      EXPECT_EQ(*d, r.args[0]);
    }
  }
}

TEST(CliRunArgs, SplitsDirectoryAndProgramArguments) {
  struct Row {
    Args in;
    std::string dir;
    Args args;
  } rows[] = {
      {{}, ".", {}},
      {{"--"}, ".", {}},
      {{"--", "a", "b"}, ".", {"a", "b"}},
      {{"--", "--", "x"}, ".", {"--", "x"}},
      {{"dir"}, "dir", {}},
      {{"dir", "a", "b"}, "dir", {"a", "b"}},
      {{"dir", "--", "a", "b"}, "dir", {"a", "b"}},
      {{"dir", "--", "--", "x"}, "dir", {"--", "x"}},
      {{"dir", "a", "--", "b"}, "dir", {"a", "--", "b"}},
      {{"dir", "--"}, "dir", {}},
      {{"ab"}, "ab", {}},
      {{"oo", "x"}, "oo", {"x"}},  // too short to be a document
      {{"-x", "y"}, "-x", {"y"}},  // no options: a directory like any other
  };
  for (const Row& r : rows) {
    RunArgs got = runArgs(r.in);
    EXPECT_FALSE(got.Err) << got.Err.text();
    EXPECT_EQ(got.Dir, r.dir) << ::testing::PrintToString(r.in);
    EXPECT_EQ(got.Args, r.args) << ::testing::PrintToString(r.in);
  }
}

TEST(CliRunArgs, DocumentWithArgumentsIsRefused) {
  struct Row {
    Args in;
    const char* lang;
    const char* want;
  } rows[] = {
      {{"monde.oo", "x"}, "en", "monde.oo: no argument"},
      {{"monde.oo", "x"}, "fr", "monde.oo: pas d'argument"},
      {{".oo", "--", "x"}, "en", ".oo: no argument"},
  };
  for (const Row& r : rows) {
    // The error's text is read inside the callback, while the row's language is in force.
    msg::With(r.lang, [&] {
      RunArgs got = runArgs(r.in);
      // A failed ASSERT leaves only this lambda, so the remaining rows still run.
      ASSERT_TRUE(got.Err);
      EXPECT_EQ(got.Err.text(), r.want);
      // A refusal gives the error alone, with no directory or arguments filled in.
      EXPECT_TRUE(got.Dir.empty());
      EXPECT_TRUE(got.Args.empty());
    });
  }
}

}  // namespace
}  // namespace kiv::driver
