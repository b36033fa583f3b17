// The board's drives: which host directory each letter stands for, and which drive and directory
// are current. A board inside a DOS emulator sees host directories as drives; Palvex serves it
// with the same letters.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace palvex {

/// Drive letters (upper case) with their roots as host paths.
using DriveRoots = std::vector<std::pair<char, std::string>>;

struct Drives {
  /// Each letter's root as an absolute, real host path; an empty slot is no drive.
  std::array<std::optional<std::string>, 26> roots;
  /// The current drive, 'A' to 'Z'.
  char current = 'C';
  /// The working directory's host components below the current drive's root; nullopt when the
  /// host could not tell the working directory, or no drive holds it.
  std::optional<std::vector<std::string>> currentDirectory;

  /// The root of `letter` (upper case), or nullptr when there is no such drive.
  const std::string* root(char letter) const;
};

/// The drives of a run that maps none: the host's own, `system`, the current one holding
/// `workingDirectory` as mapDrives finds it.
Drives hostDrives(const DriveRoots& system, const std::optional<std::string>& workingDirectory);

/// The host's drives `system` with `mapped` in place of those of the same letter. The current
/// drive is the one whose root holds `workingDirectory`, the deepest root winning and the lower
/// letter on a tie; nullopt when no root holds it. Paths are absolute and real.
std::optional<Drives> mapDrives(const DriveRoots& system, const DriveRoots& mapped,
                                const std::string& workingDirectory);

/// Splits a host path, or the part of one below a root, into its components.
std::vector<std::string> hostComponents(std::string_view path);

/// `directory` with `name` after it, as a host joins them.
std::string joinHostPath(const std::string& directory, const std::string& name);

/// The directory holding host path `path`'s last component, a root keeping its separator ("/"
/// for "/NAME", "C:/" for "C:/NAME"); a root, or a path without a separator, is its own.
std::string hostDirectoryOf(const std::string& path);

/// The last component of host path `path`: what follows its last separator.
std::string lastHostComponent(const std::string& path);

}  // namespace palvex
