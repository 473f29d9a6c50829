// The servers' JSON reply: its members, their rules, and how it is written.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <optional>
#include <string>

#include "driver/exec.h"

namespace kiv::driver {

struct reply {
  bool ok = false;
  std::optional<int64_t> exit;
  std::string stderrText, diag, warn;
  bool timeout = false, abort = false;
};

// The reply of a fragment's result: the error's text alone, or what the program did.
reply replyOf(const ExecResult& x);
// The compact JSON object and a newline; members only when set, invalid UTF-8 replaced by
// U+FFFD so that no byte from a program can break the encoder.
std::string replyJSON(const reply& r);
// Sets the JSON content type, the status and the body.
void writeReply(httplib::Response& res, int status, const reply& r);

}  // namespace kiv::driver
