// Fuzz target: the servers' reply writer over any bytes in its texts. The reply is one line of
// valid JSON whatever the bytes (invalid UTF-8 replaced), and valid texts come back unchanged.
#include "driver/reply.h"

#include <nlohmann/json.hpp>
#include <string>

#include "fuzz.h"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  // The first byte sets the flags; the rest is cut into the three texts at NUL bytes.
  std::string parts[3];
  for (size_t k = 0, at = 0; k < 3; k++) {
    size_t end = k < 2 ? rest.find('\0', at) : std::string::npos;
    if (at <= rest.size())
      parts[k] = rest.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? rest.size() + 1 : end + 1;
  }
  driver::reply r;
  r.ok = data[0] & 1;
  r.timeout = data[0] & 2;
  r.abort = data[0] & 4;
  if (data[0] & 8) r.exit = static_cast<int64_t>(data[0]) - 200;
  r.stderrText = parts[0];
  r.diag = parts[1];
  r.warn = parts[2];
  std::string out;
  try {
    out = driver::replyJSON(r);
  } catch (const std::exception& e) {
    fuzz::fault("the writer threw", e.what());
  }
  if (out.empty() || out.back() != '\n' || out.find('\n') != out.size() - 1) fuzz::fault("not one line", out);
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(out);
  } catch (const std::exception& e) {
    fuzz::fault("not valid JSON", out);
  }
  if (j["ok"] != r.ok) fuzz::fault("ok lost", out);
  auto same = [&](const char* key, const std::string& v) {
    if (v.empty()) {
      if (j.contains(key)) fuzz::fault("an empty member is written", key);
      return;
    }
    if (!j.contains(key)) fuzz::fault("a member is missing", key);
    std::string back = j[key];
    bool valid = true;
    try {
      (void)nlohmann::json(v).dump();
    } catch (const std::exception&) {
      valid = false;
    }
    if (valid && back != v) fuzz::fault("a valid text changed", key);
  };
  same("stderr", r.stderrText);
  same("diag", r.diag);
  same("warn", r.warn);
  return 0;
}
