#include "report/run.h"

#include "report/display_file.h"
#include "report/error_stop.h"
#include "report/level_table.h"
#include "report/not_kept.h"
#include "report/siblings.h"
#include "report/user_tally.h"
#include "runtime/file_access.h"

namespace palvex {
namespace {

constexpr int kYellow = 14;
constexpr int kCyan = 3;
constexpr int kBlack = 0;

void showBanner(host::Console& console) {
  console.clearScreen();
  console.setColours(kYellow, kBlack);
  console.writeOutput(std::string(kBannerTitle) + "\r\n");
  console.setColours(kCyan, kBlack);
  console.writeOutput(std::string(kBannerNotice) + "\r\n");
}

// What a replaced file could not take over is no failure: the run tells it and goes on.
void warnOfWhatWasNotKept(host::Console& console, const FileTable& files) {
  for (const auto& lost : files.notKept()) {
    console.writeError("palvex: warning: " + notKeptWarning(lost) + "\n");
  }
}

}  // namespace

int run(host::Files& system, host::Console& console, const RunOptions& options) {
  FileTable files = options.drives ? FileTable(system, *options.drives) : FileTable(system);
  Step step = Step::Banner;
  std::optional<ReportSettings> settings;
  try {
    if (!options.quiet) showBanner(console);
    step = Step::LevelTable;
    files.judgeDirectories(options.directories);
    Configuration config = loadLevelTable(files);
    settings = config.settings;
    step = Step::UserTally;
    std::int64_t records = tallyUsers(files, config.settings, config.levels);
    step = Step::DisplayFile;
    if (options.siblings.empty()) {
      writeDisplayFile(files, config.settings, config.levels, records, options.words);
    } else {
      writeBulletinFiles(files, config.settings, config.levels, records, options.words,
                         options.siblings, bulletinTimeNow());
    }
    step = Step::End;
    files.closeAllFiles();
  } catch (const RuntimeError& error) {
    warnOfWhatWasNotKept(console, files);
    return errorStop(console, files, error, step, settings ? &*settings : nullptr);
  }
  warnOfWhatWasNotKept(console, files);
  console.resetAttributes();
  return 0;
}

}  // namespace palvex
