// Writes the fuzz dictionary to stdout: every operator and keyword of the token table, the
// names the checker gives a meaning, and the bytes that shape lines.
#include <cstdio>
#include <string>

#include "kv/syntax/token.h"

using namespace kiv;

namespace {

void entry(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  std::printf("%s\"\n", out.c_str());
}

}  // namespace

int main() {
  for (int n = static_cast<int>(kv::Kind::Define); n <= static_cast<int>(kv::Kind::Import); n++)
    entry(kv::String(static_cast<kv::Kind>(n)));
  for (const char* name : {"int", "bool", "string", "u8", "error", "make", "main", "len", "append", "me"})
    entry(name);
  for (const char* text : {"\n", "  ", "//", "\"", "\r\n", "0", "9223372036854775807", "\xEF\xBB\xBF"})
    entry(text);
  return 0;
}
