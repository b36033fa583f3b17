// The configuration file PALVEX.CFG: report settings and the level table.
#pragma once

#include "textio/file_access.h"

namespace palvex {

inline constexpr std::string_view kConfigurationFile = "PALVEX.CFG";

/// Reads PALVEX.CFG from the current directory on channel 1.
void loadLevelTable(FileTable& files);

}  // namespace palvex
