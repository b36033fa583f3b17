#include "host/host_paths.h"

#include <vector>

namespace palvex::host {

namespace {

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string joined(const std::string& given, const std::string& workingDirectory);

// Windows itself takes "." and ".." in a path by its letters alone, before any name is looked
// up: so does the path a walk is given.
std::string normalised(const std::string& path) {
  const std::size_t rootEnd =
      path.starts_with("//") ? path.find('/', path.find('/', 2) + 1) : path.find('/');
  if (rootEnd == std::string::npos) return path;
  const std::string root = path.substr(0, rootEnd + 1);
  std::vector<std::string> parts;
  std::size_t start = rootEnd + 1;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(start, slash - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::string out = root;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
  if (path.ends_with('/') && !parts.empty()) out += '/';
  return out;
}

}  // namespace

std::string absolutePath(const std::string& given, const std::string& workingDirectory) {
  return normalised(joined(given, workingDirectory));
}

namespace {

std::string joined(const std::string& given, const std::string& workingDirectory) {
  std::string path = given;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  const bool drive = path.size() >= 2 && isLetter(path[0]) && path[1] == ':';
  if (drive) {
    // C:NAME is relative to that drive's current directory, which a process has only for its
    // own drive; elsewhere it is taken from the root.
    if (path.size() >= 3 && path[2] == '/') return path;
    if (workingDirectory.size() >= 2 && (workingDirectory[0] | 0x20) == (path[0] | 0x20)) {
      return joined(path.substr(2), workingDirectory);
    }
    return path.substr(0, 2) + "/" + path.substr(2);
  }
  if (path.starts_with("//")) return path;
  if (path.starts_with('/')) return workingDirectory.substr(0, 2) + path;
  return workingDirectory.ends_with('/') ? workingDirectory + path : workingDirectory + "/" + path;
}

}  // namespace

}  // namespace palvex::host
