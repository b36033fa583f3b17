#include "report/level_table.h"

namespace palvex {

void loadLevelTable(FileTable& files) {
  files.openFile(kConfigurationFile, 1, kDefaultRecordLength, OpenMode::Input);
  files.closeFile(1);
}

}  // namespace palvex
