// Tests of the command line's dispatch through the real binary: every wrong shape prints
// the usage text on standard error, nothing on standard output, and exits with status 2.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Starts the real kiv program once per row and compares its exit status and both output streams
// with exact texts. Each run gets a fresh temporary directory and an environment holding nothing
// but LANG, so neither the developer's files nor locale settings can change the result. Wrong
// shapes are tried in both languages and must give status 2; well-formed commands that fail on
// their input must give status 1 and their own message. If the binary cannot be found, the tests
// are skipped rather than failed.
const char* const kUsageEn =
    "usage: kiv build [directory]\n"
    "       kiv check [directory]\n"
    "       kiv run [directory] [--] [arguments]\n"
    "       kiv run monde.oo\n"
    "       kiv play [ip:port]\n"
    "       kiv defi [ip:port]\n";
const char* const kUsageFr =
    "usage: kiv build [répertoire]\n"
    "       kiv check [répertoire]\n"
    "       kiv run [répertoire] [--] [arguments]\n"
    "       kiv run monde.oo\n"
    "       kiv play [ip:port]\n"
    "       kiv defi [ip:port]\n";

// The kiv binary of this build: the unit tests live in <build>/tests, kiv in <build>.
std::string kivBinary() {
  std::error_code ec;
  // The error_code form does not throw: where the link cannot be read the function returns an
  // empty path, which the tests take as a reason to skip.
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
  // The first parent_path drops the program's name and the second drops "tests": /b/tests/unit
  // leads to /b/kiv.
  fs::path kiv = self.parent_path().parent_path() / "kiv";
  return fs::exists(kiv, ec) ? kiv.string() : "";
}

struct Outcome {
  // Stays -1 when kiv could not be started or was ended by a signal, so it cannot be mistaken for
  // an exit status.
  int status = -1;
  std::string out, err;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs kiv with args in an empty directory under LANG=lang, capturing both streams.
Outcome runKiv(const std::string& kiv, const std::vector<std::string>& args, const std::string& lang) {
  Outcome o;
  std::string tmpl = (fs::temp_directory_path() / "kiv-cli-XXXXXX").string();
  // mkdtemp writes the real name over the X's in place, so tmpl must be read only after this call.
  if (!mkdtemp(tmpl.data())) return o;
  // The captures lie in the directory kiv runs in, but their names do not end in .kv, so it still
  // holds no source file.
  std::string dir = tmpl, outPath = dir + "/.out", errPath = dir + "/.err";
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Any failed preparation ends the child with 127, a status that no row expects.
    if (in < 0 || out < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // execve takes pointers to non-const characters but does not write through them. The first
    // entry is the program's own path, and the list must end with a null pointer.
    std::vector<char*> argv{const_cast<char*>(kiv.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::string langVar = "LANG=" + lang;
    // This replaces the whole environment, so an inherited LC_ALL cannot override the language
    // under test.
    char* envp[] = {langVar.data(), nullptr};
    execve(kiv.c_str(), argv.data(), envp);
    _exit(127);
  }
  int st = 0;
  // The child is waited for before the files are read, so both captures are complete.
  if (pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st)) o.status = WEXITSTATUS(st);
  o.out = slurp(outPath);
  o.err = slurp(errPath);
  // With an error_code, a failed removal does not throw and the outcome is still returned.
  std::error_code ec;
  fs::remove_all(dir, ec);
  return o;
}

TEST(CliUsage, WrongShapesPrintUsageWithStatus2) {
  std::string kiv = kivBinary();
  if (kiv.empty()) GTEST_SKIP() << "kiv binary not found beside the tests";
  const std::vector<std::vector<std::string>> rows = {
      {},
      {"help"},
      {"Build"},   // case matters
      {"builds"},  // no prefixes
      {"buil"},    // no abbreviations
      {"CHECK"},
      {""},
      {"-h"},
      {"--help"},
      {"build", "a", "b"},
      {"check", "a", "b"},
      {"play", "a", "b"},
      {"defi", "127.0.0.1:1", "127.0.0.1:2"},
      {"check", "a", "b", "c"},
  };
  // Each shape runs in both languages, which also checks that the usage text follows LANG.
  for (const auto& args : rows) {
    for (const char* lang : {"C", "fr_FR.UTF-8"}) {
      Outcome o = runKiv(kiv, args, lang);
      std::string what = ::testing::PrintToString(args) + " " + lang;
      EXPECT_EQ(o.status, 2) << what;
      EXPECT_EQ(o.err, std::string(lang[0] == 'C' ? kUsageEn : kUsageFr)) << what;
      EXPECT_EQ(o.out, "") << what;
    }
  }
}

// The shapes that are not usage errors never print the usage text; their failures exit 1.
TEST(CliUsage, RightShapesAreNotUsageErrors) {
  std::string kiv = kivBinary();
  if (kiv.empty()) GTEST_SKIP() << "kiv binary not found beside the tests";
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string err;  // English
  } rows[] = {
      {{"check"}, 1, ".: no .kv\n"},
      {{"check", "nope"}, 1, "nope: No such file or directory\n"},
      {{"build", "nope"}, 1, "nope: No such file or directory\n"},
      {{"run", "nope", "a", "b"}, 1, "nope: No such file or directory\n"},
      {{"run"}, 1, ".: no .kv\n"},
      {{"run", "--", "a"}, 1, ".: no .kv\n"},
      {{"run", "x.oo", "y"}, 1, "x.oo: no argument\n"},
      {{"run", "ab"}, 1, "ab: No such file or directory\n"},  // a directory, not a document
  };
  for (const Row& r : rows) {
    // The directory is empty, so a command without a directory reports that "." has no .kv, and a
    // named one does not exist.
    Outcome o = runKiv(kiv, r.args, "C");
    std::string what = ::testing::PrintToString(r.args);
    EXPECT_EQ(o.status, r.status) << what;
    EXPECT_EQ(o.err, r.err) << what;
    EXPECT_EQ(o.out, "") << what;
  }
}

}  // namespace
