// The display file: the boxed, coloured table of levels that the board shows its callers.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "report/level_table.h"
#include "runtime/file_access.h"

namespace palvex {

inline constexpr std::string_view kDisplayFileExtension = ".BBS";

/// The most characters the title bar and the credit line hold between their blanks.
inline constexpr std::size_t kMaxWordsLength = 60;
inline constexpr std::string_view kDefaultTitle = "Callers By Level";
inline constexpr std::string_view kDefaultCredit = "Palvex v2.0 * The Palvex Board * +1 555 0100";
static_assert(kDefaultCredit.size() == 44);

/// The words of the title bar and of the credit line: code page 437, at most kMaxWordsLength
/// bytes each, no `@` and no control byte.
struct BulletinWords {
  std::string title{kDefaultTitle};
  std::string credit{kDefaultCredit};
};

/// The 62 cells between a bar's end blocks: `text` in `textColour` between a blank on each side,
/// and fill characters in `fillColour` that make up the rest, the left ones the smaller half; 62
/// fill characters for no text.
std::string centredBar(std::string_view text, char fill, std::string_view textColour,
                       std::string_view fillColour);

/// `userCount` / `records` x 100: the division, then the product, each rounded to the 64-bit
/// working format, then once to single; 0 for a board without records.
float shareOf(float userCount, std::int64_t records);

/// The display file's name as the configuration gives it: base + .BBS.
std::string displayFileName(const ReportSettings& settings);

/// Writes the display file's lines on channel 1, open for Output: start line, title bar, column
/// heads, one row per level, bottom border and credit line, each ended by CR LF. With `copy`,
/// every byte written is appended there too.
void writeDisplayLines(FileTable& files, const std::vector<LevelEntry>& levels,
                       std::int64_t records, const BulletinWords& words,
                       std::string* copy = nullptr);

/// Writes base + .BBS on channel 1: its lines, then the close. The old file is replaced only once
/// the new one is complete.
void writeDisplayFile(FileTable& files, const ReportSettings& settings,
                      const std::vector<LevelEntry>& levels, std::int64_t records,
                      const BulletinWords& words = {});

}  // namespace palvex
