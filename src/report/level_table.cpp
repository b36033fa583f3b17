#include "report/level_table.h"

#include "runtime/line_reader.h"
#include "numbers/number_parse.h"
#include "runtime/runtime_error.h"

namespace palvex {

namespace {
constexpr int kChannel = 1;
}  // namespace

Configuration loadLevelTable(FileTable& files) {
  files.openFile(kConfigurationFile, kChannel, kDefaultRecordLength, OpenMode::Input);
  chooseLineEnds(files, kChannel);
  Configuration config;
  readLine(files, kChannel);
  config.settings.userFilePrefix = readLine(files, kChannel);
  config.settings.displayFileBase = readLine(files, kChannel);
  readLine(files, kChannel);
  while (!atEndOfFile(files, kChannel)) {
    // A sixteenth entry would have no place in the table: stop rather than drop it unseen.
    if (config.levels.size() == kMaxLevels) {
      throw RuntimeError(kSubscriptOutOfRange, Operation::StoreEntry);
    }
    LevelEntry entry;
    entry.level = toSingle(parseNumberText(readLine(files, kChannel)));
    entry.description = readLine(files, kChannel);
    entry.description.resize(kDescriptionLength, ' ');
    config.levels.push_back(std::move(entry));
  }
  files.closeFile(kChannel);
  return config;
}

}  // namespace palvex
