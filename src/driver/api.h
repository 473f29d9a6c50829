// The build layer's entry points: check, build, run, run on a document.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "driver/errors.h"

namespace kiv::driver {

// From now on, a program that is done with is kept to the end of the process rather than
// torn down node by node: for a one-shot command, whose end frees all its memory at once.
// Sanitized builds, whose leak check does not look into the trees' blocks, still tear down.
void keepPrograms();

// Loads and checks the package in dir (warnings are printed by the load); only the error is kept.
Error Check(const std::string& dir);

struct BuildResult {
  std::string Path;  // the built file; empty on error
  Error Err;
};
// Loads the package and builds it at out, or at <absolute dir>/<base of dir>.kx when out is empty.
BuildResult Build(const std::string& dir, const std::string& out);

struct RunResult {
  int Status = 0;  // the program's exit status; 0 on error
  Error Err;
  int Signal = 0;  // the signal that ended the program (Status is then 1); 0 when it exited
};
// Loads, builds and runs the package in dir (empty: ".") with the program's arguments.
RunResult Run(const std::string& dir, const std::vector<std::string>& args);
// Runs the program already built in dir (empty: ".") on the document doc, building nothing.
RunResult RunDocument(const std::string& dir, const std::string& doc);

// What follows `run` (other than a lone document): the package directory and the program's
// arguments, or an error.
struct RunArgs {
  std::string Dir;
  std::vector<std::string> Args;
  Error Err;
};
RunArgs runArgs(const std::vector<std::string>& args);

// The document of the document form of `run`: exactly one argument, of at least 3 bytes,
// ending in ".oo"; none for any other list.
std::optional<std::string> documentPath(const std::vector<std::string>& args);

}  // namespace kiv::driver
