#include "runtime/drives.h"

#include <algorithm>

namespace palvex {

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

Drives hostRootDrives(const std::optional<std::string>& workingDirectory) {
  Drives drives;
  drives.roots['C' - 'A'] = "/";
  if (workingDirectory) drives.currentDirectory = hostComponents(*workingDirectory);
  return drives;
}

std::optional<Drives> mapDrives(const std::vector<std::pair<char, std::string>>& roots,
                                const std::string& workingDirectory) {
  Drives drives;
  drives.roots['C' - 'A'] = "/";
  for (const auto& [letter, root] : roots) drives.roots[static_cast<std::size_t>(letter - 'A')] = root;

  const std::vector<std::string> here = hostComponents(workingDirectory);
  std::optional<std::size_t> deepest;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string* root = drives.root(letter);
    if (!root) continue;
    std::vector<std::string> base = hostComponents(*root);
    if (base.size() > here.size() || !std::equal(base.begin(), base.end(), here.begin())) continue;
    // Strictly deeper only: on a tie the lower letter, met first, stays.
    if (deepest && base.size() <= *deepest) continue;
    deepest = base.size();
    drives.current = letter;
    drives.currentDirectory = std::vector<std::string>(
        here.begin() + static_cast<std::ptrdiff_t>(base.size()), here.end());
  }
  if (!deepest) return std::nullopt;
  return drives;
}

}  // namespace palvex
