// A fresh directory for one test, made the working directory while the test runs.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace palvex::test_support {

class Scratch {
 public:
  /// A new directory in the system's temporary directory, or in `base`.
  Scratch();
  explicit Scratch(const std::filesystem::path& base);
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  /// Writes `bytes` to `name` (relative to the directory), making parent directories.
  void write(const std::string& name, const std::string& bytes) const;
  /// The bytes of `name`.
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
  /// The names in the directory (not recursive), sorted.
  std::vector<std::string> names() const;

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

/// The bytes of a file, by path.
std::string readFile(const std::filesystem::path& path);
/// Writes bytes to a file, by path.
void writeFile(const std::filesystem::path& path, const std::string& bytes);
/// Every name below `root`, however deep, relative to it.
std::set<std::string> allNames(const std::filesystem::path& root);
/// `text` with each `mark` in it replaced by `path`: how an expected line stands for a board's
/// directory.
std::string withPath(std::string text, const std::string& path, char mark = '@');

}  // namespace palvex::test_support
