// What a replacement takes over of the file it replaces besides its owner and mode: its extended
// attributes and its access control list, read from the open old file and given to the new one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/files.h"

namespace palvex::host::posix::attributes {

/// What a replacement takes over of an open file, as read from it, and what it could not.
struct Carried {
  /// The extended attributes to copy, names with values, in the order the file lists them.
  std::vector<std::pair<std::string, std::string>> attributes;
  /// The file's access list as the kernel stores it (system.posix_acl_access); none where the
  /// file has none.
  std::optional<std::string> accessList;
  /// Whether the old file's access list is known, read or known to be absent: only then is the
  /// new file's own changed.
  bool accessListKnown = false;
  /// What could not be read, and then what the new file refused.
  std::vector<NotKept> notKept;
};

/// Reads from the open file `file` what a replacement made by this run takes over: its user.*
/// attributes, for a privileged run also security.selinux and trusted.*, less what
/// /etc/xattr.conf skips, and its access list. Never fails: what it cannot read is noted.
Carried readFrom(int file);
/// Gives `fd` the attributes of `carried`, noting each that is refused.
void giveAttributes(int fd, Carried& carried);
/// Gives `fd` the access list of `carried`, or takes away the one it got from its directory
/// where the old file had none; a refusal is noted.
void giveAccessList(int fd, Carried& carried);
/// What a replacement of the open file `file` made by this run would not take over for want of
/// privilege: nothing for root.
std::vector<NotKept> notKeptWithoutPrivilege(int file);

/// Whether the text of /etc/xattr.conf, `configuration`, says the attribute `name` is never to
/// be copied: a line "PATTERN skip" whose fnmatch pattern matches it.
bool skippedBy(std::string_view configuration, const std::string& name);
/// `error` in a few plain words, for a sysop.
std::string reasonOf(int error);

}  // namespace palvex::host::posix::attributes
