// The configuration file PALVEX.CFG: report settings and the level table.
#pragma once

#include <optional>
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
  /// The file looks like UTF-16, which is read as code page 437: what a failure's explanation
  /// adds.
  std::optional<Utf16Form> utf16 = std::nullopt;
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

/// What a look at the configuration learns beyond its table.
struct ConfigurationNotes {
  /// The file starts with the UTF-8 byte-order mark and is UTF-8: descriptions were decoded.
  bool utf8Mark = false;
  /// Whether an LF alone ends a line (the file holds no CR), once the reader has chosen.
  std::optional<bool> lfEndsLines;
  /// The lines as read, without line ends; line n is lines[n - 1].
  std::vector<std::string> lines;
  /// The line number of each entry's level line (its description is on the next), and the entry
  /// as read, for every entry read whole.
  std::vector<std::size_t> levelLines;
  std::vector<LevelEntry> levels;
  /// Where levels and descriptions stop pairing, as far as the file was read.
  std::optional<Mispairing> mispairing;
  /// The UTF-16 the file looks like.
  std::optional<Utf16Form> utf16;
};

/// Reads PALVEX.CFG from the current directory on channel 1. Throws 62 for a missing header or
/// description line, 9 for a sixteenth level, and the errors of the number parser, each with the
/// line it was met on. With `notes`, fills them in as far as the file was read.
Configuration loadLevelTable(FileTable& files, ConfigurationNotes* notes = nullptr);

/// True when the number parser finds a digit at the start of a level line; one where it finds
/// none reads as level 0.
bool startsWithNumber(std::string_view line);

/// What the pairing of levels and descriptions needs to know of one line.
struct LineShape {
  bool blank = false;
  bool number = false;  // startsWithNumber
  std::string text;     // the line, or its start where it is long
};

/// The first line where levels and descriptions stop pairing in `lines` (line n is lines[n - 1],
/// the header first), `levels` being the entries they gave; nullopt where they pair. A level
/// line that holds no number breaks the pairing only where the line after it holds one or the
/// file ends there: otherwise it is a level 0 with its own description.
std::optional<Mispairing> findMispairing(const std::vector<LineShape>& lines,
                                         const std::vector<LevelEntry>& levels);

/// The first line number of the level table.
inline constexpr std::size_t kFirstEntryLine = 5;

}  // namespace palvex
