#include "report/run.h"

#include "report/display_file.h"
#include "report/error_stop.h"
#include "report/level_table.h"
#include "report/user_tally.h"
#include "runtime/file_access.h"

namespace palvex {
namespace {

constexpr int kYellow = 14;
constexpr int kCyan = 3;
constexpr int kBlack = 0;

void showBanner(host::Host& host) {
  host.clearScreen();
  host.setColours(kYellow, kBlack);
  host.writeOutput(std::string(kBannerTitle) + "\r\n");
  host.setColours(kCyan, kBlack);
  host.writeOutput(std::string(kBannerNotice) + "\r\n");
}

}  // namespace

int run(host::Host& host, const RunOptions& options) {
  FileTable files = options.drives ? FileTable(host, *options.drives) : FileTable(host);
  Step step = Step::Banner;
  std::optional<ReportSettings> settings;
  try {
    if (!options.quiet) showBanner(host);
    step = Step::LevelTable;
    Configuration config = loadLevelTable(files);
    settings = config.settings;
    step = Step::UserTally;
    std::int64_t records = tallyUsers(files, config.settings, config.levels);
    step = Step::DisplayFile;
    writeDisplayFile(files, config.settings, config.levels, records);
    step = Step::End;
    files.closeAllFiles();
  } catch (const RuntimeError& error) {
    return errorStop(host, files, error, step, settings ? &*settings : nullptr);
  }
  host.resetAttributes();
  return 0;
}

}  // namespace palvex
