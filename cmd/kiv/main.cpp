// The kiv command line: picks the command, calls one entry point, reports, sets the status.
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "driver/api.h"
#include "driver/proc.h"
#include "kv/bigstack.h"
#include "msg/msg.h"
#ifndef KIV_SERVE_APART
#include "defi/defi.h"
#include "play/play.h"
#endif

namespace {

using kiv::driver::Error;

// Prints the usage text exactly as translated (it ends with a newline) and ends the process.
[[noreturn]] void usage() {
  std::string u = kiv::msg::Tr(
      "usage: kiv build [répertoire]\n"
      "       kiv check [répertoire]\n"
      "       kiv run [répertoire] [--] [arguments]\n"
      "       kiv run monde.oo\n"
      "       kiv play [ip:port]\n"
      "       kiv defi [ip:port]\n");
  std::fwrite(u.data(), 1, u.size(), stderr);
  std::fflush(stderr);
  std::exit(2);
}

// Reports an error on standard error, one line per joined error, and ends with status 1.
[[noreturn]] void fail(const Error& err) {
  std::string t = err.text() + "\n";
  std::fwrite(t.data(), 1, t.size(), stderr);
  std::fflush(stderr);
  std::exit(1);
}

[[noreturn]] void exitWith(int status) {
  std::fflush(stdout);
  std::exit(status);
}

// The end of a run: a program that a signal ended is named, unless it is the abort of a
// runtime fault, which has printed its own "kiv:" line.
[[noreturn]] void ranWith(const kiv::driver::RunResult& r) {
  if (r.Err) fail(r.Err);
  std::fflush(stdout);
  if (r.Signal != 0 && r.Signal != SIGABRT) {
    std::string t = kiv::msg::Fmt("programme tué par le signal %s", kiv::driver::signalName(r.Signal)) + "\n";
    std::fwrite(t.data(), 1, t.size(), stderr);
    std::fflush(stderr);
  }
  exitWith(r.Status);
}

// Stopped from outside after the work was done: still not a success.
void stopCheck() {
  if (int sig = kiv::driver::stopSignal())
    fail(kiv::msg::Errorf("interrompu par le signal %s", kiv::driver::signalName(sig)));
}

// The one optional argument of build and check: the directory, "." when absent.
std::string dirArg(const std::vector<std::string>& rest) {
  if (rest.size() > 1) usage();
  return rest.empty() ? "." : rest[0];
}

#ifndef KIV_SERVE_APART
// The one optional argument of play and defi: the listen address, empty for the default.
std::string addrArg(const std::vector<std::string>& rest) {
  if (rest.size() > 1) usage();
  return rest.empty() ? "" : rest[0];
}
#endif

// A one-shot command allocates much and frees little before it ends, and touching fresh pages
// costs more than the work done in them: one heap for the large-stack thread too, grown in
// large steps, never trimmed, with no separate mappings for large blocks.
void tuneAllocator() {
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_TOP_PAD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  // What the C library still allocates itself (directory streams, the working directory)
  // comes next in its heap: those pages mapped in one call rather than a trap each. Only the
  // pages a build writes: a directory stream's buffer is large, but a listing fills little of
  // it, and a page mapped and never written costs as much as one written.
  if (void* probe = std::malloc(1)) {
    constexpr uintptr_t page = 4096, ahead = 16 << 10;
    uintptr_t lo = reinterpret_cast<uintptr_t>(probe) & ~(page - 1);
    uintptr_t end = reinterpret_cast<uintptr_t>(sbrk(0));
    uintptr_t hi = end > lo && end - lo < ahead ? end : lo + ahead;
    if (end > lo) madvise(reinterpret_cast<void*>(lo), (hi - lo) & ~(page - 1), MADV_POPULATE_WRITE);
    std::free(probe);
  }
}

#ifdef KIV_SERVE_APART
// The servers are a binary of their own beside this one: the HTTP, TLS and compression
// libraries they need would otherwise be loaded and relocated at the start of every build.
[[noreturn]] void serveApart(char** argv) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path;
  if (n > 0) {
    self[n] = 0;
    path = self;
    size_t s = path.find_last_of('/');
    path = (s == std::string::npos ? std::string() : path.substr(0, s + 1)) + KIV_SERVE_APART;
    execv(path.c_str(), argv);
  }
  fail(Error::plain((path.empty() ? "/proc/self/exe" : path) + ": " + std::strerror(errno)));
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) usage();
  std::string cmd = argv[1];
  std::vector<std::string> rest(argv + 2, argv + argc);
  if (cmd == "build" || cmd == "check" || cmd == "run") {
    tuneAllocator();
    // The process ends right after: its end frees the trees faster than their teardown.
    kiv::driver::keepPrograms();
  }

  if (cmd == "build") {
    std::string dir = dirArg(rest);
    // A stop from outside ends the compiler's group and removes the build's directory.
    kiv::driver::passStopSignals();
    // One large stack for the whole build rather than one per phase, on this very thread.
    kiv::driver::BuildResult r;
    kiv::kv::runBigStackHere([&] { r = kiv::driver::Build(dir, ""); });
    if (r.Err) fail(r.Err);
    stopCheck();
    // Nothing else goes to standard output: straight to the descriptor, without the stream's
    // set-up (its buffer and the probes of what the output is).
    std::string line = r.Path + "\n";
    for (size_t done = 0; done < line.size();) {
      ssize_t n = write(STDOUT_FILENO, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    exitWith(0);
  }
  if (cmd == "check") {
    std::string dir = dirArg(rest);
    Error err;
    kiv::kv::runBigStackHere([&] { err = kiv::driver::Check(dir); });
    if (err) fail(err);
    exitWith(0);
  }
  if (cmd == "run") {
    // A stop from outside reaches the program's group (or the compiler's), and kiv waits
    // for it, so nothing is left running.
    kiv::driver::passStopSignals();
    if (std::optional<std::string> doc = kiv::driver::documentPath(rest))
      ranWith(kiv::driver::RunDocument(".", *doc));
    kiv::driver::RunArgs a = kiv::driver::runArgs(rest);
    if (a.Err) fail(a.Err);
    kiv::driver::RunResult r;
    kiv::kv::runBigStackHere([&] { r = kiv::driver::Run(a.Dir, a.Args); });
    ranWith(r);
  }
#ifdef KIV_SERVE_APART
  if (cmd == "play" || cmd == "defi") serveApart(argv);
#else
  if (cmd == "play") fail(kiv::play::Serve(addrArg(rest)));
  if (cmd == "defi") fail(kiv::defi::Serve(addrArg(rest)));
#endif
  usage();
}
