// The package loader: a directory of .kv files, its imports, the check and its warnings.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/errors.h"
#include "kv/syntax/ast.h"

namespace kiv::driver {

// The whole program of one load. Every tree lives in Pool, which must outlive the files.
struct Program {
  std::unique_ptr<kv::Pool> Pool;
  std::vector<kv::File*> Files;  // the package's own files, then imported ones, dependencies first
  std::vector<std::string> Sidecars;
};

// What load gives back: the program, or an error and nothing else.
struct Loaded {
  Program Prog;
  Error Err;
};

// Reads, parses and checks the package in dir with its imports, prints the package's
// warnings on standard error, and requires one function with a body.
Loaded load(const std::string& dir);

// Done with p: torn down, or kept once keepPrograms (api.h) was called. p is left empty.
void discard(Program& p);

// One import as the loader sees it.
struct impRef {
  std::string name;  // the local name
  std::string path;  // the directory as written between the quotes
  kv::Pos pos;
  std::string fpath;  // the file that holds the import
};

// The imports of one package, resolved and loaded.
struct Imports {
  std::optional<kv::ImportContext> Ctx;  // absent when the package imports nothing
  std::vector<kv::File*> Files;          // imported packages' files, dependencies first
  std::vector<std::string> Sidecars;
  Error Err;
};

// Loads every package that the files of the package in dir import, each directory once,
// parsing into pool.
Imports collectImports(const std::vector<kv::File*>& files, const std::string& dir, kv::Pool& pool);

// "p" and the base-36 FNV-1a-32 hash of an absolute directory path.
std::string pkgPrefix(std::string_view absDir);
// The error at the first import whose name an earlier one already took.
Error dupImportName(const std::vector<impRef>& refs);

// The warnings of the files, one per line, trimmed.
std::string formatWarns(const std::vector<kv::File*>& files);
// formatWarns and a newline on standard error, when there is any.
void printWarns(const std::vector<kv::File*>& files);

// The .kv files of dir: entries that are not directories, not hidden, ending in ".kv",
// joined to dir, in byte order.
struct Listed {
  std::vector<std::string> Paths;
  Error Err;
};
Listed sources(const std::string& dir);
// The C and C++ sidecar files of dir (.c, .cc, .cpp, .cxx in any case), not hidden, sorted.
Listed sidecars(const std::string& dir);
// The extension rule of sidecars: ".c", ".cc", ".cpp" or ".cxx" in any letter case.
bool sidecarExt(std::string_view name);

// The whole of a regular file (after following links), or an error with its path: the
// system's, or "not a regular file" for a FIFO, a device or a socket.
Error readRegular(const std::string& path, std::string& text);

// Path text helpers, textual like the rest of the loader: no symbolic link is followed.
// clean: no repeated separators, no "." elements, ".." folded into what precedes it.
std::string cleanPath(std::string_view p);
// clean(a + "/" + b), empty parts left out; b beginning with a separator stays below a.
std::string joinPath(std::string_view a, std::string_view b);
// The cleaned absolute form of p, against the working directory.
struct Abs {
  std::string Path;
  Error Err;
};
Abs absPath(const std::string& p);

}  // namespace kiv::driver
