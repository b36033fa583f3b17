// The board's drives: which host directory each letter stands for, and which drive and directory
// are current. A board inside a DOS emulator sees host directories as drives; Palvex serves it
// with the same letters.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace palvex {

struct Drives {
  /// Each letter's root as an absolute, real host path; an empty slot is no drive.
  std::array<std::optional<std::string>, 26> roots;
  /// The current drive, 'A' to 'Z'.
  char current = 'C';
  /// The working directory's host components below the current drive's root; nullopt when the
  /// host could not tell the working directory.
  std::optional<std::vector<std::string>> currentDirectory;

  /// The root of `letter` (upper case), or nullptr when there is no such drive.
  const std::string* root(char letter) const;
};

/// The drives of a run that maps none: C: is the host's root and holds `workingDirectory`.
Drives hostRootDrives(const std::optional<std::string>& workingDirectory);

/// Drives with the given roots (by upper-case letter; C: is the host's root unless given). The
/// current drive is the one whose root holds `workingDirectory`, the deepest root winning and the
/// lower letter on a tie; nullopt when no root holds it. Paths are absolute and real.
std::optional<Drives> mapDrives(const std::vector<std::pair<char, std::string>>& roots,
                                const std::string& workingDirectory);

/// Splits an absolute host path into its components.
std::vector<std::string> hostComponents(std::string_view path);

}  // namespace palvex
