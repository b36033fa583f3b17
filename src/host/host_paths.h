// Host paths a sysop gives on the command line, made absolute in the form every Files call
// takes: '/' between components after the root ("/" on POSIX, "C:/" on Windows).
#pragma once

#include <string>

namespace palvex::host {

/// `path` as an absolute host path: as it is where it is absolute, otherwise from
/// `workingDirectory`, an absolute host path. Nothing is resolved: "." and ".." stay for the walk.
std::string absolutePath(const std::string& path, const std::string& workingDirectory);

}  // namespace palvex::host
