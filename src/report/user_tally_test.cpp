#include "report/user_tally.h"

#include <gtest/gtest.h>

#include "board_generator.h"
#include "support/errors.h"
#include "support/scratch.h"

namespace palvex {
namespace {

using testing::errorOf;

std::vector<LevelEntry> entries(const std::vector<float>& levels) {
  std::vector<LevelEntry> out;
  for (float level : levels) out.push_back({level, std::string(kDescriptionLength, ' '), 0});
  return out;
}

TEST(UserTally, EveryEqualEntryCountsEveryRecord) {
  testing::Scratch dir;
  // 2049 records cross two block boundaries; a trailing piece of 1023 bytes is no record.
  std::vector<std::int16_t> levels(2049, 7);
  levels[0] = 10;
  levels[1] = 20;
  levels[1024] = 10;
  levels[2048] = -1;
  tools::writeUserFile(dir / "USERS.DAT", levels);
  std::string bytes = dir.read("USERS.DAT") + std::string(1023, '\x0A');
  dir.write("USERS.DAT", bytes);

  auto table = entries({10, 20, 10, -1, 20.5f, 0, 7});
  ReportSettings settings{"", "BULLETIN"};
  FileTable files(host::systemHost());
  EXPECT_EQ(tallyUsers(files, settings, table), 2049);
  std::vector<float> counts;
  for (const auto& entry : table) counts.push_back(entry.userCount);
  EXPECT_EQ(counts, (std::vector<float>{2, 1, 2, 1, 0, 0, 2045}));
  EXPECT_EQ(dir.read("USERS.DAT"), bytes);  // only read
  EXPECT_THROW(files.openChannel(1), std::logic_error);
}

TEST(UserTally, EmptyTablesAndEmptyFiles) {
  testing::Scratch dir;
  tools::writeUserFile(dir / "USERS.DAT", {10, 10, 10});
  FileTable files(host::systemHost());
  std::vector<LevelEntry> none;
  EXPECT_EQ(tallyUsers(files, {"", "X"}, none), 3);

  dir.write("BBS/users.dat", "");
  auto table = entries({0});
  EXPECT_EQ(tallyUsers(files, {"bbs\\", "X"}, table), 0);
  EXPECT_EQ(table[0].userCount, 0.0f);
}

TEST(UserTally, MissingUserFileIsReportedAndNotCreated) {
  testing::Scratch dir;
  FileTable files(host::systemHost());
  std::vector<LevelEntry> none;
  EXPECT_EQ(errorOf([&] { tallyUsers(files, {"", "X"}, none); }), kFileNotFound);
  EXPECT_EQ(errorOf([&] { tallyUsers(files, {"NOWHERE\\", "X"}, none); }), kPathNotFound);
  // Without its closing separator the prefix runs into the name: BBSUSERS.DAT.
  EXPECT_EQ(errorOf([&] { tallyUsers(files, {"BBS", "X"}, none); }), kFileNotFound);
  EXPECT_TRUE(dir.names().empty());
}

}  // namespace
}  // namespace palvex
