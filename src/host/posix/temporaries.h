// The temporary file a replace writes: its name, its lock, what it takes of the file it
// replaces, and the removal of those that killed runs left.
#pragma once

#include <string>
#include <string_view>

#include "host/files.h"

namespace palvex::host::posix::temporaries {

/// A name that nothing else uses, of Palvex's pattern.
std::string freshName();
/// Whether `name` is of the pattern freshName gives.
bool isTemporaryName(std::string_view name);
/// Gives `fd` the owner and group of `like` where the running user may; -1 with errno on a
/// failure that is one.
int giveOwnership(int fd, const EntryInfo& like);
/// Locks a new temporary for as long as the run holds it; false when another run holds it.
bool lockTemporary(int fd);
/// Creates and locks a new named file in `directory`, its name in `name`; -1 with errno.
int createNamedTemporary(int directory, std::string& name);
/// Removes `name` from `directory` where it is a stale temporary: one no live run holds.
void removeIfStale(int directory, const char* name);

}  // namespace palvex::host::posix::temporaries
