// How a resolved name reaches the host: one component at a time through directories held open;
// what that defends against is in docs/reliability.md, "A shared display directory".
#pragma once

#include <optional>
#include <string>

#include "host/files.h"
#include "runtime/file_access.h"
#include "runtime/file_name.h"

namespace palvex {

/// The most links one name may pass through, as the kernel counts them.
inline constexpr int kMaxLinks = 40;

/// Where a walk ended: the directory that holds the last component, held open, and what is
/// there.
struct WalkedName {
  host::Handle directory = -1;           // the caller's to close
  std::string name;                      // the last component, as the host names it
  std::optional<host::EntryInfo> entry;  // what a look saw there; nullopt when nothing is there
  std::string hostPath;                  // the host path the walk came to, for messages
  /// A name on the way changed between its look and its open: nothing else is set, and the walk
  /// may be made again (another run may have replaced the file meanwhile).
  bool changed = false;
};

/// How often a walk, and the open after it, is made when a name changed under it; see
/// docs/reliability.md, "A shared display directory".
inline constexpr int kWalkTries = 8;

/// Walks `name` for a file to be opened in `mode`. The name's own components are matched without
/// regard to letter case (the exact name first, then the first match in byte order), a link's
/// target as it stands. Throws the open's run-time error: 76 for a missing or non-directory
/// component on the way, 75 for a refused link, more than kMaxLinks links or a name that is a
/// directory of its own; a name that changed between its look and its use sets `changed`.
/// `where` names the file in the explanation of a failure, which says what on the way stood in it.
WalkedName walkName(host::Files& host, const ResolvedName& name, OpenMode mode,
                    const FileContext& where);

}  // namespace palvex
