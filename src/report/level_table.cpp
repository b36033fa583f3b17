#include "report/level_table.h"

#include <deque>

#include "numbers/number_parse.h"
#include "report/code_page_437.h"
#include "runtime/ascii.h"
#include "runtime/line_reader.h"
#include "runtime/runtime_error.h"

namespace palvex {

namespace {

// Lines from the file, counted, and kept for notes if asked.
struct LineSource {
  LineReader& reader;
  ConfigurationNotes* notes;
  std::size_t read = 0;      // lines read whole
  std::size_t lfInside = 0;  // the first of them holding an LF, which only a CR file keeps

  std::string get() {
    std::string line = reader.readLine();
    ++read;
    if (lfInside == 0 && line.find('\n') != std::string::npos) lfInside = read;
    if (notes) notes->lines.push_back(line);
    return line;
  }
};

// The lines after the header. Blank lines at the very end are no entries, so the test before a
// level line reads ahead while lines are blank; when a non-blank line follows, the lines read
// ahead are handed out in order, as they would have been read one by one. Blank lines parse
// without error, so reading them early moves no error of the file's; a failure of the device is
// raised where it is met.
class EntryLines {
 public:
  explicit EntryLines(LineSource& source) : source_(source) {}

  // True when only blank lines are left, for a table with room for `room` more entries.
  bool atEnd(std::size_t room) {
    if (!ahead_.empty() || pastRoom_ > 0) return false;
    // Read one by one, the lines of `room` entries would be read whole; the line after them is
    // the sixteenth level, which stops the run before it is read. Only those lines need their text.
    const std::size_t wholeLines = 2 * room;
    while (!source_.reader.atEndOfFile()) {
      std::size_t index = ahead_.size() + pastRoom_;
      std::string line;
      try {
        line = source_.get();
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
    if (ahead_.empty()) return source_.get();
    std::string line = std::move(ahead_.front());
    ahead_.pop_front();
    return line;
  }

 private:
  LineSource& source_;
  std::deque<std::string> ahead_;  // lines read ahead, in file order
  std::size_t pastRoom_ = 0;       // lines read ahead past the room: never handed out
};

}  // namespace

bool startsWithNumber(std::string_view line) {
  std::size_t i = line.find_first_not_of(" \t\n");
  if (i == std::string_view::npos) return false;
  if (line[i] == '&') return true;
  if (line[i] == '+' || line[i] == '-') i = line.find_first_not_of(" \t\n\r", i + 1);
  if (i != std::string_view::npos && line[i] == '.') i = line.find_first_not_of(" \t\n\r", i + 1);
  return i != std::string_view::npos && line[i] >= '0' && line[i] <= '9';
}

Configuration loadLevelTable(FileTable& files, ConfigurationNotes* notes) {
  files.openFile(kConfigurationFile, kReportChannel, kDefaultRecordLength, OpenMode::Input);
  files.trustOwnerOf(kReportChannel);
  LineReader reader(files, kReportChannel);
  LineSource source{reader, notes};
  Configuration config;
  std::size_t used = 0;  // lines handed out: header and entries
  std::size_t firstMispaired = 0;
  std::string lastLevel;
  try {
    reader.chooseLineEnds();
    if (notes) notes->lfEndsLines = reader.lfEndsLines();
    const bool mend = reader.hasUtf8Mark();
    if (notes) notes->utf8Mark = mend;
    source.get();
    config.settings.userFilePrefix = source.get();
    config.settings.displayFileBase = source.get();
    source.get();
    used = 4;
    EntryLines lines(source);
    while (!lines.atEnd(kMaxLevels - config.levels.size())) {
      // A sixteenth entry would have no place in the table: stop rather than drop it unseen.
      if (config.levels.size() == kMaxLevels) {
        throw RuntimeError(kSubscriptOutOfRange, Operation::StoreEntry);
      }
      LevelEntry entry;
      lastLevel = lines.next();
      ++used;
      const std::size_t levelLine = used;
      if (firstMispaired == 0 && !startsWithNumber(lastLevel)) firstMispaired = used;
      entry.level = toSingle(parseNumberText(lastLevel));
      entry.description = lines.next();
      ++used;
      // A UTF-8 file gets the characters its author typed, as near as code page 437 comes.
      if (mend) entry.description = utf8ToCodePage437(entry.description);
      entry.description.resize(kDescriptionLength, ' ');
      if (notes) {
        notes->levelLines.push_back(levelLine);
        notes->levels.push_back(entry);
      }
      config.levels.push_back(std::move(entry));
    }
  } catch (RuntimeError& error) {
    LineContext place;
    const auto operation = error.operation();
    if (operation == Operation::ParseNumber || operation == Operation::ConvertNumber) {
      place.number = used;
      place.text = lastLevel;
    } else if (operation == Operation::StoreEntry) {
      place.number = used + 1;
    } else {
      place.number = source.read + 1;
    }
    place.lastLevel = lastLevel;
    place.firstMispaired = firstMispaired;
    place.lfInside = source.lfInside;
    error.context().line = std::move(place);
    throw;
  }
  files.closeFile(kReportChannel);
  return config;
}

}  // namespace palvex
