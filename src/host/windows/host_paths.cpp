#include "host/host_paths.h"

namespace palvex::host {

namespace {

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::string absolutePath(const std::string& given, const std::string& workingDirectory) {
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
      return absolutePath(path.substr(2), workingDirectory);
    }
    return path.substr(0, 2) + "/" + path.substr(2);
  }
  if (path.starts_with("//")) return path;
  if (path.starts_with('/')) return workingDirectory.substr(0, 2) + path;
  return workingDirectory.ends_with('/') ? workingDirectory + path : workingDirectory + "/" + path;
}

}  // namespace palvex::host
