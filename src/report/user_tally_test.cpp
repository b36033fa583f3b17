#include "report/user_tally.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string_view>
#include <vector>

#include "board_generator.h"
#include "support/errors.h"
#include "support/pass_through_files.h"
#include "support/platform.h"
#include "support/scratch.h"

namespace palvex {
namespace {

namespace fs = std::filesystem;
using test_support::errorOf;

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

// The system host, watched, and made to refuse its mapping or to cut the user file short at
// chosen points.
class TallyHost : public test_support::PassThroughFiles {
 public:
  explicit TallyHost(bool canMap) : canMap_(canMap) {}

  int windows = 0;      // gathers through the mapping
  int blockReads = 0;   // reads of the user file in blocks
  int endAtWindow = 0;  // this gather (from 1) meets an end at once, as at a file cut short
  // Cut the user file to `cutTo` bytes from another descriptor right before the `cutAtWindow`-th
  // gather, or on a host that cannot map, before the first block read.
  std::optional<std::uintmax_t> cutTo;
  int cutAtWindow = 1;

  std::size_t gatherMapped(host::Handle file, std::uint64_t length, std::uint64_t offset,
                           std::size_t count, std::size_t stride, std::size_t field,
                           std::size_t width, unsigned char* out) override {
    if (!canMap_) return 0;
    if (++windows == cutAtWindow) cut();
    if (windows == endAtWindow) return 0;
    return inner_.gatherMapped(file, length, offset, count, stride, field, width, out);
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
  if (!test_support::onWindows()) return {true, false};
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
  test_support::Scratch dir;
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
    EXPECT_EQ(host.windows, canMap ? 2 : 0);
    EXPECT_EQ(host.blockReads, canMap ? 0 : 5);
    EXPECT_EQ(dir.read("USERS.DAT"), bytes);  // only read
    EXPECT_THROW(files.fileLength(1), std::logic_error);
  }
}

// The 16-bit range at its ends and one step inside; a level one step outside matches no record.
TEST(UserTally, LevelsAtTheEndsOfTheRecordRange) {
  test_support::Scratch dir;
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
    int cutAtWindow;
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
      SCOPED_TRACE(testing::Message() << c.name << (canMap ? ", mapped" : ", block reads"));
      test_support::Scratch dir;
      tools::writeUserFile(dir / "USERS.DAT", markedLevels());
      TallyHost host(canMap);
      host.cutTo = c.cutTo;
      host.cutAtWindow = c.cutAtWindow;
      FileTable files(host);
      auto table = entries(kTable);
      EXPECT_EQ(tallyUsers(files, {"", "BULLETIN"}, table), 5000);
      EXPECT_EQ(countsOf(table), c.counts);
      // Block reads took over where the file ended.
      if (canMap) {
        EXPECT_GT(host.blockReads, 0);
      }
    }
  }
}

TEST(UserTally, BlockReadsTakeOverWhereMappingStops) {
  if (test_support::onWindows()) GTEST_SKIP() << "the Windows host never maps the user file";
  test_support::Scratch dir;
  tools::writeUserFile(dir / "USERS.DAT", markedLevels());
  const std::vector<float> full = {4, 3, 1, 1, 1, 0, 4988};

  struct Case {
    const char* name;
    void (*set)(TallyHost&);
    int windows;
    int blockReads;
  };
  const std::vector<Case> cases = {
      // The second window meets an end: block reads take the 904 records after the first.
      {"a window ends", [](TallyHost& h) { h.endAtWindow = 2; }, 2, 1},
      {"the first gather maps nothing", [](TallyHost& h) { h.endAtWindow = 1; }, 1, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TallyHost host(true);
    c.set(host);
    FileTable files(host);
    auto table = entries(kTable);
    tallyUsers(files, {"", "BULLETIN"}, table);
    EXPECT_EQ(countsOf(table), full);
    EXPECT_EQ(host.windows, c.windows);
    EXPECT_EQ(host.blockReads, c.blockReads);
  }
}

// The mappings of `path` in this process, by the kernel's own list: how many, and their bytes.
std::pair<int, std::uint64_t> mappingsOf(const fs::path& path) {
  std::ifstream maps("/proc/self/maps");
  const std::string name = fs::canonical(path).string();
  int count = 0;
  std::uint64_t bytes = 0;
  for (std::string line; std::getline(maps, line);) {
    if (line.size() < name.size() || line.compare(line.size() - name.size(), name.size(), name)) {
      continue;
    }
    std::uint64_t from = std::stoull(line.substr(0, line.find('-')), nullptr, 16);
    std::uint64_t to = std::stoull(line.substr(line.find('-') + 1), nullptr, 16);
    ++count;
    bytes += to - from;
  }
  return {count, bytes};
}

// The system host maps the file once, whole, and lets each window go behind its gather, so that
// memory does not grow with the board; what is left goes at the close.
TEST(UserTally, SystemHostMapsOnceAndLetsGoBehindTheGathers) {
  if (test_support::onWindows()) GTEST_SKIP() << "the Windows host never maps the user file";
  if (std::getenv("PALVEX_NO_MAP")) GTEST_SKIP() << "this run refuses every mapping";
  test_support::Scratch dir;
  tools::writeUserFile(dir / "USERS.DAT", markedLevels());
  host::Files& system = host::systemFiles();
  auto file = system.openForReading((dir / "USERS.DAT").string());
  ASSERT_TRUE(file.ok());
  std::vector<unsigned char> out(2 * 4096);
  const std::uint64_t length = 5000 * 1024;
  EXPECT_EQ(
      system.gatherMapped(file.value, length, 0, 4096, 1024, kSecurityLevelOffset, 2, out.data()),
      4096u);
  EXPECT_EQ(mappingsOf(dir / "USERS.DAT"), (std::pair<int, std::uint64_t>(1, 904 * 1024)));
  EXPECT_EQ(securityLevelOf(out.data()), 10);
  EXPECT_EQ(system.gatherMapped(file.value, length, 4096 * 1024, 904, 1024, kSecurityLevelOffset, 2,
                                out.data()),
            904u);
  EXPECT_EQ(securityLevelOf(out.data() + 2 * 903), -1);
  EXPECT_EQ(mappingsOf(dir / "USERS.DAT").first, 0);
  // Gathers go forward: one behind what was let go maps nothing.
  EXPECT_EQ(
      system.gatherMapped(file.value, length, 0, 1, 1024, kSecurityLevelOffset, 2, out.data()), 0u);
  system.close(file.value);

  file = system.openForReading((dir / "USERS.DAT").string());
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(
      system.gatherMapped(file.value, length, 0, 16, 1024, kSecurityLevelOffset, 2, out.data()),
      16u);
  EXPECT_EQ(mappingsOf(dir / "USERS.DAT").first, 1);
  system.close(file.value);
  EXPECT_EQ(mappingsOf(dir / "USERS.DAT").first, 0);
}

// A file of 8 MiB and more is mapped only where the page cache holds its middle in large pages,
// which is what touching every page of a mapping costs: one fault for the whole 2 MiB in a large
// page, one per 64 KiB in small ones; a smaller file is mapped whatever holds it. Both states of
// the cache, as a board leaves the file when it has just written it in records and as a read
// from disk leaves it, one record either side of 8 MiB.
TEST(UserTally, SystemHostMapsLargeFilesOnlyFromLargePages) {
  if (test_support::onWindows()) GTEST_SKIP() << "the Windows host never maps the user file";
  if (std::getenv("PALVEX_NO_MAP")) GTEST_SKIP() << "this run refuses every mapping";
  std::vector<bool> answers;
  for (const char* state : {"written", "read back"}) {
    // 64 MiB: the kernel's read-ahead starts a file in small pages and reaches large ones only
    // some megabytes in.
    for (std::int64_t records : {std::int64_t{8191}, std::int64_t{8192}, std::int64_t{65536}}) {
      SCOPED_TRACE(testing::Message() << state << ", " << records << " records");
      test_support::Scratch dir;
      tools::writeUserFile(dir / "USERS.DAT",
                           std::vector<std::int16_t>(static_cast<std::size_t>(records), 7));
      if (std::string_view(state) == "read back") test_support::readBackFromDisk(dir / "USERS.DAT");
      constexpr std::uint64_t kLargePage = 2 << 20;
      const std::uint64_t middle =
          static_cast<std::uint64_t>(records) * 1024 / 2 / kLargePage * kLargePage;
      long faults = test_support::faultsToTouch(dir / "USERS.DAT", middle, kLargePage);
      host::Files& system = host::systemFiles();
      auto file = system.openForReading((dir / "USERS.DAT").string());
      ASSERT_TRUE(file.ok());
      unsigned char level[2] = {};
      bool mapped = system.gatherMapped(file.value, static_cast<std::uint64_t>(records) * 1024, 0,
                                        1, 1024, kSecurityLevelOffset, 2, level) == 1;
      system.close(file.value);
      EXPECT_EQ(mapped, records < 8192 || faults == 1) << faults << " faults";
      if (records == 65536) answers.push_back(mapped);
    }
  }
  if (answers[0] == answers[1]) {
    std::cout << "this kernel holds the file in the same pages after both" << std::endl;
  }
}

// A gather that meets the end of a file cut short under its mapping comes back with what it
// copied, and a later one can meet an end again: the first leaves the process as it found it.
TEST(UserTally, SystemHostSurvivesAFileCutUnderEveryMapping) {
  if (test_support::onWindows()) GTEST_SKIP() << "the Windows host never maps the user file";
  if (std::getenv("PALVEX_NO_MAP")) GTEST_SKIP() << "this run refuses every mapping";
  test_support::Scratch dir;
  host::Files& system = host::systemFiles();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    tools::writeUserFile(dir / "USERS.DAT", std::vector<std::int16_t>(128, 7));
    auto file = system.openForReading((dir / "USERS.DAT").string());
    ASSERT_TRUE(file.ok());
    std::array<unsigned char, 2 * 64> out{};
    ASSERT_EQ(system.gatherMapped(file.value, 128 * 1024, 0, 64, 1024, kSecurityLevelOffset, 2,
                                  out.data()),
              64u);
    fs::resize_file(dir / "USERS.DAT", 68 * 1024);  // records 64 to 67 and nothing of the rest
    EXPECT_EQ(system.gatherMapped(file.value, 128 * 1024, 64 * 1024, 64, 1024, kSecurityLevelOffset,
                                  2, out.data()),
              4u);
    EXPECT_EQ(out[6], 7);
    system.close(file.value);
  }
}

TEST(UserTally, EmptyTablesAndEmptyFiles) {
  test_support::Scratch dir;
  tools::writeUserFile(dir / "USERS.DAT", {10, 10, 10});
  FileTable files(host::systemFiles());
  std::vector<LevelEntry> none;
  EXPECT_EQ(tallyUsers(files, {"", "X"}, none), 3);

  dir.write("BBS/users.dat", "");
  auto table = entries({0});
  EXPECT_EQ(tallyUsers(files, {"bbs\\", "X"}, table), 0);
  EXPECT_EQ(table[0].userCount, 0.0f);
}

TEST(UserTally, MissingUserFileIsReportedAndNotCreated) {
  test_support::Scratch dir;
  FileTable files(host::systemFiles());
  std::vector<LevelEntry> none;
  EXPECT_EQ(errorOf([&] { tallyUsers(files, {"", "X"}, none); }), kFileNotFound);
  EXPECT_EQ(errorOf([&] { tallyUsers(files, {"NOWHERE\\", "X"}, none); }), kPathNotFound);
  // Without its closing separator the prefix runs into the name: BBSUSERS.DAT.
  EXPECT_EQ(errorOf([&] { tallyUsers(files, {"BBS", "X"}, none); }), kFileNotFound);
  EXPECT_TRUE(dir.names().empty());
}

}  // namespace
}  // namespace palvex
