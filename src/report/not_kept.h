// What a replaced display file's new one could not take over of the old one, in words: the
// warning a run writes, and the finding of a check.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/files.h"
#include "runtime/file_access.h"

namespace palvex {

/// The warning for `lost`, without "palvex: warning: " and line end.
std::string notKeptWarning(const NotKeptFrom& lost);

/// The finding for what a run would not give the new display file for want of privilege;
/// `notKept` is not empty.
std::string notKeptFinding(const std::vector<host::NotKept>& notKept);

/// A host's bytes (a path, an attribute's name) fit for one line of a UTF-8 terminal: valid
/// UTF-8 as it is, but C0 and C1 controls, DEL and every byte of no valid character as \xNN,
/// byte by byte.
std::string shownHostText(std::string_view bytes);

}  // namespace palvex
