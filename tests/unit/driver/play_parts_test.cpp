// The servers' parts in-process: the reply writer, the host rule, refusals that do not wait,
// the body limit, and the fragment pipeline's directory and fixed package.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "driver/exec.h"
#include "driver/gates.h"
#include "driver/proc.h"
#include "driver/reply.h"
#include "msg/msg.h"

namespace kiv::driver {
namespace {

namespace fs = std::filesystem;

// The exit member appears only when the program ended by itself: a timeout or an abort takes its
// place. A failure sends diag alone, so the warnings set beside it are dropped.
TEST(PlayReply, MembersAndInvalidUtf8) {
  ExecResult ran;
  ran.Exit = 42;
  EXPECT_EQ(replyJSON(replyOf(ran)), "{\"ok\":true,\"exit\":42}\n");
  ran.Exit = 0;
  // The blanks around the text are trimmed, and empty texts get no member at all, as the reply
  // above shows.
  ran.Stderr = "  x\n";
  ran.Warns = "main.kv:3:3: w";
  EXPECT_EQ(replyJSON(replyOf(ran)),
            "{\"ok\":true,\"exit\":0,\"stderr\":\"x\",\"warn\":\"main.kv:3:3: w\"}\n");
  ExecResult late;
  late.TimedOut = true;
  EXPECT_EQ(replyJSON(replyOf(late)), "{\"ok\":true,\"timeout\":true}\n");
  ExecResult failed;
  failed.Err = Error::plain("cc: oops");
  failed.Warns = "w";
  EXPECT_EQ(replyJSON(replyOf(failed)), "{\"ok\":false,\"diag\":\"cc: oops\"}\n");
  // A tail cut inside "é", and bytes that are no UTF-8 at all, come out as U+FFFD.
  ExecResult cut;
  cut.Aborted = true;
  cut.Stderr = "a\xc3";
  EXPECT_EQ(replyJSON(replyOf(cut)), "{\"ok\":true,\"stderr\":\"a\xef\xbf\xbd\",\"abort\":true}\n");
  reply bad;
  // The bytes ff and fe turn into one U+FFFD each (ef bf bd), while the complete pair c3 a9 passes
  // through unchanged.
  bad.diag = "\xff\xfe ok \xc3\xa9";
  EXPECT_EQ(replyJSON(bad), "{\"ok\":false,\"diag\":\"\xef\xbf\xbd\xef\xbf\xbd ok \xc3\xa9\"}\n");
}

// A host passes if it is localhost or a full address literal and its port is exactly the
// listener's, in plain digits. Other names fail even with the right port, and so do the short form
// 127.1 and the trailing dot of "localhost.".
TEST(PlayGates, HostNamesTheListener) {
  struct row {
    const char* host;
    bool ok;
  } rows[] = {
      {"127.0.0.1:8742", true},
      {"localhost:8742", true},
      {"[::1]:8742", true},
      {"10.1.2.3:8742", true},
      {"evil.example:8742", false},
      {"127.0.0.1:8743", false},
      {"127.0.0.1", false},
      {"localhost", false},
      {"127.0.0.1:", false},
      {"127.0.0.1:+8742", false},
      {"127.0.0.1:8742x", false},
      {"[::1]8742", false},
      {"", false},
      {"localhost.:8742", false},
      {"127.1:8742", false},
  };
  for (const row& r : rows) EXPECT_EQ(hostNamesListener(r.host, 8742), r.ok) << r.host;
  // Port 80 is the default of HTTP and is left out of the Host header, so the bare name passes
  // here although it fails for 8742.
  EXPECT_TRUE(hostNamesListener("localhost", 80));
  EXPECT_TRUE(originAllowed("", "", "127.0.0.1:8742", 8742));
  EXPECT_TRUE(originAllowed("same-site", "http://127.0.0.1:8742", "127.0.0.1:8742", 8742));
  EXPECT_FALSE(originAllowed("cross-site", "", "127.0.0.1:8742", 8742));
  EXPECT_FALSE(originAllowed("", "https://127.0.0.1:8742", "127.0.0.1:8742", 8742));
  // Origin and Host agree with each other here, which is not enough: the host must also name the
  // listener.
  EXPECT_FALSE(originAllowed("", "http://evil.example:8742", "evil.example:8742", 8742));
}

TEST(PlayGates, RefusalsDoNotWaitForACompile) {
  std::atomic<bool> inside{false}, release{false};
  // This thread stays inside msg::With until release is set, as a long compile would. Since
  // release is set only after both calls to say, a say that waited for the other language scope to
  // end would hang the test.
  std::thread compile([&] {
    msg::With("fr", [&] {
      inside = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  });
  while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(say("en", "trop de compilations"), "too many compilations");
  EXPECT_EQ(say("fr", "trop de compilations"), "trop de compilations");
  release = true;
  compile.join();
}

TEST(PlayGates, SlotsAndBodyLimit) {
  slots s(2);
  {
    // The third hold comes back false at once instead of waiting for a slot. The end of the block
    // gives the two taken slots back.
    slotHold a(s), b(s), c(s);
    EXPECT_TRUE(a);
    EXPECT_TRUE(b);
    EXPECT_FALSE(c);
  }
  try {
    slotHold a(s);
    slotHold b(s);
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  // Both slots can be taken again only if unwinding from the throw released them.
  slotHold a(s), b(s);
  EXPECT_TRUE(a && b);

  // The limit is inclusive: ten bytes fit, and an empty piece still passes when the body is full.
  // The eleventh byte is refused, sets over and leaves the body as it was.
  bodyLimit lim{10, {}};
  EXPECT_TRUE(lim.add("0123456789", 10));
  EXPECT_TRUE(lim.add("", 0));
  EXPECT_FALSE(lim.add("x", 1));
  EXPECT_TRUE(lim.over);
  EXPECT_EQ(lim.body, "0123456789");
}

// A scratch TMPDIR, so that what the pipeline leaves shows.
struct tmpdir {
  std::string path, old;
  tmpdir() {
    // mkdtemp writes the final name into its argument, so this has to be a writable array.
    char t[] = "/tmp/kiv-exec-test-XXXXXX";
    path = mkdtemp(t);
    const char* o = std::getenv("TMPDIR");
    // The value is copied before setenv, which may invalidate the pointer from getenv. An unset
    // variable is stored as "", which the destructor takes as the sign to unset it.
    old = o ? o : "";
    setenv("TMPDIR", path.c_str(), 1);
  }
  ~tmpdir() {
    if (old.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", old.c_str(), 1);
    fs::remove_all(path);
  }
  bool empty() const { return fs::is_empty(path); }
};

TEST(PlayExec, DirectoryLanguageAndLimit) {
  tmpdir t;
  ExecResult r = ExecSourceLang("func main() int {\n  return 7\n}\n", std::chrono::seconds(2), "de");
  EXPECT_FALSE(r.Err) << r.Err.text();
  EXPECT_EQ(r.Exit, 7);
  EXPECT_TRUE(t.empty());
  // 32769 bytes is one more than 32 KiB.
  r = ExecSourceLang(std::string(32769, ' '), std::chrono::seconds(2), "en");
  EXPECT_EQ(r.Err.text(), "fragment too long");
  r = ExecSourceLang("func main() int {\n", std::chrono::seconds(2), "fr");
  EXPECT_EQ(r.Err.text(), "main.kv:2:1: attendu }, trouvé fin de fichier");
  // The stderr tail is 4096 bytes; a fragment without imports gets no lib and no data.
  char d[] = "/tmp/kiv-exec-dir-XXXXXX";
  std::string dir = mkdtemp(d);
  execCompiled c = execCompile(dir, "func main() int {\n  return 1\n}\n");
  EXPECT_FALSE(c.Err) << c.Err.text();
  EXPECT_FALSE(fs::exists(dir + "/lib"));
  EXPECT_FALSE(fs::exists(dir + "/data"));
  // The temporary stream is closed at the end of this statement, so the script is complete on disk
  // before execRun starts it.
  std::ofstream(dir + "/loud.sh")
      << "#!/bin/sh\nhead -c 10000 /dev/zero | tr '\\0' x >&2\necho tail >&2\necho lost\n";
  fs::permissions(dir + "/loud.sh", fs::perms::owner_all);
  r = execRun(dir, dir + "/loud.sh", "w", std::chrono::seconds(0));
  EXPECT_EQ(r.Stderr.size(), 4096u);
  // The script writes 10000 + 5 bytes to standard error, and the last 4096 are kept, so "tail\n"
  // starts at 4096 - 5 = 4091. The later "lost" goes to standard output and must not show up here.
  EXPECT_EQ(r.Stderr.substr(4091), "tail\n");
  EXPECT_EQ(r.Warns, "w");
  fs::remove_all(dir);
  EXPECT_TRUE(t.empty());
}

// The C part of the fixed package on its own, through a small C driver.
TEST(PlayExec, FixedLibCPart) {
  char d[] = "/tmp/kiv-fixedlib-XXXXXX";
  std::string dir = mkdtemp(d);
  ASSERT_FALSE(installFixedLib(dir));
  std::ifstream data(dir + "/data", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(data)), std::istreambuf_iterator<char>());
  // The explicit length keeps the comparison to three raw bytes: 10, 20 and 12, whose sum 42
  // returns in the C driver's second line.
  EXPECT_EQ(bytes, std::string("\x0a\x14\x0c", 3));
  EXPECT_TRUE(fs::exists(dir + "/lib/lib.kv"));
  std::ofstream(dir + "/t.c") << R"(#include <stdint.h>
#include <stdio.h>
intptr_t lire_taille(void); intptr_t lire_fichier(uint8_t *, intptr_t); intptr_t lire_somme(uint8_t *, intptr_t);
intptr_t net_joindre(void); intptr_t net_verser(intptr_t, intptr_t); intptr_t net_lire(intptr_t);
intptr_t net_double(intptr_t, intptr_t); intptr_t net_somme(intptr_t, intptr_t, intptr_t);
intptr_t net_compte(intptr_t, intptr_t); intptr_t net_cle(intptr_t, intptr_t);
#define P(x) printf("%ld ", (long)(x))
#define NL printf("\n")
int main(void) {
  uint8_t b[8];
  P(net_verser(0, 1)); P(net_lire(0)); P(net_double(0, 2)); P(net_compte(0, 1)); NL;
  intptr_t n = lire_taille();
  P(n); P(lire_fichier(b, n)); P(lire_somme(b, n)); P(lire_fichier(b, 4)); NL;
  P(net_joindre()); P(net_joindre()); NL;
  for (int i = 0; i < 9; i++) P(net_verser(0, 256 + i));
  NL;
  P(net_lire(0)); P(net_lire(0)); P(net_double(0, 21)); NL;
  P(net_somme(0, 40, 2)); P(net_compte(0, 40)); P(net_compte(0, 2)); NL;
  for (int k = -1; k <= 8; k++) P(net_cle(0, k));
  NL;
  return 0;
}
)";
  procSpec cc;
  cc.argv = {lookPath("cc"), "-std=c11", "-o", dir + "/t", dir + "/t.c", dir + "/lib/lib.c"};
  cc.out = procSpec::Capture;
  // Compiler messages join the captured output, so a failed build prints them through the
  // assertion below.
  cc.errToOut = true;
  cc.err = procSpec::Capture;
  procResult built = runProc(cc);
  ASSERT_TRUE(built.exited && built.status == 0) << built.out;
  procSpec run;
  run.argv = {dir + "/t"};
  // The program runs in the directory that holds data.
  run.dir = dir;
  run.out = procSpec::Capture;
  procResult r = runProc(run);
  // Until net_joindre has succeeded, the net calls give -1; a second join also gives -1. Of nine
  // values poured in, eight fit and the ninth is refused. They come out first in, first out, cut
  // to their low byte: 256 reads as 0 and 257 as 1. net_compte returns a running total, 40 and
  // then 42. net_cle is asked for -1 to 8 and answers 21 for 1 and 2 only.
  EXPECT_EQ(r.out,
            "-1 -1 -1 -1 \n"
            "3 0 42 -1 \n"
            "0 -1 \n"
            "0 0 0 0 0 0 0 0 -1 \n"
            "0 1 42 \n"
            "42 40 42 \n"
            "-1 -1 21 21 -1 -1 -1 -1 -1 -1 \n");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kiv::driver
