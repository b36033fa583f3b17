#include "report/run.h"

#include "host/host_text.h"
#include "report/display_file.h"
#include "report/error_stop.h"
#include "report/explanation.h"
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

std::string counted(std::int64_t count, const char* what) {
  return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

// For a log: what the run wrote, as the configuration names it and where it led.
void tellWhatWasWritten(host::Console& console, const FileTable& files, std::int64_t records,
                        std::size_t levels) {
  for (const auto& file : files.written()) {
    console.writeError("palvex: wrote " + shownText(file.name) + " (" +
                       host::shownHostText(file.hostPath) + "): " + counted(records, "record") +
                       ", " + counted(static_cast<std::int64_t>(levels), "level") + "\n");
  }
}

}  // namespace

int run(host::Files& system, host::Console& console, const RunOptions& options) {
  FileTable files = options.drives ? FileTable(system, *options.drives) : FileTable(system);
  Step step = Step::Banner;
  std::optional<ReportSettings> settings;
  std::int64_t records = 0;
  std::size_t levels = 0;
  try {
    if (!options.quiet) showBanner(console);
    step = Step::LevelTable;
    files.judgeDirectories(options.directories);
    Configuration config = loadLevelTable(files);
    settings = config.settings;
    step = Step::UserTally;
    levels = config.levels.size();
    records = tallyUsers(files, config.settings, config.levels);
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
    return errorStop(console, files, error, step, settings ? &*settings : nullptr,
                     options.quiet ? KeyPrompt::Never : KeyPrompt::OnATerminal);
  }
  warnOfWhatWasNotKept(console, files);
  if (options.verbose) tellWhatWasWritten(console, files, records, levels);
  console.resetAttributes();
  return 0;
}

}  // namespace palvex
