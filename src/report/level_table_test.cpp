#include "report/level_table.h"

#include <gtest/gtest.h>

#include "numbers/number_parse.h"
#include "runtime/ascii.h"
#include "runtime/line_reader.h"
#include "support/errors.h"
#include "support/pass_through_files.h"
#include "support/scratch.h"

namespace palvex {
namespace {

using test_support::errorOf;

const std::string kHeader = "Palvex\r\nC:\\BBS\\\r\nC:\\BBS\\LEVELS\r\nlevels\r\n";
const std::string kLfHeader = "Palvex\nC:\\BBS\\\nC:\\BBS\\LEVELS\nlevels\n";

Configuration load(const std::string& bytes, host::Files& host = host::systemFiles()) {
  test_support::Scratch dir;
  dir.write("PALVEX.CFG", bytes);
  FileTable files(host);
  Configuration config = loadLevelTable(files);
  EXPECT_THROW(files.fileLength(1), std::logic_error);  // the file was closed
  return config;
}

int loadError(const std::string& bytes) {
  return errorOf([&] { load(bytes); });
}

using Entries = std::vector<std::pair<float, std::string>>;  // descriptions as typed

Entries entriesOf(const Configuration& config) {
  Entries entries;
  for (const auto& entry : config.levels) entries.emplace_back(entry.level, entry.description);
  return entries;
}

Entries padded(Entries entries) {
  for (auto& entry : entries) entry.second.resize(kDescriptionLength, ' ');
  return entries;
}

std::string fifteenEntries(int count = 15) {
  std::string config = kHeader;
  for (int i = 1; i <= count; ++i) config += std::to_string(i) + "\r\nLevel\r\n";
  return config;
}

TEST(LevelTable, EmptyTableAndSettings) {
  Configuration config = load(kHeader);
  EXPECT_EQ(config.settings.userFilePrefix, "C:\\BBS\\");
  EXPECT_EQ(config.settings.displayFileBase, "C:\\BBS\\LEVELS");
  EXPECT_TRUE(config.levels.empty());
}

TEST(LevelTable, DescriptionsAreCutOrPaddedTo26Bytes) {
  Configuration config = load(kHeader + "10\r\n" + std::string(30, 'd') +
                              "\r\n"
                              " 10\r\nabc\r\n"
                              "10 Normal users\r\n\r\n"
                              "010\r\n" +
                              std::string(26, 'e') +
                              "\r\n"
                              "-1\r\n  Sysop\r\n\x1a");
  ASSERT_EQ(config.levels.size(), 5u);
  EXPECT_EQ(config.levels[0].description, std::string(26, 'd'));
  EXPECT_EQ(config.levels[1].description, "abc" + std::string(23, ' '));
  EXPECT_EQ(config.levels[2].description, std::string(26, ' '));
  EXPECT_EQ(config.levels[3].description, std::string(26, 'e'));
  EXPECT_EQ(config.levels[4].description, "  Sysop" + std::string(19, ' '));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(config.levels[static_cast<std::size_t>(i)].level, 10.0f);
    EXPECT_EQ(config.levels[static_cast<std::size_t>(i)].userCount, 0.0f);
  }
  EXPECT_EQ(config.levels[4].level, -1.0f);
}

TEST(LevelTable, LinesOfAFileWithoutCrEndInLf) {
  struct Case {
    std::string name;
    std::string bytes;
    Entries entries;
  };
  const std::vector<Case> cases = {
      {"LF line ends", kLfHeader + "10\nNew\n20 x\nOld\n", {{10, "New"}, {20, "Old"}}},
      {"no line end at the end", kLfHeader + "10\nNew", {{10, "New"}}},
      {"Ctrl-Z, then a CR", kLfHeader + "10\nNew\n\03220\r\nOld\r\n", {{10, "New"}}},
      {"NUL bytes", kLfHeader + std::string("1\0000\nN\0ew\n", 9), {{10, "New"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Configuration config = load(c.bytes);
    EXPECT_EQ(config.settings.userFilePrefix, "C:\\BBS\\");
    EXPECT_EQ(config.settings.displayFileBase, "C:\\BBS\\LEVELS");
    EXPECT_EQ(entriesOf(config), padded(c.entries));
  }
}

TEST(LevelTable, BlankLinesAtTheEndAreNoEntries) {
  struct Case {
    std::string name;
    std::string bytes;
    Entries entries;
  };
  const std::string ten = kHeader + "10\r\nNew\r\n";
  const std::vector<Case> cases = {
      {"one empty line", ten + "\r\n", {{10, "New"}}},
      {"two empty lines", ten + "\r\n\r\n", {{10, "New"}}},
      {"a lone CR", ten + "\r", {{10, "New"}}},
      {"blanks and tabs", ten + " \t \r\n\t\r\n  \r\n", {{10, "New"}}},
      {"LF bytes where CR ends lines", ten + "\n \r\n\t\n\t\r\n\n\n", {{10, "New"}}},
      {"NUL bytes", ten + std::string("\0 \0\r\n\0", 6), {{10, "New"}}},
      {"then a Ctrl-Z", ten + "\r\n \r\n\03220\r\nOld\r\n", {{10, "New"}}},
      {"LF line ends", kLfHeader + "10\nNew\n\n \t\n\n", {{10, "New"}}},
      {"nothing but blank lines", kHeader + "\r\n \r\n\r\n", {}},
      // Followed by a non-blank line, blank lines are entries as they always were.
      {"blank lines, then an entry", kHeader + "\r\n\r\n10\r\nNew\r\n", {{0, ""}, {10, "New"}}},
      {"a blank description", kHeader + "10\r\n\r\n20\r\nOld\r\n\r\n", {{10, ""}, {20, "Old"}}},
      {"blank lines handed out in order",
       ten + "\r\n\t\r\n \r\nSysop\r\n\r\n",
       {{10, "New"}, {0, "\t"}, {0, "Sysop"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(entriesOf(load(c.bytes)), padded(c.entries));
  }
}

// The sixteenth level stops the run before its line is read, so a line too long to read there
// is still 9; where the table has room, it is 5.
TEST(LevelTable, FifteenEntriesFitAndASixteenthStops) {
  struct Case {
    int before;  // entries ahead of `tail`
    std::string tail;
    std::size_t entries;
    int error;
  };
  const std::string tooLong(kMaxLineLength + 1, 'x');
  const std::string tooLongBlank(kMaxLineLength + 1, ' ');
  const std::vector<Case> cases = {
      {15, "", 15, 0},
      {15, "\r\n", 15, 0},
      {15, "\r\n \t\r\n\n \r\n\r\n", 15, 0},
      {14, "\r\n\r\n\r\n", 14, 0},
      {14, "\r\nX\r\n", 15, 0},
      {15, "16\r\nLevel\r\n", 0, kSubscriptOutOfRange},
      {15, "\r\nX\r\n", 0, kSubscriptOutOfRange},
      {15, "\r\n\r\n\r\nX", 0, kSubscriptOutOfRange},
      {14, "\r\n\r\nX\r\n", 0, kSubscriptOutOfRange},
      {15, tooLong + "\r\n", 0, kSubscriptOutOfRange},
      {15, "\r\n" + tooLongBlank + "\r\n", 0, kSubscriptOutOfRange},
      {14, "\r\n\r\n" + tooLongBlank, 0, kSubscriptOutOfRange},
      {14, "\r\n" + tooLongBlank, 0, kIllegalFunctionCall},
      {10, "\r\n\r\n\r\n" + tooLongBlank + "\r\n", 0, kIllegalFunctionCall},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.before << " + " << testing::PrintToString(c.tail.substr(0, 12)));
    std::string bytes = fifteenEntries(c.before) + c.tail;
    EXPECT_EQ(loadError(bytes), c.error);
    if (c.error == 0) {
      Configuration config = load(bytes);
      ASSERT_EQ(config.levels.size(), c.entries);
      EXPECT_EQ(config.levels[13].level, 14.0f);
    }
  }
}

// Far more blank lines than any table has room for, at the end or before a last non-blank line.
TEST(LevelTable, HugeRunsOfBlankLines) {
  std::string blanks;
  for (int i = 0; i < 200000; ++i) blanks += " \r\n";
  const std::string ten = kHeader + "10\r\nNew\r\n";
  EXPECT_EQ(entriesOf(load(ten + blanks)), padded({{10, "New"}}));
  EXPECT_EQ(loadError(ten + blanks + "X\r\n"), kSubscriptOutOfRange);
  EXPECT_EQ(loadError(fifteenEntries() + blanks + "X\r\n"), kSubscriptOutOfRange);
  EXPECT_EQ(load(fifteenEntries() + blanks).levels.size(), 15u);
}

// Past the sixteenth level's place, the look-ahead reads what a run used to leave unread: a device
// that fails there fails the run, as the file might hold a sixteenth entry or none.
TEST(LevelTable, FailedReadAmongBlankLinesAtTheEnd) {
  class FailingSecondRead : public test_support::PassThroughFiles {
   public:
    host::Result<std::size_t> read(host::Handle file, void* buffer, std::size_t size) override {
      if (++reads_ == 2) return {0, host::Fault::Io};
      return PassThroughFiles::read(file, buffer, size);
    }

   private:
    int reads_ = 0;
  } host;
  std::string bytes = fifteenEntries();
  ASSERT_LT(bytes.size(), kChannelBufferSize);
  bytes.resize(2 * kChannelBufferSize, '\r');
  EXPECT_EQ(errorOf([&] { load(bytes, host); }), kDeviceIoError);
  EXPECT_EQ(load(bytes).levels.size(), 15u);
}

TEST(LevelTable, MalformedFilesStop) {
  struct Case {
    std::string name;
    std::string bytes;
    int error;
  };
  const std::vector<Case> cases = {
      {"three header lines", "Palvex\r\n\r\nLEVELS\r\n", kInputPastEnd},
      {"empty file", "", kInputPastEnd},
      {"missing description", kHeader + "10\r\nNew\r\n20\r\n", kInputPastEnd},
      {"blank line, then an entry", kHeader + "\r\n10\r\nNew\r\n", kInputPastEnd},
      {"LF line ends and one CR", kLfHeader + "10\nNew\r\n", kInputPastEnd},
      {"line too long, LF line ends", kLfHeader + std::string(kMaxLineLength + 1, 'x') + "\n",
       kIllegalFunctionCall},
      {"level too large", kHeader + "1E39\r\nHuge\r\n", kOverflow},
      {"mark that does not fit", kHeader + "20.5%\r\nHalf\r\n", kTypeMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(loadError(c.bytes), c.error);
  }
}

// The first line that breaks the pairing of levels and descriptions, and how; a level line that
// holds no number, with a description after it and a level after that, is level 0 and breaks
// nothing.
TEST(LevelTable, WherePairingBreaks) {
  using Kind = Mispairing::Kind;
  struct Case {
    std::string name;
    std::vector<std::string> entries;  // the lines from line 5 on
    std::optional<Kind> kind;
    std::size_t line = 0;
    float level = 0;
  };
  const std::vector<Case> cases = {
      {"paired", {"10", "Ten", "20", "Twenty"}, std::nullopt},
      {"a level that is a word", {"Guests", "Visitors", "10", "Ten"}, std::nullopt},
      {"a blank level and a blank description", {"", "", "10", "Ten"}, std::nullopt},
      {"a numeric description", {"10", "2024", "20", "Twenty"}, std::nullopt},
      {"a blank line too many", {"10", "Ten", "", "20", "Twenty"}, Kind::BlankLevel, 7},
      {"a blank line before a description", {"10", "", "Ten", "20"}, Kind::BlankBefore, 6},
      {"a level missing", {"10", "Ten", "Twenty", "30", "Thirty"}, Kind::TextLevel, 7},
      {"the last level missing", {"10", "Ten", "Twenty"}, Kind::TextLevel, 7},
      {"a description missing", {"10", "20", "Twenty", "30"}, Kind::MissingDescription, 6, 10},
      {"the second description missing",
       {"10", "Ten", "20", "30", "Thirty"},
       Kind::MissingDescription,
       8,
       20},
      {"a header line missing", {"New callers", "20", "Regular"}, Kind::MissingHeader, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> texts = {"Palvex", "", "BULLETIN", "levels"};
    if (c.kind == Kind::MissingHeader) texts.back() = "10";
    texts.insert(texts.end(), c.entries.begin(), c.entries.end());
    std::vector<LineShape> lines;
    for (const auto& text : texts) lines.push_back({isBlank(text), startsWithNumber(text), text});
    std::vector<LevelEntry> levels;
    for (std::size_t at = kFirstEntryLine; at + 1 <= texts.size(); at += 2) {
      levels.push_back({toSingle(parseNumberText(texts[at - 1])), "", 0});
    }
    auto found = findMispairing(lines, levels);
    ASSERT_EQ(found.has_value(), c.kind.has_value());
    if (!found) continue;
    EXPECT_EQ(found->kind, *c.kind);
    EXPECT_EQ(found->line, c.line);
    EXPECT_EQ(found->text, texts[c.line - 1]);
    EXPECT_EQ(found->level, c.level);
  }
}

}  // namespace
}  // namespace palvex
