// How a resolved name reaches the host: one component at a time through directories held open,
// every entry judged by who may have put it there; what that defends against is in
// docs/reliability.md, "A shared display directory".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/files.h"
#include "runtime/file_name.h"
#include "runtime/open_failure.h"
#include "runtime/runtime_error.h"

namespace palvex {

/// The most links one name may pass through, as the kernel counts them.
inline constexpr int kMaxLinks = 40;

/// The administrator's account, trusted everywhere.
inline constexpr std::uint32_t kRootUser = 0;

/// Whom a walk trusts in a directory others may write, beside root, the running user and the
/// directory's owner.
struct WalkTrust {
  /// The owner of the configuration the run accepted, for the user file's and the display file's
  /// walks: whoever may write the configuration decides where those lead anyway.
  std::optional<std::uint32_t> configurationOwner;
};

/// The first entry on a walk's way that an account other than the running user and root may
/// change: a directory or file of another owner, or a directory whose entries others may rename.
struct OtherWriter {
  std::string path;  // its host path
  /// Who: its owner (`owner` set), or those SharedBy names.
  std::optional<std::uint32_t> owner;
  SharedBy sharedBy = SharedBy::Everyone;
  std::uint32_t group = 0;
};

/// How a refusal words who else may write a directory.
SharedBy sharedByOf(host::OtherWriters writers);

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
  /// What the held directory's owner is and who else may write it.
  host::EntryInfo directoryInfo;
  host::OtherWriters directoryWriters = host::OtherWriters::None;
  /// The first entry on the way, the held directory included, that others may change.
  std::optional<OtherWriter> otherWriter;
};

/// How often a walk, and the open after it, is made when a name changed under it; see
/// docs/reliability.md, "A shared display directory".
inline constexpr int kWalkTries = 8;

/// Walks `name` for a file to be opened in `mode`, from the part of its host path the host
/// trusts (POSIX: the root), judging every entry on the way by `trust`. The name's own components
/// are matched without regard to letter case (the exact name first, then the first match in
/// byte order; in a directory others may write, two matches that are not one file are refused),
/// a link's target and the host's own components as they stand. Throws the open's run-time error:
/// 76 for a missing or non-directory component on the way, 75 for a refused link or entry, more
/// than kMaxLinks links or a name that is a directory of its own; a name that changed between its
/// look and its use sets `changed`. `where` names the file in the explanation of a failure, which
/// says what on the way stood in it.
WalkedName walkName(host::Files& host, const ResolvedName& name, OpenMode mode,
                    const FileContext& where, const WalkTrust& trust = {});

/// Walks the absolute host path `path` for a file to be opened in `mode` as walkName walks a
/// board's name, its components matched as they stand. A path that ends in a separator names a
/// directory (75).
WalkedName walkHostPath(host::Files& host, const std::string& path, OpenMode mode,
                        const FileContext& where, const WalkTrust& trust = {});

/// Walks the host directory `path` (absolute and real) from the part the host trusts, judging
/// every entry on the way as a walk does, and closes what it held. Throws as walkName does, with
/// `where` naming what the directory is for.
void judgeHostDirectory(host::Files& host, const std::string& path, const FileContext& where);

}  // namespace palvex
