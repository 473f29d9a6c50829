// The kiv command line: picks the command, calls one entry point, reports, sets the status.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "driver/api.h"
#include "msg/msg.h"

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

// The one optional argument of build and check: the directory, "." when absent.
std::string dirArg(const std::vector<std::string>& rest) {
  if (rest.size() > 1) usage();
  return rest.empty() ? "." : rest[0];
}

// The one optional argument of play and defi: the listen address, empty for the default.
std::string addrArg(const std::vector<std::string>& rest) {
  if (rest.size() > 1) usage();
  return rest.empty() ? "" : rest[0];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) usage();
  std::string cmd = argv[1];
  std::vector<std::string> rest(argv + 2, argv + argc);

  if (cmd == "build") {
    kiv::driver::BuildResult r = kiv::driver::Build(dirArg(rest), "");
    if (r.Err) fail(r.Err);
    std::string line = r.Path + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    exitWith(0);
  }
  if (cmd == "check") {
    if (Error err = kiv::driver::Check(dirArg(rest))) fail(err);
    exitWith(0);
  }
  if (cmd == "run") {
    if (std::optional<std::string> doc = kiv::driver::documentPath(rest)) {
      kiv::driver::RunResult r = kiv::driver::RunDocument(".", *doc);
      if (r.Err) fail(r.Err);
      exitWith(r.Status);
    }
    kiv::driver::RunArgs a = kiv::driver::runArgs(rest);
    if (a.Err) fail(a.Err);
    kiv::driver::RunResult r = kiv::driver::Run(a.Dir, a.Args);
    if (r.Err) fail(r.Err);
    exitWith(r.Status);
  }
  if (cmd == "play" || cmd == "defi") {
    addrArg(rest);
    // The servers come with a later part of kiv; until then the command says so.
    fail(kiv::driver::notBuilt(cmd));
  }
  usage();
}
