// Owners and links: whose links a run follows and whose stale temporaries it removes, and what a
// symbolic link or a junction holds.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "host/files.h"

namespace palvex::host::windows {

/// Whether `owner` may have planted a link that Palvex follows: the running user, or the
/// Administrators group when the process is elevated, as what an elevated run creates may belong
/// to that group.
Result<bool> isTrustedOwner(PSID owner);

/// Whether a stale temporary of `owner` is the run's to remove: the running user's, or anyone's
/// when the process is elevated, as root removes anyone's on POSIX.
Result<bool> mayRemoveFilesOf(PSID owner);

/// What a symbolic link or a junction holds: its substitute name, "\\??\\C:\\BBS" for an absolute
/// target, or a path relative to the link's directory.
struct ReparseTarget {
  std::wstring path;
  bool relative = false;
};

/// The target of the open reparse point `link`; nullopt for another kind, or where the file
/// system gives no reparse data.
std::optional<ReparseTarget> reparseTarget(HANDLE link);

}  // namespace palvex::host::windows
