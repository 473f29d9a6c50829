// The summary records the checker leaves on each function for its callers and the back end.
#pragma once

#include <string>
#include <vector>

namespace kiv::kv {

struct Fn;

// Summary records of a function. Parameter slots are a parameter index (recvSlot for the
// receiver) and a path relative to that parameter.
inline constexpr int recvSlot = -1;

// The function stores memory of parameter From (RecvFrom for the receiver) under parameter Ptr.
struct Sink {
  static constexpr int RecvFrom = -2;
  int Ptr = 0;
  int From = 0;
  bool operator==(const Sink&) const = default;
};

// One distinct call that passes arguments on: the callee and, for its receiver (when it has
// one) then each argument, the caller's slot the value comes from (recvSlot for the receiver,
// NoSlot for none).
struct SinkUse {
  static constexpr int NoSlot = -3;
  Fn* Callee = nullptr;
  std::vector<int> Map;
  bool operator==(const SinkUse&) const = default;
};

struct GuardRet {
  int Param = 0;
  std::string Path;
  bool Live = false;
  bool operator==(const GuardRet&) const = default;
};

struct ChanUse {
  int Param = 0;
  std::string Path;
  bool operator==(const ChanUse&) const = default;
};

struct ChanClose {
  int Param = 0;
  std::string Path;
  bool Move = false;
  bool Maybe = false;
  bool Open = false;
  bool operator==(const ChanClose&) const = default;
};

struct ChanRetarget {
  int Param = 0;
  std::string Path;
  int From = 0;
  std::string FromPath;
  bool operator==(const ChanRetarget&) const = default;
};

struct ChanAlt {
  int Param = 0;
  std::string Path;
  int From = 0;
  std::string FromPath;
  bool DropEntry = false;
  bool operator==(const ChanAlt&) const = default;
};

// One entry of the ordered log of channel-slot operations.
struct ChanOp {
  enum : int { Move = 1, Retarget = 2, Refill = 3 };
  static constexpr int NilFrom = -2;  // From of a re-point to nil
  int Kind = 0;
  int Param = 0;
  std::string Path;
  int From = 0;  // Retarget: the source parameter, or NilFrom
  std::string FromPath;
  bool Maybe = false;
  bool Nil = false;
  bool operator==(const ChanOp&) const = default;
};

}  // namespace kiv::kv
