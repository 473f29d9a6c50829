// The JSON reply of the servers.
#include "driver/reply.h"

#include <nlohmann/json.hpp>

namespace kiv::driver {

namespace {

std::string trimSpace(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  // For " ab\n" the first kept index is 1 and the last is 2, so 2 - 1 + 1 = 2 characters remain.
  size_t a = s.find_first_not_of(ws);
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

}  // namespace

reply replyOf(const ExecResult& x) {
  reply r;
  if (x.Err) {
    r.diag = x.Err.text();
    return r;
  }
  r.ok = true;
  r.stderrText = trimSpace(x.Stderr);
  r.timeout = x.TimedOut;
  r.abort = x.Aborted;
  // After a timeout or an abort the exit stays unset, so a client never mistakes a leftover status
  // for a real one.
  if (!x.TimedOut && !x.Aborted) r.exit = x.Exit;
  r.warn = x.Warns;
  return r;
}

std::string replyJSON(const reply& r) {
  nlohmann::ordered_json j;
  j["ok"] = r.ok;
  // Tests whether a status is present, not its value: an exit of 0 is still written.
  if (r.ok && r.exit) j["exit"] = *r.exit;
  if (!r.stderrText.empty()) j["stderr"] = r.stderrText;
  if (r.timeout) j["timeout"] = true;
  if (r.abort) j["abort"] = true;
  if (!r.diag.empty()) j["diag"] = r.diag;
  if (!r.warn.empty()) j["warn"] = r.warn;
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

void writeReply(httplib::Response& res, int status, const reply& r) {
  res.status = status;
  res.set_content(replyJSON(r), "application/json; charset=utf-8");
}

}  // namespace kiv::driver
