// The run sequence: banner, level table, user tally, display file, end.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/console.h"
#include "host/files.h"
#include "report/display_file.h"
#include "report/siblings.h"
#include "runtime/drives.h"

namespace palvex {

inline constexpr std::string_view kBannerTitle = "Palvex v2.0";
inline constexpr std::string_view kBannerNotice = "Freeware (C) 2026 The Palvex Developers";

/// The steps of a run, in order; the error report's address names the failing one.
enum class Step : unsigned { Banner = 1, LevelTable = 2, UserTally = 3, DisplayFile = 4, End = 5 };

struct RunOptions {
  /// No banner and no key prompt: the console gets only an error report and warnings.
  bool quiet = false;
  /// The board's drives; without them C: is the host's root.
  std::optional<Drives> drives;
  /// Host directories the run was pointed to (each -C and --drive directory, absolute and real),
  /// with what each is for: judged with the working directory before anything is read.
  std::vector<std::pair<std::string, std::string>> directories;
  /// After a run that succeeds, one line on standard error for each file it wrote.
  bool verbose = false;
  /// The title bar's and the credit line's words.
  BulletinWords words{};
  /// The bulletin's siblings, written with the display file; none for the board's own run.
  std::vector<SiblingRequest> siblings{};
};

/// Runs the whole report on `files`, the banner and any error report on `console`; returns the
/// exit status, 0 or the number of the run-time error.
int run(host::Files& files, host::Console& console, const RunOptions& options = {});

}  // namespace palvex
