// The user file tally: how many records of USERS.DAT carry each configured level.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "report/level_table.h"
#include "runtime/file_access.h"

namespace palvex {

inline constexpr std::string_view kUserFileName = "USERS.DAT";
inline constexpr std::size_t kUserRecordLength = 1024;
inline constexpr std::size_t kSecurityLevelOffset = 408;

/// The security level the two bytes at a record's kSecurityLevelOffset hold: a signed 16-bit
/// integer, the low byte first.
constexpr std::int16_t securityLevelOf(const unsigned char* level) {
  return static_cast<std::int16_t>(level[0] | (level[1] << 8));
}

/// Opens prefix + USERS.DAT on channel 1 for reading, adds every record's security level to the
/// count of every entry with exactly that level, and returns the number of whole records, N.
std::int64_t tallyUsers(FileTable& files, const ReportSettings& settings,
                        std::vector<LevelEntry>& levels);

}  // namespace palvex
