// One attempt at a challenge: the fragment road for the challenge with a head, the package
// road (stub, C shim, link file, Build) for the others, and the run under the deadline.
#include "defi/defi.h"
#include "driver/api.h"
#include "driver/proc.h"
#include "msg/msg.h"

namespace kiv::defi {

driver::ExecResult execBin(const std::string& dir, const std::string& program,
                           std::chrono::nanoseconds deadline) {
  return driver::execRun(dir, program, "", deadline);
}

driver::ExecResult execLevel(const std::string&, const std::string& stub, const std::string& cstub,
                             const std::string& lang, const Challenge& challenge) {
  std::string body = stub.empty() ? challenge.Main : stub + "\n" + challenge.Main;
  if (!challenge.Head.empty()) return driver::ExecSourceLang(challenge.Head + "\n" + body, runDeadline, lang);

  driver::ExecResult x;
  driver::tempDir d;
  if (driver::Error e = d.make("kiv-defi-")) {
    x.Err = e;
    return x;
  }
  if (driver::Error e = driver::writeAll(d.path + "/main.kv", body)) {
    x.Err = e;
    return x;
  }
  if (challenge.HasC) {
    if (driver::Error e = driver::writeAll(d.path + "/shim.c", cstub)) {
      x.Err = e;
      return x;
    }
  }
  if (!challenge.Link.empty()) {
    if (driver::Error e = driver::writeAll(d.path + "/link", challenge.Link)) {
      x.Err = e;
      return x;
    }
  }
  driver::BuildResult b;
  msg::With(msg::Locale(lang), [&] {
    // The learner's C is compiled under the catalogue's lock and a slot: the host compilers
    // get the same deadline as a fragment's.
    driver::deadlineScope cap(driver::compileDeadline);
    b = driver::Build(d.path, "");
    if (b.Err && cap.expired()) b.Err = msg::Errorf("compilation trop longue");
  });
  if (b.Err) {
    x.Err = b.Err;
    return x;
  }
  return execBin(d.path, b.Path, runDeadline);
}

}  // namespace kiv::defi
