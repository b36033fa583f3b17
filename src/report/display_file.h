// The display file: the boxed, coloured table of levels that the board shows its callers.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "report/level_table.h"
#include "runtime/file_access.h"

namespace palvex {

inline constexpr std::string_view kDisplayFileExtension = ".BBS";
/// The credit line's text: exactly 46 bytes.
inline constexpr std::string_view kCreditText = " Palvex v2.0 * The Palvex Board * +1 555 0100 ";
static_assert(kCreditText.size() == 46);

/// `userCount` / `records` x 100: the division, then the product, each rounded to the 64-bit
/// working format, then once to single; 0 for a board without records.
float shareOf(float userCount, std::int64_t records);

/// Writes base + .BBS on channel 1: start line, title bar, column heads, one row per level,
/// bottom border and credit line, each ended by CR LF. The old file is replaced only once the
/// new one is complete.
void writeDisplayFile(FileTable& files, const ReportSettings& settings,
                      const std::vector<LevelEntry>& levels, std::int64_t records);

}  // namespace palvex
