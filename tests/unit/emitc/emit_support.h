// Helpers of the back-end tests: parse programs, check them with the real checker, emit,
// compile with the host cc and run.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kv/syntax/ast.h"

namespace kiv::emitc::testing {

// A parsed and checked program; err holds the refusal, if any ("parse: " or "check: " first).
struct Prog {
  std::unique_ptr<kv::Pool> pool = std::make_unique<kv::Pool>();
  std::vector<kv::File*> files;
  std::string err;
};

// Files are (path, text) pairs; each file belongs to the root package except where pkgs gives
// a prefix (by file index). Parses under lang, stamps the prefixes as the loader does, then
// checks each package with the checker: imported ones first, the root last. An import's path
// names the imported package's prefix directly.
Prog annotate(const std::vector<std::pair<std::string, std::string>>& files,
              const std::vector<std::string>& pkgs = {}, const std::string& lang = "en");

// The unit of a one-file program "main.kv" checked and emitted under lang; the refusal's text
// ("parse: ..." or "check: ...") instead when the parser or the checker refuses it.
std::string unitOf(const std::string& src, const std::string& lang = "en", bool lib = false);

struct Ran {
  bool built = false;
  std::string cc;  // compiler output when the build failed
  int status = 0;  // exit status, or 128 + signal
  std::string out, err;
};

// Writes unit.c and kiv_rt.h (and the C sidecars given as name, text) into a fresh directory,
// compiles with cc and the toolchain's flags (extra flags added), runs the program with args in
// that directory, and returns what happened.
Ran buildRun(const std::string& unit, const std::vector<std::pair<std::string, std::string>>& sidecars = {},
             const std::vector<std::string>& args = {}, const std::vector<std::string>& extraFlags = {});

// A sidecar that prints integers and strings: extern func put(n int), extern func say(s string).
extern const char* kPrintSidecar;
// The extern declarations that go with it.
extern const char* kPrintDecls;

// The unit of a one-file program "main.kv" after the real checker has annotated it; err holds
// the parse or check refusal instead.
struct checked {
  std::string unit, err;
};
checked checkedUnit(const std::string& src, const std::string& lang = "en");

// A program row: main.kv after the print declarations, checked, built and run, with the status
// and output it must give.
struct runRow {
  const char* name;
  const char* src;
  int status;
  const char* out;
  const char* err;
};
void expectRun(const runRow& row);

// How many times needle stands in hay (overlaps counted).
size_t count(const std::string& hay, const std::string& needle);

}  // namespace kiv::emitc::testing
