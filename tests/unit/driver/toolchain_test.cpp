// The toolchain driver and the process runner: compiler commands, sidecars, link file, errors.
#include "driver/toolchain.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "../emitc/emit_support.h"
#include "driver/proc.h"
#include "msg/msg.h"

namespace kiv::driver {
namespace {

namespace fs = std::filesystem;
using emitc::testing::annotate;
using emitc::testing::Prog;

// The output stream is a temporary, so the file is flushed and closed before this returns. That
// matters for the shell scripts written here, which are made executable and run straight
// afterwards. An existing file is truncated, and binary mode keeps the bytes exactly as given.
void spit(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, so an absent log shows up as a failed
// comparison in the test and not as an exception.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A scratch directory, with TMPDIR pointed into it so that leftovers of compile show.
struct scratch {
  std::string dir, tmp;
  std::string oldTmp, oldCC;
  // The flags tell a variable that was unset from one set to an empty text, so the destructor can
  // put back either state.
  bool hadTmp = false, hadCC = false;
  scratch() {
    char t[] = "/tmp/kiv-tc-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's, which is why the template is a writable array
    // and not a pointer to a literal.
    dir = mkdtemp(t);
    tmp = dir + "/tmp";
    fs::create_directories(tmp);
    // The old value is copied into a string before setenv replaces it, since the pointer from
    // getenv need not survive that call.
    if (const char* v = std::getenv("TMPDIR")) hadTmp = true, oldTmp = v;
    if (const char* v = std::getenv("CC")) hadCC = true, oldCC = v;
    setenv("TMPDIR", tmp.c_str(), 1);
  }
  ~scratch() {
    hadTmp ? setenv("TMPDIR", oldTmp.c_str(), 1) : unsetenv("TMPDIR");
    hadCC ? setenv("CC", oldCC.c_str(), 1) : unsetenv("CC");
    fs::remove_all(dir);
  }
  // A CC that logs each argument list, one line per run, then runs the real cc.
  std::string logCC() {
    // The script appends, so the log holds one line for each compiler run and a test can tell how
    // many there were. With exec, the real compiler's status becomes the script's own. CC keeps
    // pointing here until a test changes it or the destructor restores it.
    std::string p = dir + "/logcc";
    spit(p, "#!/bin/sh\necho \"$*\" >> " + dir + "/cc.log\nexec cc \"$@\"\n");
    chmod(p.c_str(), 0755);
    setenv("CC", p.c_str(), 1);
    return dir + "/cc.log";
  }
  // Looks at the TMPDIR directory alone: packages, scripts and logs lie beside it in dir and do
  // not count as leftovers.
  bool tmpEmpty() const { return fs::is_empty(tmp); }
};

// The same text goes to disk and to annotate under one path, so the annotated files handed to link
// agree with the package directory it is given.
Prog program(const std::string& dir, const std::string& src) {
  spit(dir + "/main.kv", src);
  return annotate({{dir + "/main.kv", src}});
}

TEST(Toolchain, OneStepExecutableAndObject) {
  scratch s;
  std::string log = s.logCC();
  std::string pkg = s.dir + "/hello";
  Prog p = program(pkg, "func main() int {\n    return 5\n}\n");
  Built b;
  msg::With("en", [&] { b = link(pkg, "", p.files, {}); });
  ASSERT_FALSE(b.Err) << b.Err.text();
  // The output is named after the package directory: hello gives hello/hello.kx.
  EXPECT_EQ(b.Path, pkg + "/hello.kx");
  // Comparing the whole log also proves that there was a single run, which compiled and linked at
  // once. The source is a bare unit.c because the compiler is started inside the compile's
  // directory.
  EXPECT_EQ(slurp(log), "-std=c11 -fwrapv -fno-strict-aliasing -O2 -o " + pkg + "/hello.kx unit.c\n");
  EXPECT_EQ(runBin(b.Path, pkg, {}).Status, 5);
  EXPECT_TRUE(s.tmpEmpty());

  // The logging script only appends, so without this removal the next comparison would still see
  // the first build's line.
  fs::remove(log);
  std::string lib = s.dir + "/geo";
  Prog q = program(
      lib,
      "func Area(n int) int {\n    return helper(n) * 2\n}\nfunc helper(n int) int {\n    return n\n}\n");
  msg::With("en", [&] { b = link(lib, "", q.files, {}); });
  ASSERT_FALSE(b.Err) << b.Err.text();
  // Without a main the command has -c and no link step, and the .kx is an object file.
  EXPECT_EQ(slurp(log), "-std=c11 -fwrapv -fno-strict-aliasing -O2 -c -o " + lib + "/geo.kx unit.c\n");
  // Only the exported function is visible from outside the object.
  procSpec nm;
  nm.argv = {lookPath("nm"), "-g", "--defined-only", b.Path};
  nm.out = procSpec::Capture;
  procResult r = runProc(nm);
  ASSERT_TRUE(r.started);
  // In nm's output T marks a global symbol in the text section. The newline in the pattern makes
  // sure the name ends after Area.
  EXPECT_NE(r.out.find(" T Area\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("helper"), std::string::npos) << r.out;
  EXPECT_TRUE(s.tmpEmpty());
}

// Both sidecars are called shim.c but come from different directories, so their objects need
// distinct names in the one compile directory. The link file adds an include path and a ready
// object, both written relative to the package.
TEST(Toolchain, SidecarsOfTwoPackagesAndRelativeLinkLines) {
  scratch s;
  std::string log = s.logCC();
  std::string pkg = s.dir + "/app";
  std::string src =
      "extern func one() int\nextern func two() int\nextern func three() int\n"
      "func main() int {\n    return one() * 100 + two() * 10 + three()\n}\n";
  Prog p = program(pkg, src);
  spit(pkg + "/shim.c", "#include \"vals.h\"\n#include <stdint.h>\nintptr_t one(void) { return ONE; }\n");
  spit(pkg + "/inc/vals.h", "#define ONE 1\n");
  spit(s.dir + "/dep/shim.c", "#include <stdint.h>\nintptr_t two(void) { return 2; }\n");
  spit(pkg + "/obj/three.c", "#include <stdint.h>\nintptr_t three(void) { return 3; }\n");
  // Built with cc directly and not through CC, so this run leaves no line in the log.
  ASSERT_EQ(std::system(("cc -c -o " + pkg + "/obj/three.o " + pkg + "/obj/three.c").c_str()), 0);
  spit(pkg + "/link", "  -Iinc  \n\nobj/three.o\n");
  Built b;
  msg::With("en", [&] { b = link(pkg, "", p.files, {pkg + "/shim.c", s.dir + "/dep/shim.c"}); });
  ASSERT_FALSE(b.Err) << b.Err.text();
  // 1 * 100 + 2 * 10 + 3 = 123: each function supplies its own digit, and the sum stays below 256,
  // the limit of an exit status.
  EXPECT_EQ(runBin(b.Path, pkg, {}).Status, 123);
  std::string l = slurp(log);
  EXPECT_NE(l.find("-c -o side_shim_c.o " + pkg + "/shim.c"), std::string::npos) << l;
  // The second object with the same base name gets the suffix _2; without it the first object
  // would be overwritten.
  EXPECT_NE(l.find("-c -o side_shim_c_2.o " + s.dir + "/dep/shim.c"), std::string::npos) << l;
  // The relative -Iinc has become absolute, because the compiler does not run in the package
  // directory. It must reach the sidecar's compile too, since shim.c includes vals.h from there.
  EXPECT_NE(l.find("-I" + pkg + "/inc -std=c11 -c"), std::string::npos) << l;
  // With sidecars the unit is compiled to unit.o first, then linked with the sidecar objects in
  // the order given, followed by the lines of the link file in theirs.
  EXPECT_NE(l.find("-o " + pkg + "/app.kx unit.o side_shim_c.o side_shim_c_2.o -I" + pkg + "/inc " + pkg +
                   "/obj/three.o\n"),
            std::string::npos)
      << l;
  EXPECT_TRUE(s.tmpEmpty());
}

TEST(Toolchain, Failures) {
  scratch s;
  std::string pkg = s.dir + "/p";
  Prog p = program(pkg, "func main() {\n}\n");
  Built b;
  setenv("CC", "kiv-no-such-cc", 1);
  msg::With("en", [&] { b = link(pkg, "", p.files, {}); });
  EXPECT_EQ(b.Err.text(), "kiv-no-such-cc not found");
  msg::With("fr", [&] { b = link(pkg, "", p.files, {}); });
  EXPECT_EQ(b.Err.text(), "kiv-no-such-cc introuvable");

  // A compiler that cannot start says why.
  std::string bad = s.dir + "/badcc";
  // The script exists and is executable, so looking it up succeeds; it is the exec that fails with
  // ENOENT, for want of the interpreter.
  spit(bad, "#!/kiv/no/such/interpreter\n");
  chmod(bad.c_str(), 0755);
  setenv("CC", bad.c_str(), 1);
  msg::With("en", [&] { b = link(pkg, "", p.files, {}); });
  EXPECT_EQ(b.Err.text().rfind("cc: " + bad + ": No such file or directory\n", 0), 0u) << b.Err.text();
  unsetenv("CC");

  std::string lib = s.dir + "/lib";
  Prog q = program(lib, "func F() int {\n    return 1\n}\n");
  spit(lib + "/b.kx", "x");
  spit(lib + "/a.kx", "x");
  // lib.kx bears the name of the package's own output, so the message must not list it as
  // something to link. The other two are expected sorted, although b.kx was written first.
  spit(lib + "/lib.kx", "old output");
  msg::With("en", [&] { b = link(lib, "", q.files, {}); });
  EXPECT_EQ(b.Err.text(), "a.kx, b.kx to link, the package has no main");

  Error e = runCC(lookPath("cc"), s.dir, {"-c", "nothing.c"}, "THE UNIT");
  std::string t = e.text();
  EXPECT_EQ(t.rfind("cc: ", 0), 0u);
  // Nine characters: the newline and the eight of THE UNIT. The text passed to runCC thus ends the
  // error, after the compiler's own messages.
  EXPECT_EQ(t.substr(t.size() - 9), "\nTHE UNIT");
  EXPECT_TRUE(s.tmpEmpty());
}

// Whatever the compilers leave in the compile's directory goes with it, as do the files that
// kiv itself put there, on success and on failure alike.
TEST(Toolchain, LeftoversOfCompilersRemoved) {
  scratch s;
  std::string pkg = s.dir + "/p";
  Prog p = program(pkg, "extern func one() int\nfunc main() int {\n    return one()\n}\n");
  spit(pkg + "/one.c", "#include <stdint.h>\nintptr_t one(void) { return 1; }\n");
  struct row {
    const char* what;
    const char* script;  // run before the real cc, in the compile's directory
    bool ok;
  } rows[] = {
      {"files beside the unit", "touch left.txt; mkdir -p sub/deeper; touch sub/deeper/x", true},
      {"a file in TMPDIR", "touch \"$TMPDIR/cc-temp.s\"", true},
      {"a failing compiler", "touch left.o; exit 1", false},
  };
  // The sidecar makes link start the compiler several times, so the script repeats its leftovers
  // in the same directory. In the last row it exits before exec and the real compiler never runs.
  for (const row& r : rows) {
    std::string cc = s.dir + "/leavecc";
    spit(cc, std::string("#!/bin/sh\n") + r.script + "\nexec cc \"$@\"\n");
    chmod(cc.c_str(), 0755);
    setenv("CC", cc.c_str(), 1);
    Built b;
    msg::With("en", [&] { b = link(pkg, "", p.files, {pkg + "/one.c"}); });
    EXPECT_EQ(!b.Err, r.ok) << r.what << ": " << b.Err.text();
    // The second row drops cc-temp.s wherever TMPDIR points for the compiler. Were that still
    // s.tmp itself, the file would outlive the compile's directory and show here.
    EXPECT_TRUE(s.tmpEmpty()) << r.what;
  }
}

// The compile's directory: a fresh kiv-XXXXXX under TMPDIR, each X replaced, for its owner
// only, a new name for each build; where it cannot be made, the error names the template.
TEST(Toolchain, CompileDirectoryNamedAndMade) {
  scratch s;
  std::string pkg = s.dir + "/p";
  Prog p = program(pkg, "func main() int {\n    return 0\n}\n");
  std::string cc = s.dir + "/wherecc";
  // Records the working directory and its octal mode at each run. A package without sidecars takes
  // one run per build, so three builds give three lines.
  spit(cc, "#!/bin/sh\necho \"$(pwd) $(stat -c %a .)\" >> " + s.dir + "/where.log\nexec cc \"$@\"\n");
  chmod(cc.c_str(), 0755);
  setenv("CC", cc.c_str(), 1);
  for (int i = 0; i < 3; i++) {
    Built b;
    msg::With("en", [&] { b = link(pkg, "", p.files, {}); });
    ASSERT_FALSE(b.Err) << b.Err.text();
  }
  std::istringstream lines(slurp(s.dir + "/where.log"));
  std::set<std::string> seen;
  std::string dir, mode;
  while (lines >> dir >> mode) {
    EXPECT_EQ(fs::path(dir).parent_path(), fs::path(s.tmp)) << dir;
    std::string name = fs::path(dir).filename();
    // The prefix kiv- has 4 characters and the replaced part 6. The check stops the test on
    // failure, so the substr calls below can rely on the length.
    ASSERT_EQ(name.size(), 10u) << name;
    EXPECT_EQ(name.substr(0, 4), "kiv-");
    // The cast is needed because isalnum is undefined for negative values, which a plain char may
    // hold.
    for (char c : name.substr(4)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
    // X is itself alphanumeric, so an untouched template would pass the loop above.
    EXPECT_NE(name, "kiv-XXXXXX");
    EXPECT_EQ(mode, "700") << dir;
    seen.insert(name);
  }
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_TRUE(s.tmpEmpty());

  std::string gone = s.dir + "/gone";
  // This directory is never created: link has to report the failure, not make the missing parent
  // itself.
  setenv("TMPDIR", gone.c_str(), 1);
  Built b;
  msg::With("en", [&] { b = link(pkg, "", p.files, {}); });
  ASSERT_TRUE(b.Err);
  EXPECT_NE(b.Err.text().find(gone + "/kiv-XXXXXX"), std::string::npos) << b.Err.text();
  EXPECT_NE(b.Err.text().find(std::strerror(ENOENT)), std::string::npos) << b.Err.text();
  EXPECT_FALSE(fs::exists(gone));
}

TEST(Toolchain, LinkFileOtherKxAndExtensions) {
  scratch s;
  // Each line is one argument: blanks at both ends go, including the carriage return and the UTF-8
  // no-break space, while inner spaces stay, as in "-L rel dir". Lines left empty are dropped.
  spit(s.dir + "/link", "  -lm \t\n\n\r\n-I/opt/inc\n-L rel dir\n\xc2\xa0-lz\xc2\xa0\n");
  EXPECT_EQ(readLinkFile(s.dir), (std::vector<std::string>{"-lm", "-I/opt/inc", "-L rel dir", "-lz"}));
  EXPECT_EQ(readLinkFile(s.dir + "/none"), std::vector<std::string>{});
  // Relative paths are joined to the package directory, whether they stand alone, are attached to
  // -I or follow a separate -L. Absolute paths and other flags pass unchanged.
  EXPECT_EQ(resolveLinkLines("/p", {"-lm", "-Iinc", "-I/abs", "-L", "lib", "x.o", "/y.o", "-Wl,-z,now"}),
            (std::vector<std::string>{"-lm", "-I/p/inc", "-I/abs", "-L", "/p/lib", "/p/x.o", "/y.o",
                                      "-Wl,-z,now"}));
  for (const char* n : {"z.kx", "a.kx", ".h.kx", "d.kx", "own.kx", "kx"}) spit(s.dir + "/d/" + n, "");
  fs::create_directories(s.dir + "/d/sub.kx");
  // Links are followed: one to a file is a library, one to a directory or to nothing is not.
  fs::create_symlink("a.kx", s.dir + "/d/ln.kx");
  fs::create_symlink("sub.kx", s.dir + "/d/lndir.kx");
  fs::create_symlink("gone", s.dir + "/d/lngone.kx");
  // Left out are the hidden .h.kx, the directory and the link to it, kx without an extension, d.kx
  // named after the directory, and own.kx, which matches the output by base name although that
  // lies elsewhere. The expected list does hold lngone.kx, whose target does not exist.
  EXPECT_EQ(kxLibs(s.dir + "/d", s.dir + "/out/own.kx"),
            (std::vector<std::string>{s.dir + "/d/a.kx", s.dir + "/d/ln.kx", s.dir + "/d/lngone.kx",
                                      s.dir + "/d/z.kx"}));
  struct row {
    const char* name;
    bool cpp;
  } rows[] = {{"a.c", false},  {"VIEW.CPP", true},   {"x.cc", true},   {"x.Cxx", true},
              {"x.cp", false}, {"dir.cpp/x", false}, {"noext", false}, {"a.c.cc", true}};
  // Only the last extension of the last path component counts, in either case: a.c.cc is C++,
  // dir.cpp/x is not.
  for (const row& r : rows) EXPECT_EQ(cppExt(r.name), r.cpp) << r.name;
}

TEST(Proc, GroupsTailsDeadlinesAndStatus) {
  procSpec s;
  // The shell prints its process group and then its own pid; they are equal only if the child
  // leads a group of its own.
  s.argv = {"/bin/sh", "-c", "ps -o pgid= -p $$; echo $$"};
  s.out = procSpec::Capture;
  procResult r = runProc(s);
  ASSERT_TRUE(r.started);
  std::istringstream in(r.out);
  long pgid = 0, pid = 0;
  in >> pgid >> pid;
  EXPECT_EQ(pgid, pid);

  s.argv = {"/bin/sh", "-c", "i=0; while [ $i -lt 3000 ]; do echo line$i; i=$((i+1)); done; echo end >&2"};
  // Output beyond the limit loses its beginning, not its end. The last 13 bytes are line2999 and
  // end with their newlines, 9 + 4, which also shows stderr arriving in the same stream.
  s.keep = 100;
  s.errToOut = true;
  s.err = procSpec::Capture;
  r = runProc(s);
  EXPECT_LE(r.out.size(), 100u);
  EXPECT_EQ(r.out.substr(r.out.size() - 13), "line2999\nend\n");

  procSpec slow;
  // Two sleeps hold the output pipe, one in the background. Killing the shell alone would leave
  // the pipe open for 30 seconds, so the bound of 10 seconds below shows that the whole group was
  // stopped.
  slow.argv = {"/bin/sh", "-c", "sleep 30 & sleep 30; echo no"};
  slow.out = procSpec::Capture;
  slow.deadline = std::chrono::milliseconds(200);
  auto t0 = std::chrono::steady_clock::now();
  r = runProc(slow);
  EXPECT_TRUE(r.timedOut);
  EXPECT_FALSE(r.exited);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));

  EXPECT_EQ(runBin("/bin/sh", "/", {"-c", "exit 7"}).Status, 7);
  // Death by a signal gives Status 1, the same as a plain exit 1; the Signal field tells them
  // apart and is 0 after a normal exit.
  EXPECT_EQ(runBin("/bin/sh", "/", {"-c", "kill -ABRT $$"}).Status, 1);
  binStatus segv = runBin("/bin/sh", "/", {"-c", "kill -SEGV $$"});
  EXPECT_EQ(segv.Status, 1);
  EXPECT_EQ(signalName(segv.Signal), "SIGSEGV");
  EXPECT_EQ(runBin("/bin/sh", "/", {"-c", "exit 3"}).Signal, 0);
  EXPECT_EQ(signalName(SIGTERM), "SIGTERM");
  // A real-time signal has no name here and comes back as its decimal number.
  EXPECT_EQ(signalName(SIGRTMIN + 1), std::to_string(SIGRTMIN + 1));
  binStatus none = runBin("/kiv/no/such/program", "/", {});
  EXPECT_TRUE(none.Err);
  EXPECT_EQ(none.Err.text(), "/kiv/no/such/program: No such file or directory");
  EXPECT_EQ(lookPath("sh").empty(), false);
  EXPECT_EQ(lookPath("kiv-no-such-tool"), "");
}

}  // namespace
}  // namespace kiv::driver
