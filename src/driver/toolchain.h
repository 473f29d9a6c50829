// The C toolchain driver: the output path, the link inputs of a package, the host compilers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "driver/errors.h"
#include "kv/syntax/ast.h"

namespace kiv::driver {

struct Built {
  std::string Path;  // the built file; empty on error
  Error Err;
};

// Builds the checked program of the package in dir (files: the root package's first, then
// imported ones; sidecars likewise) at out, or at <absolute dir>/<base of dir>.kx when out is
// empty: an executable when a non-extern main exists, else a library object.
Built link(const std::string& dir, const std::string& out, const std::vector<kv::File*>& files,
           const std::vector<std::string>& sidecars);

// Writes the unit and the runtime header into a fresh temporary directory, runs the host
// compilers there and removes it again. Relative link lines are already resolved.
Built compile(const std::vector<kv::File*>& files, const std::string& out, bool hasMain,
              const std::vector<std::string>& sidecars, const std::vector<std::string>& kxLibs,
              const std::vector<std::string>& linkLines);

// The lines of the package's link file, trimmed, empty ones dropped; none when it is missing,
// a directory or unreadable. A link file that is no regular file (a FIFO, a device) sets
// *err when err is given.
std::vector<std::string> readLinkFile(const std::string& dir, Error* err = nullptr);
// Link lines with relative paths ("-I" and "-L" paths, files) taken from the package
// directory: the compilers run elsewhere.
std::vector<std::string> resolveLinkLines(const std::string& absDir, const std::vector<std::string>& lines);
// The other built .kx files of the package directory, absolute, sorted; never the output.
std::vector<std::string> kxLibs(const std::string& absDir, const std::string& out);
// ".cc", ".cpp", ".cxx" in any letter case.
bool cppExt(std::string_view name);

// The C++ compiler driver, or an error.
struct Found {
  std::string Path;
  Error Err;
};
Found cxxCompiler(bool fltk);

// The fields of fltk-config's answers to --cxxflags and --ldflags.
struct FltkFlags {
  std::vector<std::string> Compile, Link;
  Error Err;
};
FltkFlags fltkFlags();

// Runs one compiler command in dir; its output comes back only on failure, followed by the
// C text when there is one.
Error runCC(const std::string& compiler, const std::string& dir, const std::vector<std::string>& args,
            const std::string& cText);

}  // namespace kiv::driver
