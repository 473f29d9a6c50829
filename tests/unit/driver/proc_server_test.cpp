// The process runner as the servers use it: clean signal state in the child, the group gone
// once the child ends, bounded capture, a deadline for every child of a scope.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "driver/proc.h"

namespace kiv::driver {
namespace {

namespace fs = std::filesystem;
using clk = std::chrono::steady_clock;

// The value of one "Name:\t..." line of /proc/<pid>/status text.
std::string statusField(const std::string& status, const std::string& name) {
  std::istringstream in(status);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(name + ":", 0) == 0) {
      std::string v = line.substr(name.size() + 1);
      return v.substr(v.find_first_not_of(" \t"));
    }
  return "";
}

// The processes of group pgid that are still alive (zombies count as gone).
int liveInGroup(int pgid) {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    long ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    if (pgrp == pgid && state != "Z" && state != "X") n++;
  }
  return n;
}

long peakKiB() {
  std::ifstream in("/proc/self/status");
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return std::stol(statusField(s, "VmHWM"));
}

TEST(ProcServer, ChildStartsWithDefaultSignalsAndEmptyMask) {
  struct sigaction ign, old;
  std::memset(&ign, 0, sizeof ign);
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, &old);
  sigset_t block, oldMask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, &oldMask);

  procSpec s;
  s.argv = {"/bin/cat", "/proc/self/status"};
  s.out = procSpec::Capture;
  procResult r = runProc(s);

  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  sigaction(SIGPIPE, &old, nullptr);
  ASSERT_TRUE(r.started);
  EXPECT_EQ(statusField(r.out, "SigIgn"), "0000000000000000");
  EXPECT_EQ(statusField(r.out, "SigBlk"), "0000000000000000");
}

TEST(ProcServer, LeftoverChildrenGoWithTheChild) {
  struct row {
    const char* script;
    bool timedOut;
    const char* out;
  } rows[] = {
      // The child ends at once; its background sleep holds the pipe but not the caller.
      {"sleep 37 & echo hi", false, "hi\n"},
      // The child itself waits: the deadline ends both.
      {"sleep 37 & sleep 37", true, ""},
  };
  for (const row& w : rows) {
    procSpec s;
    s.argv = {"/bin/sh", "-c", w.script};
    s.out = procSpec::Capture;
    s.err = procSpec::Capture;
    s.deadline = std::chrono::milliseconds(1500);
    auto t0 = clk::now();
    procResult r = runProc(s);
    auto took = clk::now() - t0;
    ASSERT_TRUE(r.started) << w.script;
    EXPECT_EQ(r.timedOut, w.timedOut) << w.script;
    EXPECT_EQ(r.out, w.out) << w.script;
    if (w.timedOut) {
      EXPECT_GE(took, std::chrono::milliseconds(1500)) << w.script;
    } else {
      EXPECT_TRUE(r.exited) << w.script;
      EXPECT_EQ(r.status, 0) << w.script;
      EXPECT_LT(took, std::chrono::milliseconds(1000)) << w.script;
    }
    EXPECT_LT(took, std::chrono::seconds(5)) << w.script;
    // SIGKILL is delivered at once, but the dying may take a moment to be marked.
    int live = 0;
    for (int i = 0; i < 100 && (live = liveInGroup(r.pid)) > 0; i++) usleep(10000);
    EXPECT_EQ(live, 0) << w.script;
  }
}

TEST(ProcServer, FloodsAreBounded) {
  // Standard error written without end keeps its last 4096 bytes, and memory stays flat.
  long before = peakKiB();
  procSpec s;
  s.argv = {"/bin/sh", "-c", "exec yes 0123456789abcdef >&2"};
  s.out = procSpec::Null;
  s.err = procSpec::Capture;
  s.keep = 4096;
  s.deadline = std::chrono::milliseconds(1500);
  procResult r = runProc(s);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.err.size(), 4096u);
  EXPECT_EQ(r.err.substr(r.err.size() - 17, 17).find("0123456789abcdef"), 0u);
  EXPECT_LT(peakKiB() - before, 16 * 1024);

  // 50 MB on standard output go nowhere: the child is never stopped on an unread pipe.
  procSpec o;
  o.argv = {"/bin/sh", "-c", "head -c 50000000 /dev/zero; echo done >&2"};
  o.out = procSpec::Null;
  o.err = procSpec::Capture;
  o.keep = 4096;
  o.deadline = std::chrono::seconds(20);
  r = runProc(o);
  EXPECT_FALSE(r.timedOut);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.err, "done\n");
}

TEST(ProcServer, ScopeGivesEveryChildADeadline) {
  auto t0 = clk::now();
  bool expired;
  procResult r;
  {
    deadlineScope cap(std::chrono::milliseconds(300));
    procSpec s;
    s.argv = {"/bin/sh", "-c", "sleep 37"};
    s.out = procSpec::Capture;
    r = runProc(s);
    expired = cap.expired();
  }
  EXPECT_TRUE(r.timedOut);
  EXPECT_TRUE(expired);
  EXPECT_LT(clk::now() - t0, std::chrono::seconds(5));

  // A child that ends in time leaves the scope unexpired; outside any scope there is none.
  deadlineScope cap(std::chrono::seconds(10));
  procSpec q;
  q.argv = {"/bin/true"};
  r = runProc(q);
  EXPECT_TRUE(r.exited);
  EXPECT_FALSE(cap.expired());
}

// A compiler killed at a deadline leaves its temporary files in the directory it was given,
// which its caller removes, not in the server's TMPDIR; the rest of the environment is kept.
TEST(ProcServer, ChildTmpDirReplacesTheInheritedOne) {
  setenv("KIV_PROC_TEST", "kept", 1);
  procSpec s;
  s.argv = {"/bin/sh", "-c", "printf '%s %s' \"$TMPDIR\" \"$KIV_PROC_TEST\"; env | grep -c '^TMPDIR='"};
  s.out = procSpec::Capture;
  s.tmpDir = "/nowhere/scratch";
  procResult r = runProc(s);
  unsetenv("KIV_PROC_TEST");
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.out, "/nowhere/scratch kept1\n");
}

}  // namespace
}  // namespace kiv::driver
