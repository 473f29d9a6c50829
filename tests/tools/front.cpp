// Test-only entry: runs the front end over a package's .kv files and prints the errors.
//
//   kiv_front lex <dir>    lexes every .kv file of dir, sorted by name
//   kiv_front parse <dir>  parses every .kv file of dir, sorted by name
//   kiv_front check <dir>  parses them, then checks them as one package; prints the
//                          warnings, then the errors
//
// Each error's text goes to stderr on its own line; the status is 1 when any file had an
// error, 2 on bad usage or an unreadable directory or file, else 0.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kv/bigstack.h"
#include "kv/check/check.h"
#include "kv/syntax/error.h"
#include "kv/syntax/lex.h"
#include "kv/syntax/parse.h"

namespace fs = std::filesystem;
using namespace kiv;

namespace {

int usage() {
  std::cerr << "usage: kiv_front lex|parse|check <dir>\n";
  return 2;
}

// The package's .kv files: plain files whose names do not begin with ".", sorted by name.
std::optional<std::vector<std::string>> kvFiles(const std::string& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    std::cerr << dir << ": " << ec.message() << "\n";
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (const fs::directory_entry& e : it) {
    std::string name = e.path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    if (name.size() < 3 || name.compare(name.size() - 3, 3, ".kv") != 0) continue;
    std::error_code sec;
    if (!e.is_regular_file(sec)) continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

// Runs one stage over every file of dir; the stage returns the file's error, if any.
int eachFile(const std::string& dir,
             const std::function<std::optional<kv::Error>(const std::string&, const std::string&)>& stage) {
  auto names = kvFiles(dir);
  if (!names) return 2;
  std::string prefix = dir;
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  int status = 0;
  for (const std::string& name : *names) {
    std::string path = prefix + name;
    auto src = readFile(path);
    if (!src) {
      std::cerr << path << ": cannot read\n";
      return 2;
    }
    if (auto err = stage(path, *src)) {
      std::cerr << err->text() << "\n";
      status = 1;
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return usage();
  std::string mode = argv[1];
  std::string dir = argv[2];
  int status = 2;
  if (mode == "lex") {
    kv::runBigStack([&] {
      status = eachFile(
          dir, [](const std::string& path, const std::string& src) { return kv::Lex(path, src).Err; });
    });
    return status;
  }
  if (mode == "parse") {
    kv::Pool pool;
    status = eachFile(
        dir, [&](const std::string& path, const std::string& src) { return kv::Parse(path, src, pool).Err; });
    return status;
  }
  if (mode == "check") {
    kv::Pool pool;
    std::vector<kv::File*> files;
    status = eachFile(dir, [&](const std::string& path, const std::string& src) {
      kv::ParseResult r = kv::Parse(path, src, pool);
      if (r.File) files.push_back(r.File);
      return r.Err;
    });
    if (status != 0) return status;
    kv::Errors errs = kv::Check(files);
    for (const kv::File* f : files)
      for (const kv::Error& w : f->Warns) std::cerr << w.text() << "\n";
    for (const kv::Error& e : errs) std::cerr << e.text() << "\n";
    return errs.empty() ? 0 : 1;
  }
  return usage();
}
