#include "report/level_table.h"

#include <deque>

#include "numbers/number_parse.h"
#include "report/code_page_437.h"
#include "runtime/ascii.h"
#include "runtime/line_reader.h"
#include "runtime/runtime_error.h"

namespace palvex {

namespace {

// Enough of a line for a message to show what it holds.
constexpr std::size_t kShapeText = 256;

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

bool startsWithNumber(std::string_view line) { return numberShapeOf(line).digits; }

std::optional<Mispairing> findMispairing(const std::vector<LineShape>& lines,
                                         const std::vector<LevelEntry>& levels) {
  using Kind = Mispairing::Kind;
  for (std::size_t at = kFirstEntryLine; at <= lines.size(); at += 2) {
    const LineShape& level = lines[at - 1];
    if (level.number) continue;
    const LineShape* next = at < lines.size() ? &lines[at] : nullptr;
    if (next && !next->number) continue;
    if (level.blank) return Mispairing{Kind::BlankLevel, at, level.text, next ? next->text : "", 0};
    const std::size_t previous = at - 1;
    const LineShape& before = lines[previous - 1];
    if (before.number && previous < kFirstEntryLine) {
      return Mispairing{Kind::MissingHeader, previous, before.text, "", 0};
    }
    if (before.number) {
      const std::size_t entry = (previous - 1 - kFirstEntryLine) / 2;
      float value = entry < levels.size() ? levels[entry].level : 0.0f;
      return Mispairing{Kind::MissingDescription, previous, before.text, "", value};
    }
    if (before.blank) return Mispairing{Kind::BlankBefore, previous, before.text, level.text, 0};
    return Mispairing{Kind::TextLevel, at, level.text, "", 0};
  }
  return std::nullopt;
}

Configuration loadLevelTable(FileTable& files, ConfigurationNotes* notes) {
  files.openFile(kConfigurationFile, kReportChannel, kDefaultRecordLength, OpenMode::Input);
  files.trustOwnerOf(kReportChannel);
  LineReader reader(files, kReportChannel);
  LineSource source{reader, notes};
  Configuration config;
  std::size_t used = 0;           // lines handed out: header and entries
  std::vector<LineShape> shapes;  // of the lines handed out
  auto handOut = [&](std::string line) {
    ++used;
    shapes.push_back({isBlank(line), startsWithNumber(line), line.substr(0, kShapeText)});
    return line;
  };
  std::string lastLevel;
  float lastValue = 0;
  try {
    reader.chooseLineEnds();
    if (notes) notes->lfEndsLines = reader.lfEndsLines();
    config.settings.utf16 = reader.utf16();
    if (notes) notes->utf16 = reader.utf16();
    const bool mend = reader.hasUtf8Mark();
    if (notes) notes->utf8Mark = mend;
    handOut(source.get());
    config.settings.userFilePrefix = handOut(source.get());
    config.settings.displayFileBase = handOut(source.get());
    handOut(source.get());
    EntryLines lines(source);
    while (!lines.atEnd(kMaxLevels - config.levels.size())) {
      // A sixteenth entry would have no place in the table: stop rather than drop it unseen.
      if (config.levels.size() == kMaxLevels) {
        throw RuntimeError(kSubscriptOutOfRange, Operation::StoreEntry);
      }
      LevelEntry entry;
      lastLevel = handOut(lines.next());
      const std::size_t levelLine = used;
      entry.level = toSingle(parseNumberText(lastLevel));
      lastValue = entry.level;
      entry.description = handOut(lines.next());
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
    place.lastValue = lastValue;
    place.mispairing = findMispairing(shapes, config.levels);
    place.lfInside = source.lfInside;
    place.utf16 = config.settings.utf16;
    if (notes) notes->mispairing = place.mispairing;
    error.context().line = std::move(place);
    throw;
  }
  if (notes) notes->mispairing = findMispairing(shapes, config.levels);
  files.closeFile(kReportChannel);
  return config;
}

}  // namespace palvex
