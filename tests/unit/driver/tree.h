// A fresh directory tree for the loader's tests, removed at the end of the test.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "driver/api.h"

namespace kiv::driver {

// Owns one temporary directory for the lifetime of the object; the helpers take paths relative to
// its root and create missing parent directories themselves.
class Tree {
 public:
  Tree() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kiv-load-XXXXXX").string();
    // If mkdtemp fails, root_ stays empty, and the destructor then has nothing to remove.
    if (char* d = mkdtemp(tmpl.data())) root_ = cleanPath(d);
  }
  ~Tree() {
    // The error_code form keeps a failed removal from throwing out of the destructor, which would
    // end the process.
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  // A copy would share the directory, and the first of the two to be destroyed would delete it
  // under the other.
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }
  void write(const std::string& rel, const std::string& text) const {
    std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
    std::ofstream(path(rel), std::ios::binary) << text;
  }
  void mkdir(const std::string& rel) const { std::filesystem::create_directories(path(rel)); }
  // The target is stored as written: a relative one resolves from the link's own directory and
  // need not exist.
  void symlink(const std::string& target, const std::string& rel) const {
    std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
    std::filesystem::create_symlink(target, path(rel));
  }
  void fifo(const std::string& rel) const {
    std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
    ASSERT_EQ(mkfifo(path(rel).c_str(), 0644), 0) << rel;
  }
  // The text with the tree's root written as "$T".
  std::string masked(std::string text) const {
    for (size_t at = text.find(root_); at != std::string::npos; at = text.find(root_, at))
      text.replace(at, root_.size(), "$T");
    return text;
  }

 private:
  std::string root_;
};

}  // namespace kiv::driver
