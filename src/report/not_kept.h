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

}  // namespace palvex
