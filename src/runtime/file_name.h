// How a file name given by the configuration becomes the full name that is
// opened: a drive, 8.3 components, upper case, "." and ".." applied.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/drives.h"

namespace palvex {

/// The longest full name accepted, counting only what the name itself contributes.
inline constexpr std::size_t kMaxFullName = 128;

struct ResolvedName {
  /// The drive, a colon and the name's own components with their separators as typed: what the
  /// limit counts.
  std::string fullName;
  /// The drive's root, a host path.
  std::string hostRoot;
  /// The host components between the root and the name's own ones: what is left of the working
  /// directory's components.
  std::vector<std::string> hostDirectory;
  /// The name's own components: upper case, at most 8 characters, a dot and at most 3 more.
  std::vector<std::string> components;
};

/// A component of a name that is longer than 8.3: as typed, and what the
/// resolver makes of it, nullopt where it refuses it (a name part of nine or more characters
/// followed by a dot is a second dot).
struct CutComponent {
  std::string typed;
  std::optional<std::string> cut;
};

/// The components of `name` longer than 8.3, in order; "." and ".." are none.
std::vector<CutComponent> cutComponents(std::string_view name);

/// Resolves `name` on `drives`. Throws error 64 for a bad name and 68 for a device name or a drive
/// that does not exist.
ResolvedName resolveFileName(std::string_view name, const Drives& drives);

/// The host path a resolved name stands for, before letter case is matched on the host, with the
/// name's own components in the board's bytes.
std::string hostPathOf(const ResolvedName& name);

}  // namespace palvex
