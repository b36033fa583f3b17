#include "runtime/drives.h"

namespace palvex {
namespace {

// Whether `root` holds `path`: the path is the root or lies below it, on a component boundary.
bool holds(const std::string& root, const std::string& path) {
  if (path.compare(0, root.size(), root) != 0) return false;
  return path.size() == root.size() || root.ends_with('/') || path[root.size()] == '/';
}

Drives withRoots(const DriveRoots& system, const DriveRoots& mapped) {
  Drives drives;
  for (const auto* roots : {&system, &mapped}) {
    for (const auto& [letter, root] : *roots) {
      if (letter < 'A' || letter > 'Z') continue;
      drives.roots[static_cast<std::size_t>(letter - 'A')] = root;
    }
  }
  return drives;
}

}  // namespace

const std::string* Drives::root(char letter) const {
  if (letter < 'A' || letter > 'Z') return nullptr;
  const auto& slot = roots[static_cast<std::size_t>(letter - 'A')];
  return slot ? &*slot : nullptr;
}

std::vector<std::string> hostComponents(std::string_view path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '/') {
      if (!part.empty()) parts.push_back(std::move(part));
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

std::string joinHostPath(const std::string& directory, const std::string& name) {
  return directory.ends_with('/') ? directory + name : directory + "/" + name;
}

std::string hostDirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return path;
  return path.substr(0, slash == path.find('/') ? slash + 1 : slash);
}

std::string lastHostComponent(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<Drives> mapDrives(const DriveRoots& system, const DriveRoots& mapped,
                                const std::string& workingDirectory) {
  Drives drives = withRoots(system, mapped);
  // Roots that hold the working directory are all prefixes of it, so the longest is the deepest.
  std::optional<std::size_t> deepest;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string* root = drives.root(letter);
    if (!root || !holds(*root, workingDirectory)) continue;
    // Strictly deeper only: on a tie the lower letter, met first, stays.
    if (deepest && root->size() <= *deepest) continue;
    deepest = root->size();
    drives.current = letter;
    drives.currentDirectory =
        hostComponents(std::string_view(workingDirectory).substr(root->size()));
  }
  if (!deepest) return std::nullopt;
  return drives;
}

Drives hostDrives(const DriveRoots& system, const std::optional<std::string>& workingDirectory) {
  if (workingDirectory) {
    if (auto drives = mapDrives(system, {}, *workingDirectory)) return *drives;
  }
  // Relative names on the current drive need a working directory; the others still resolve.
  return withRoots(system, {});
}

}  // namespace palvex
