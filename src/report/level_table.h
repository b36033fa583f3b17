// The configuration file PALVEX.CFG: report settings and the level table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime/file_access.h"

namespace palvex {

inline constexpr std::string_view kConfigurationFile = "PALVEX.CFG";
inline constexpr std::size_t kMaxLevels = 15;
inline constexpr std::size_t kDescriptionLength = 26;

/// Configuration lines 2 and 3, as they stand.
struct ReportSettings {
  std::string userFilePrefix;   // USERS.DAT is appended to it
  std::string displayFileBase;  // .BBS is appended to it
};

struct LevelEntry {
  float level = 0;
  std::string description;  // exactly kDescriptionLength bytes
  float userCount = 0;      // a whole number
};

struct Configuration {
  ReportSettings settings;
  std::vector<LevelEntry> levels;  // at most kMaxLevels, in file order
};

/// Reads PALVEX.CFG from the current directory on channel 1. Throws 62 for a missing header or
/// description line, 9 for a sixteenth level, and the errors of the number parser.
Configuration loadLevelTable(FileTable& files);

}  // namespace palvex
