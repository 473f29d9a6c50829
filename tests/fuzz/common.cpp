// The shared parts of the fuzz targets: fault reports, the stdout watch, parse-and-check.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "fuzz.h"
#include "kv/check/check.h"
#include "kv/syntax/parse.h"

namespace kiv::fuzz {

void fault(std::string_view what, std::string_view detail) {
  std::string text = "fuzz: " + std::string(what) + "\n";
  if (!detail.empty()) text += std::string(detail) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  std::abort();
}

namespace {
// -1 until the first watchStdout, then the scratch file's descriptor, which stays open so that
// later calls return at once.
int scratchFd = -1;
}

void watchStdout() {
  if (scratchFd >= 0) return;
  // Text buffered earlier must go to the real output now; after dup2 it would land in the scratch
  // file and count as a stage's.
  std::fflush(stdout);
  std::cout.flush();
  FILE* f = std::tmpfile();
  if (!f) fault("no scratch file for standard output");
  scratchFd = fileno(f);
  if (dup2(scratchFd, STDOUT_FILENO) < 0) fault("cannot redirect standard output");
}

void expectQuietStdout(std::string_view stage) {
  std::fflush(stdout);
  std::cout.flush();
  struct stat st;
  // The file is never emptied between stages: the first output found aborts, so any size above
  // zero is new. A failed fstat passes as quiet.
  if (fstat(STDOUT_FILENO, &st) != 0 || st.st_size == 0) return;
  std::string text(static_cast<size_t>(st.st_size < 4096 ? st.st_size : 4096), '\0');
  // Reads from offset 0 without moving the offset that writes use. The report is capped: of 5000
  // bytes written, the first 4096 are shown.
  ssize_t n = pread(STDOUT_FILENO, text.data(), text.size(), 0);
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  fault(std::string(stage) + " wrote to standard output", text);
}

kv::File* parseAndCheck(const uint8_t* data, size_t size, kv::Pool& pool) {
  watchStdout();
  std::string_view src(reinterpret_cast<const char*>(data), size);
  kv::ParseResult r = kv::Parse(inputPath, src, pool);
  expectQuietStdout("parse");
  // Input that does not parse is an ordinary result for a fuzz target, not a fault.
  if (!r.ok()) return nullptr;
  if (!r.File) fault("parse succeeded without a file");
  kv::Errors errs = kv::Check({r.File});
  expectQuietStdout("check");
  for (const kv::Error& e : errs)
    if (e.Msg.empty()) fault("check gave an error without text", e.text());
  return errs.empty() ? r.File : nullptr;
}

}  // namespace kiv::fuzz
