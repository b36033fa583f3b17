#include "report/user_tally.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <optional>

#include "board_generator.h"
#include "support/errors.h"
#include "support/pass_through_host.h"
#include "support/platform.h"
#include "support/scratch.h"

namespace palvex {
namespace {

namespace fs = std::filesystem;
using testing::errorOf;

std::vector<LevelEntry> entries(const std::vector<float>& levels) {
  std::vector<LevelEntry> out;
  for (float level : levels) out.push_back({level, std::string(kDescriptionLength, ' '), 0});
  return out;
}

std::vector<float> countsOf(const std::vector<LevelEntry>& table) {
  std::vector<float> counts;
  for (const auto& entry : table) counts.push_back(entry.userCount);
  return counts;
}

// The system host, watched, and made to fail or to cut the user file short at chosen points.
class TallyHost : public testing::PassThroughHost {
 public:
  explicit TallyHost(bool canMap) : canMap_(canMap) {}

  int maps = 0;        // views mapped
  int blockReads = 0;  // reads of the user file in blocks
  int refuseMap = 0;   // this map (from 1) and every later one fails
  bool failReleases = false;
  // Cut the user file to `cutTo` bytes from another descriptor right after the `cutAtMap`-th map,
  // or on a host that cannot map, before the first block read.
  std::optional<std::uintmax_t> cutTo;
  int cutAtMap = 1;

  host::Result<host::View> mapView(host::Handle file, std::uint64_t offset,
                                   std::size_t size) override {
    if (!canMap_ || (refuseMap > 0 && maps + 1 >= refuseMap)) return {{}, host::Fault::NoDevice};
    auto view = inner_.mapView(file, offset, size);
    if (view.ok() && ++maps == cutAtMap) cut();
    return view;
  }
  host::Fault releaseView(const host::View& view) override {
    return failReleases ? host::Fault::Io : inner_.releaseView(view);
  }
  host::Result<std::size_t> readAt(host::Handle file, void* buffer, std::size_t size,
                                   std::uint64_t offset) override {
    if (++blockReads == 1 && !canMap_) cut();
    return inner_.readAt(file, buffer, size, offset);
  }

 private:
  void cut() {
    if (cutTo) fs::resize_file("USERS.DAT", *cutTo);
  }
  bool canMap_;
};

// Whether each run maps the user file: both ways, but the Windows host never maps it.
std::vector<bool> mappingChoices() {
  if (!testing::onWindows()) return {true, false};
  std::cout << "mapped runs not tried: the Windows host never maps the user file" << std::endl;
  return {false};
}

// 5000 records: two mapped windows of 4096 and five blocks of 1024, with marked records on both
// sides of their edges. Record 1000 has a level whose high byte is not zero, and records 2 to 4
// levels that share a high byte with a configured level without being one (except 44 in kTable).
const std::vector<float> kTable = {10, 20, 300, 44, -1, 0, 7};

std::vector<std::int16_t> markedLevels() {
  std::vector<std::int16_t> levels(5000, 7);
  for (int r : {0, 1024, 4096, 4500}) levels[static_cast<std::size_t>(r)] = 10;
  for (int r : {1, 4095, 4499}) levels[static_cast<std::size_t>(r)] = 20;
  levels[1000] = 300;
  levels[4999] = -1;
  levels[2] = 256;
  levels[3] = -2;
  levels[4] = 44;
  return levels;
}

TEST(UserTally, EveryEqualEntryCountsEveryRecordOnBothPaths) {
  testing::Scratch dir;
  tools::writeUserFile(dir / "USERS.DAT", markedLevels());
  // A trailing piece of 1023 bytes is no record.
  std::string bytes = dir.read("USERS.DAT") + std::string(1023, '\x0A');
  dir.write("USERS.DAT", bytes);

  for (bool canMap : mappingChoices()) {
    SCOPED_TRACE(canMap ? "mapped" : "block reads");
    TallyHost host(canMap);
    FileTable files(host);
    auto table = entries({10, 20, 10, 300, -1, 20.5f, 0, 7});
    EXPECT_EQ(tallyUsers(files, {"", "BULLETIN"}, table), 5000);
    EXPECT_EQ(countsOf(table), (std::vector<float>{4, 3, 4, 1, 1, 0, 0, 4988}));
    EXPECT_EQ(host.maps, canMap ? 2 : 0);
    EXPECT_EQ(host.blockReads, canMap ? 0 : 5);
    EXPECT_EQ(dir.read("USERS.DAT"), bytes);  // only read
    EXPECT_THROW(files.openChannel(1), std::logic_error);
  }
}

// The 16-bit range at its ends and one step inside; a level one step outside matches no record.
TEST(UserTally, LevelsAtTheEndsOfTheRecordRange) {
  testing::Scratch dir;
  tools::writeUserFile(dir / "USERS.DAT", {32767, -32768, 32766, -32767, -32768, 0});
  for (bool canMap : mappingChoices()) {
    SCOPED_TRACE(canMap ? "mapped" : "block reads");
    TallyHost host(canMap);
    FileTable files(host);
    auto table = entries({32767, -32768, 32766, -32767, 32768, -32769});
    EXPECT_EQ(tallyUsers(files, {"", "BULLETIN"}, table), 6);
    EXPECT_EQ(countsOf(table), (std::vector<float>{1, 2, 1, 1, 0, 0}));
  }
}

TEST(UserTally, FileCutShortWhileMappedCountsAsBlockReadsDo) {
  struct Case {
    const char* name;
    std::uintmax_t cutTo;
    int cutAtMap;
    std::vector<float> counts;
  };
  const std::vector<Case> cases = {
      {"to nothing", 0, 1, {0, 0, 0, 0, 0, 5000, 0}},
      // The page that holds the new end reads as zeros past it; the next one faults.
      {"past record 1000's level", 1000 * 1024 + 410, 1, {1, 1, 1, 1, 0, 3999, 995}},
      {"inside record 1000's level", 1000 * 1024 + 409, 1, {1, 1, 0, 2, 0, 3999, 995}},
      {"inside the second window", 4500 * 1024, 2, {3, 3, 1, 1, 0, 500, 4490}},
      {"at the second window", 4096 * 1024, 2, {2, 2, 1, 1, 0, 904, 4088}},
  };
  for (const auto& c : cases) {
    for (bool canMap : mappingChoices()) {
      SCOPED_TRACE(::testing::Message() << c.name << (canMap ? ", mapped" : ", block reads"));
      testing::Scratch dir;
      tools::writeUserFile(dir / "USERS.DAT", markedLevels());
      TallyHost host(canMap);
      host.cutTo = c.cutTo;
      host.cutAtMap = c.cutAtMap;
      FileTable files(host);
      auto table = entries(kTable);
      EXPECT_EQ(tallyUsers(files, {"", "BULLETIN"}, table), 5000);
      EXPECT_EQ(countsOf(table), c.counts);
      if (canMap) {
        EXPECT_GT(host.blockReads, 0);  // block reads took over where the file ended
      }
    }
  }
}

TEST(UserTally, BlockReadsTakeOverWhereMappingStops) {
  if (testing::onWindows()) GTEST_SKIP() << "the Windows host never maps the user file";
  testing::Scratch dir;
  tools::writeUserFile(dir / "USERS.DAT", markedLevels());
  const std::vector<float> full = {4, 3, 1, 1, 1, 0, 4988};

  TallyHost refused(true);
  refused.refuseMap = 2;
  FileTable files(refused);
  auto table = entries(kTable);
  tallyUsers(files, {"", "BULLETIN"}, table);
  EXPECT_EQ(countsOf(table), full);
  EXPECT_EQ(refused.maps, 1);
  EXPECT_EQ(refused.blockReads, 1);  // the 904 records after the first window

  TallyHost unreleased(true);
  unreleased.failReleases = true;
  FileTable more(unreleased);
  table = entries(kTable);
  tallyUsers(more, {"", "BULLETIN"}, table);
  EXPECT_EQ(countsOf(table), full);
  EXPECT_EQ(unreleased.maps, 2);
  EXPECT_EQ(unreleased.blockReads, 0);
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
