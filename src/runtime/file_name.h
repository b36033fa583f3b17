// How a file name given by the configuration becomes the full name that is
// opened: a drive, 8.3 components, upper case, "." and ".." applied.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace palvex {

/// The longest full name accepted, counting only what the name itself contributes.
inline constexpr std::size_t kMaxFullName = 128;

struct ResolvedName {
  /// "C:" and the name's own components with their separators as typed: what the limit counts.
  std::string fullName;
  /// The working directory's host components that stay in front of the name's own ones.
  std::vector<std::string> hostDirectory;
  /// The name's own components: upper case, at most 8 characters, a dot and at most 3 more.
  std::vector<std::string> components;
};

/// Resolves `name` on the one drive, C:, whose current directory is `currentDirectory` (its host
/// components, nullopt when the host cannot tell it). Throws error 64 for a bad name and 68 for a
/// device name or another drive.
ResolvedName resolveFileName(std::string_view name,
                             const std::optional<std::vector<std::string>>& currentDirectory);

/// Splits an absolute host path into its components.
std::vector<std::string> hostComponents(std::string_view path);

}  // namespace palvex
