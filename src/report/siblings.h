// The bulletin's siblings: from the same run, beside the display file or where the sysop names
// them, the bulletin in the formats of bulletin_formats.h, each replaced as the display file is
// and all of them together with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report/bulletin_formats.h"
#include "report/display_file.h"
#include "report/level_table.h"
#include "runtime/file_access.h"

namespace palvex {

/// A sibling the command line asks for: its format, and its host path (absolute, or from the
/// working directory) where one is given; otherwise it is the display file's final host name
/// with the format's extension, in the same directory.
struct SiblingRequest {
  BulletinFormat format = BulletinFormat::Ans;
  std::optional<std::string> path;
  /// The path made absolute, once the working directory is known.
  std::string hostPath;
};

/// The time of a run as the siblings tell it.
struct BulletinTime {
  std::string generated;  // RFC 3339, UTC: 2026-12-22T03:30:00Z
  std::string date;       // the local day, CCYYMMDD
};

/// The time now, as the siblings tell it.
BulletinTime bulletinTimeNow();

/// The host path of a sibling without a path of its own: `displayHostPath`, the display file's
/// final host path, with the name's extension replaced by the format's.
std::string siblingHostPath(const std::string& displayHostPath, BulletinFormat format);

/// The channel of the `index`th sibling (from 0): the display file's is kReportChannel.
int siblingChannel(std::size_t index);

/// How a failure and --check name a sibling: its path as given, or its host name.
std::string siblingShownName(const SiblingRequest& sibling, const std::string& displayHostName);

/// The bytes of a sibling of the display file whose bytes are `display`.
std::string siblingBytes(BulletinFormat format, const std::string& display,
                         const BulletinWords& words, const std::vector<LevelEntry>& levels,
                         std::int64_t records, const BulletinTime& time);

/// Writes the display file and each of `siblings` from its lines, then replaces them all: every
/// new file written and flushed before the first is renamed, the display file first. A failure
/// while writing leaves every old file as it was; one among the renames says which are new.
void writeBulletinFiles(FileTable& files, const ReportSettings& settings,
                        const std::vector<LevelEntry>& levels, std::int64_t records,
                        const BulletinWords& words, const std::vector<SiblingRequest>& siblings,
                        const BulletinTime& time);

}  // namespace palvex
