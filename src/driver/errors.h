// The error value of the build layer: a plain text, a positioned error, or a joined list.
#pragma once

#include <string>
#include <vector>

#include "kv/syntax/error.h"
#include "msg/msg.h"

namespace kiv::driver {

// An error returned by the loader, the driver and the entry points, or none. Its text has
// one error per line; a joined list keeps its members in order.
class Error {
 public:
  Error() = default;  // no error
  Error(const msg::Error& e);
  Error(const kv::Error& e);
  // Joined positioned errors; an empty list is no error.
  Error(const kv::Errors& es);

  // A plain text, taken as it is (the operating system's errors, texts already made).
  static Error plain(std::string text);
  // The members that are errors, joined; none gives no error, one gives that one.
  static Error join(std::vector<Error> es);

  explicit operator bool() const { return kind_ != None; }
  bool ok() const { return kind_ == None; }
  std::string text() const;
  // The first positioned error, depth first through joined lists; null when there is none.
  const kv::Error* firstPositioned() const;

 private:
  enum Kind { None, Plain, At, Joined };
  Kind kind_ = None;
  msg::Error plain_;
  kv::Error at_;
  std::vector<Error> list_;
};

// The message of the first positioned error of err, else its whole text.
std::string firstErrLine(const Error& err);

}  // namespace kiv::driver
