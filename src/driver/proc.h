// Child processes: start with an argument vector, a working directory, inherited or captured
// streams, in a process group of their own; exit status, signal, optional deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "driver/errors.h"

namespace kiv::driver {

struct procSpec {
  std::vector<std::string> argv;  // argv[0] is the path of the program to start
  std::string dir;                // working directory; empty: the current one
  enum Stream { Inherit, Null, Capture };
  Stream in = Null, out = Inherit, err = Inherit;
  bool errToOut = false;  // standard error captured into the same text as standard output
  // Captured text keeps only its last bytes: a child that writes without end cannot exhaust
  // memory.
  size_t keep = 256 * 1024;
  // Killed with its whole process group when this much time has passed.
  std::optional<std::chrono::nanoseconds> deadline;
  // With inherited standard input on a terminal, the child's group becomes the terminal's
  // foreground group while it runs, so that it can read and receives the keyboard's signals.
  bool terminal = false;
  // The stack limit raised to the hard limit: a host compiler recurses over deep expressions.
  bool bigStack = false;
  // The child's TMPDIR when set: a compiler killed at a deadline leaves its own temporary files
  // there, in a directory its caller removes.
  std::string tmpDir;
};

struct procResult {
  bool started = false;
  std::string startErr;  // why it could not be started (the system's text)
  bool exited = false;   // ended with an exit status
  int status = 0;        // the exit status when exited
  int signal = 0;        // the signal that ended it otherwise
  bool timedOut = false;
  std::string out, err;  // captured text (tails)
  int pid = 0;           // the child's pid, which is also its process group
};

procResult runProc(const procSpec& spec);

// While one lives, every child that runProc starts on this thread is killed with its group
// once the scope is `limit` old (or at its own earlier deadline). A server's compile uses it
// so that no fragment holds a slot, or the catalogue's lock, for as long as it likes.
class deadlineScope {
 public:
  explicit deadlineScope(std::chrono::nanoseconds limit);
  ~deadlineScope();
  deadlineScope(const deadlineScope&) = delete;
  deadlineScope& operator=(const deadlineScope&) = delete;
  // A child was killed because the scope's time ran out.
  bool expired() const { return expired_; }

 private:
  friend procResult runProc(const procSpec& spec);
  std::chrono::steady_clock::time_point end_;
  bool expired_ = false;
  deadlineScope* outer_;
};

// Runs a built program with its own path and args as argument vector, in dir, with the
// standard streams inherited, and waits: its exit status, 1 when a signal ended it, or the
// system's error when it cannot be started.
struct binStatus {
  int Status = 0;
  Error Err;
  int Signal = 0;  // the signal that ended the program, 0 when it exited
};
binStatus runBin(const std::string& bin, const std::string& dir, const std::vector<std::string>& args);

// From now on SIGTERM, SIGHUP and SIGINT no longer end the process at once: each is passed on
// to the process groups of the children running then (and of any started later), and kept
// for stopSignal, so that the caller can wait for its children, clean up and stop. Signals
// that were ignored stay ignored. For the command line, which waits for what it starts.
void passStopSignals();
// The first stop signal received since passStopSignals; 0 when none.
int stopSignal();
// The usual name of a signal ("SIGTERM"), or its number for one without a name here.
std::string signalName(int sig);

// The path of an executable: a name with a "/" is taken as it is when it can be executed,
// another is looked up in the directories of PATH. Empty when not found.
std::string lookPath(const std::string& name);

}  // namespace kiv::driver
