// The fragment pipeline: one source text compiled with the fixed package lib and run under a
// deadline in a private temporary directory.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "driver/errors.h"

namespace kiv::driver {

// What a fragment did. When Err is set, the other members are empty.
struct ExecResult {
  int Exit = 0;        // the exit status; 0 when it timed out, aborted or did not run
  std::string Stderr;  // the last 4096 bytes of its standard error
  std::string Warns;   // the checker's warnings, one per line, trimmed
  bool TimedOut = false;
  bool Aborted = false;  // ended by a signal
  Error Err;
};

// The longest fragment the pipeline takes, in bytes.
inline constexpr size_t fragmentMax = 32768;
// How long the host compilers of one fragment may take together.
inline constexpr std::chrono::seconds compileDeadline{10};

// Compiles src under With(lang) (the environment's language unless lang is "fr" or "en") and
// runs it outside the lock with the deadline.
ExecResult ExecSourceLang(const std::string& src, std::chrono::nanoseconds timeout, const std::string& lang);

struct execCompiled {
  std::string Prog;  // dir/play.kx
  std::string Warns;
  Error Err;
};
// Parses src as main.kv in dir, installs lib when it is imported, checks and builds play.kx.
execCompiled execCompile(const std::string& dir, const std::string& src);
// Runs prog in dir with no arguments, output discarded, the tail of standard error kept.
ExecResult execRun(const std::string& dir, const std::string& prog, const std::string& warns,
                   std::chrono::nanoseconds timeout);
// A private directory in the system's temporary directory, removed with all it holds when
// the value goes.
struct tempDir {
  std::string path;
  tempDir() = default;
  tempDir(const tempDir&) = delete;
  tempDir& operator=(const tempDir&) = delete;
  ~tempDir();
  // Makes <TMPDIR or /tmp>/<prefix>XXXXXX.
  Error make(const std::string& prefix);
};
// Writes the file whole, permission bits 0644.
Error writeAll(const std::string& path, std::string_view text);

// Writes dir/lib/lib.kv, dir/lib/lib.c and dir/data.
Error installFixedLib(const std::string& dir);

}  // namespace kiv::driver
