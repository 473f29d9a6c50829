// Positioned errors and joined error lists.
#pragma once

#include <string>
#include <vector>

#include "msg/msg.h"

namespace kiv::kv {

// A positioned error. Line 0 means no position: the text is then "path: msg", or msg alone.
struct Error {
  std::string Path;
  int Line = 0;
  int Col = 0;
  std::string Msg;
  std::string text() const;
  bool operator==(const Error&) const = default;
};

// Several errors travel as one list; its text has one error per line.
using Errors = std::vector<Error>;
std::string text(const Errors& errs);

// A plain error from the catalogue becomes an unpositioned Error.
inline Error plain(const msg::Error& e) { return Error{"", 0, 0, e.Msg}; }

}  // namespace kiv::kv
