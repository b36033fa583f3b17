#include "report/level_table.h"

#include <gtest/gtest.h>

#include "runtime/line_reader.h"
#include "support/errors.h"
#include "support/scratch.h"

namespace palvex {
namespace {

using testing::errorOf;

const std::string kHeader = "Palvex\r\nC:\\BBS\\\r\nC:\\BBS\\LEVELS\r\nlevels\r\n";
const std::string kLfHeader = "Palvex\nC:\\BBS\\\nC:\\BBS\\LEVELS\nlevels\n";

Configuration load(const std::string& bytes) {
  testing::Scratch dir;
  dir.write("PALVEX.CFG", bytes);
  FileTable files(host::systemHost());
  Configuration config = loadLevelTable(files);
  EXPECT_THROW(files.openChannel(1), std::logic_error);  // the file was closed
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

TEST(LevelTable, EmptyTableAndSettings) {
  Configuration config = load(kHeader);
  EXPECT_EQ(config.settings.userFilePrefix, "C:\\BBS\\");
  EXPECT_EQ(config.settings.displayFileBase, "C:\\BBS\\LEVELS");
  EXPECT_TRUE(config.levels.empty());
}

TEST(LevelTable, DescriptionsAreCutOrPaddedTo26Bytes) {
  Configuration config = load(kHeader +
                              "10\r\n" + std::string(30, 'd') + "\r\n"
                              " 10\r\nabc\r\n"
                              "10 Normal users\r\n\r\n"
                              "010\r\n" + std::string(26, 'e') + "\r\n"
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
      {"Ctrl-Z, then a CR", kLfHeader + "10\nNew\n\x1a" "20\r\nOld\r\n", {{10, "New"}}},
      {"NUL bytes", kLfHeader + std::string("1\0" "0\nN\0ew\n", 9), {{10, "New"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Configuration config = load(c.bytes);
    EXPECT_EQ(config.settings.userFilePrefix, "C:\\BBS\\");
    EXPECT_EQ(config.settings.displayFileBase, "C:\\BBS\\LEVELS");
    EXPECT_EQ(entriesOf(config), padded(c.entries));
  }
}

TEST(LevelTable, FifteenEntriesFitAndASixteenthStops) {
  std::string fifteen = kHeader;
  for (int i = 1; i <= 15; ++i) fifteen += std::to_string(i) + "\r\nLevel\r\n";
  EXPECT_EQ(load(fifteen).levels.size(), 15u);
  EXPECT_EQ(load(fifteen).levels[14].level, 15.0f);
  EXPECT_EQ(loadError(fifteen + "16\r\nLevel\r\n"), kSubscriptOutOfRange);
  EXPECT_EQ(loadError(fifteen + "\r\n"), kSubscriptOutOfRange);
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
      {"trailing empty line", kHeader + "10\r\nNew\r\n\r\n", kInputPastEnd},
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

}  // namespace
}  // namespace palvex
