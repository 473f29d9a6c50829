// The text of positioned errors and of joined error lists.
#include "kv/syntax/error.h"

namespace kiv::kv {

std::string Error::text() const {
  if (Line >= 1) return Path + ":" + std::to_string(Line) + ":" + std::to_string(Col) + ": " + Msg;
  if (Path.empty()) return Msg;
  return Path + ": " + Msg;
}

std::string text(const Errors& errs) {
  std::string out;
  for (size_t i = 0; i < errs.size(); i++) {
    if (i > 0) out += "\n";
    out += errs[i].text();
  }
  return out;
}

}  // namespace kiv::kv
