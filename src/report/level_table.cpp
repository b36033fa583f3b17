#include "report/level_table.h"

#include <deque>

#include "runtime/line_reader.h"
#include "numbers/number_parse.h"
#include "runtime/runtime_error.h"

namespace palvex {

namespace {
constexpr int kChannel = 1;

// Blank as the line reader gives it: NULs are already gone, and LF is part of a line only where
// CR ends the lines.
bool isBlank(const std::string& line) {
  return line.find_first_not_of(" \t\n") == std::string::npos;
}

// The lines after the header. Blank lines at the very end are no entries, so the test before a
// level line reads ahead while lines are blank; when a non-blank line follows, the lines read
// ahead are handed out in order, as they would have been read one by one. Blank lines parse
// without error, so reading them early moves no error of the file's; a failure of the device is
// raised where it is met.
class EntryLines {
 public:
  explicit EntryLines(FileTable& files) : files_(files) {}

  // True when only blank lines are left, for a table with room for `room` more entries.
  bool atEnd(std::size_t room) {
    if (!ahead_.empty() || pastRoom_ > 0) return false;
    // Read one by one, the lines of `room` entries would be read whole; the line after them is
    // the sixteenth level, which stops the run before it is read. Only those lines need their text.
    const std::size_t wholeLines = 2 * room;
    while (!atEndOfFile(files_, kChannel)) {
      std::size_t index = ahead_.size() + pastRoom_;
      std::string line;
      try {
        line = readLine(files_, kChannel);
      } catch (const RuntimeError& error) {
        // A line too long to read is not blank; past the room, the sixteenth level comes first.
        if (error.number() != kIllegalFunctionCall || index < wholeLines) throw;
        ++pastRoom_;
        return false;
      }
      bool blank = isBlank(line);
      if (index < wholeLines) {
        ahead_.push_back(std::move(line));
      } else {
        ++pastRoom_;
      }
      if (!blank) return false;
    }
    ahead_.clear();
    pastRoom_ = 0;
    return true;
  }

  // The next line; a line never read ahead is read now.
  std::string next() {
    if (ahead_.empty()) return readLine(files_, kChannel);
    std::string line = std::move(ahead_.front());
    ahead_.pop_front();
    return line;
  }

 private:
  FileTable& files_;
  std::deque<std::string> ahead_;  // lines read ahead, in file order
  std::size_t pastRoom_ = 0;       // lines read ahead past the room: never handed out
};

}  // namespace

Configuration loadLevelTable(FileTable& files) {
  files.openFile(kConfigurationFile, kChannel, kDefaultRecordLength, OpenMode::Input);
  chooseLineEnds(files, kChannel);
  Configuration config;
  readLine(files, kChannel);
  config.settings.userFilePrefix = readLine(files, kChannel);
  config.settings.displayFileBase = readLine(files, kChannel);
  readLine(files, kChannel);
  EntryLines lines(files);
  while (!lines.atEnd(kMaxLevels - config.levels.size())) {
    // A sixteenth entry would have no place in the table: stop rather than drop it unseen.
    if (config.levels.size() == kMaxLevels) {
      throw RuntimeError(kSubscriptOutOfRange, Operation::StoreEntry);
    }
    LevelEntry entry;
    entry.level = toSingle(parseNumberText(lines.next()));
    entry.description = lines.next();
    entry.description.resize(kDescriptionLength, ' ');
    config.levels.push_back(std::move(entry));
  }
  files.closeFile(kChannel);
  return config;
}

}  // namespace palvex
