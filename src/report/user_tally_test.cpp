#include "report/user_tally.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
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
class TallyHost : public testing::PassThroughFiles {
 public:
  explicit TallyHost(bool canMap) : canMap_(canMap) {}

  int maps = 0;        // views mapped
  int windows = 0;     // gathers from them
  int heldAtGather = 0;  // the most bytes still mapped, of windows gathered, at a gather
  std::uint64_t mappedBytes = 0;
  std::uint64_t releasedBytes = 0;
  int blockReads = 0;  // reads of the user file in blocks
  bool refuseMaps = false;
  int endAtWindow = 0;  // this gather (from 1) meets an end at once, as at a file cut short
  bool failReleases = false;
  // Cut the user file to `cutTo` bytes from another descriptor right before the `cutAtWindow`-th
  // gather, or on a host that cannot map, before the first block read.
  std::optional<std::uintmax_t> cutTo;
  int cutAtWindow = 1;
  // What the page cache is said to hold; unset, what the system host says.
  std::optional<bool> largePages;
  std::vector<std::uint64_t> askedAt;  // the offsets cachedInLargePages was asked about

  bool cachedInLargePages(host::Handle file, std::uint64_t offset) override {
    askedAt.push_back(offset);
    return largePages ? *largePages : inner_.cachedInLargePages(file, offset);
  }

  host::Result<host::View> mapView(host::Handle file, std::uint64_t offset,
                                   std::size_t size) override {
    if (!canMap_ || refuseMaps) return {{}, host::Fault::NoDevice};
    auto view = inner_.mapView(file, offset, size);
    maps += view.ok();
    if (view.ok()) mappedBytes += size;
    return view;
  }
  std::size_t gatherFromView(const host::View& view, std::size_t count, std::size_t stride,
                             std::size_t offset, std::size_t width, unsigned char* out) override {
    gatheredBytes_ += view.size;
    heldAtGather = std::max(heldAtGather, static_cast<int>(gatheredBytes_ - releasedBytes));
    if (++windows == cutAtWindow) cut();
    if (windows == endAtWindow) return 0;
    return inner_.gatherFromView(view, count, stride, offset, width, out);
  }
  host::Fault releaseView(const host::View& view) override {
    if (failReleases) return host::Fault::Io;
    releasedBytes += view.size;
    return inner_.releaseView(view);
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
  std::uint64_t gatheredBytes_ = 0;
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
    EXPECT_EQ(host.maps, canMap ? 1 : 0);
    EXPECT_EQ(host.windows, canMap ? 2 : 0);
    EXPECT_EQ(host.blockReads, canMap ? 0 : 5);
    // One mapping of the whole file, let go window by window behind the gathers, all of it.
    EXPECT_EQ(host.mappedBytes, canMap ? 5000u * 1024 : 0u);
    EXPECT_EQ(host.releasedBytes, host.mappedBytes);
    EXPECT_EQ(host.heldAtGather, canMap ? 4 << 20 : 0);
    EXPECT_EQ(dir.read("USERS.DAT"), bytes);  // only read
    EXPECT_THROW(files.fileLength(1), std::logic_error);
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
      SCOPED_TRACE(::testing::Message() << c.name << (canMap ? ", mapped" : ", block reads"));
      testing::Scratch dir;
      tools::writeUserFile(dir / "USERS.DAT", markedLevels());
      TallyHost host(canMap);
      host.cutTo = c.cutTo;
      host.cutAtWindow = c.cutAtWindow;
      FileTable files(host);
      auto table = entries(kTable);
      EXPECT_EQ(tallyUsers(files, {"", "BULLETIN"}, table), 5000);
      EXPECT_EQ(countsOf(table), c.counts);
      if (canMap) {
        EXPECT_GT(host.blockReads, 0);  // block reads took over where the file ended
        EXPECT_EQ(host.releasedBytes, host.mappedBytes);  // and the rest of the mapping went
      }
    }
  }
}

TEST(UserTally, BlockReadsTakeOverWhereMappingStops) {
  if (testing::onWindows()) GTEST_SKIP() << "the Windows host never maps the user file";
  testing::Scratch dir;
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
      {"the mapping refused", [](TallyHost& h) { h.refuseMaps = true; }, 0, 5},
      {"no window can be released", [](TallyHost& h) { h.failReleases = true; }, 2, 0},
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

// From two windows on, the file is mapped only where the page cache holds its middle in large
// pages, and read in blocks where it does not; a smaller file is mapped without asking.
TEST(UserTally, LargeFilesAreMappedOnlyFromLargePages) {
  if (testing::onWindows()) GTEST_SKIP() << "the Windows host never maps the user file";
  struct Case {
    std::int64_t records;
    std::optional<bool> largePages;
    std::vector<std::uint64_t> askedAt;
    int windows;
    int blockReads;
  };
  constexpr std::uint64_t kMiB = 1 << 20;
  const std::vector<Case> cases = {
      {8191, true, {}, 2, 0},
      {8191, false, {}, 2, 0},
      {8192, true, {4 * kMiB}, 2, 0},
      {8192, false, {4 * kMiB}, 0, 8},
      // The middle, 6.35 MiB, taken down to a whole large page.
      {13000, true, {6 * kMiB}, 4, 0},
      {13000, false, {6 * kMiB}, 0, 13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.records << " records, large pages " << *c.largePages);
    testing::Scratch dir;
    std::vector<std::int16_t> levels(static_cast<std::size_t>(c.records), 7);
    for (std::int64_t r : {std::int64_t{0}, std::int64_t{4095}, std::int64_t{4096},
                           std::int64_t{8190}, c.records - 1}) {
      levels[static_cast<std::size_t>(r)] = 10;
    }
    tools::writeUserFile(dir / "USERS.DAT", levels);
    TallyHost host(true);
    host.largePages = c.largePages;
    FileTable files(host);
    auto table = entries({10, 7});
    EXPECT_EQ(tallyUsers(files, {"", "BULLETIN"}, table), c.records);
    auto marked = static_cast<float>(std::count(levels.begin(), levels.end(), 10));
    EXPECT_EQ(countsOf(table),
              (std::vector<float>{marked, static_cast<float>(c.records) - marked}));
    EXPECT_EQ(host.askedAt, c.askedAt);
    EXPECT_EQ(host.maps, c.windows > 0 ? 1 : 0);
    EXPECT_EQ(host.windows, c.windows);
    EXPECT_EQ(host.blockReads, c.blockReads);
  }
}

// The system host's answer is what touching every page of the mapping costs: one fault for the
// whole 2 MiB in a large page, one per 64 KiB in small ones. Both states of the cache, as a board
// leaves the file when it has just written it in records and as a read from disk leaves it.
TEST(UserTally, SystemHostTellsLargePagesByTheFaultsOfAMapping) {
  if (testing::onWindows()) GTEST_SKIP() << "the Windows host never maps the user file";
  testing::Scratch dir;
  // 64 MiB: the kernel's read-ahead starts a file in small pages and reaches large ones only
  // some megabytes in.
  tools::writeUserFile(dir / "USERS.DAT", std::vector<std::int16_t>(65536, 7));
  constexpr std::uint64_t kMiddle = 32 << 20;
  std::vector<bool> answers;
  for (const char* state : {"written", "read back"}) {
    SCOPED_TRACE(state);
    if (std::string_view(state) == "read back") testing::readBackFromDisk(dir / "USERS.DAT");
    host::Files& system = host::systemFiles();
    auto file = system.openForReading((dir / "USERS.DAT").string());
    ASSERT_TRUE(file.ok());
    bool large = system.cachedInLargePages(file.value, kMiddle);
    system.close(file.value);
    long faults = testing::faultsToTouch(dir / "USERS.DAT", kMiddle, 2 << 20);
    EXPECT_EQ(large, faults == 1) << faults << " faults";
    answers.push_back(large);
  }
  if (answers[0] == answers[1]) {
    std::cout << "this kernel holds the file in the same pages after both" << std::endl;
  }
}

// A gather that meets the end of a file cut short under its view comes back with what it
// copied, and the next one can meet an end again: the first leaves the process as it found it.
TEST(UserTally, SystemHostSurvivesAFileCutUnderEveryView) {
  if (testing::onWindows()) GTEST_SKIP() << "the Windows host never maps the user file";
  testing::Scratch dir;
  tools::writeUserFile(dir / "USERS.DAT", std::vector<std::int16_t>(64, 7));
  host::Files& system = host::systemFiles();
  auto file = system.openForReading((dir / "USERS.DAT").string());
  ASSERT_TRUE(file.ok());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    fs::resize_file(dir / "USERS.DAT", 64 * 1024);
    auto view = system.mapView(file.value, 0, 64 * 1024);
    ASSERT_TRUE(view.ok());
    fs::resize_file(dir / "USERS.DAT", 4096);  // records 0 to 3 and nothing of the rest
    std::array<unsigned char, 2 * 64> out{};
    EXPECT_EQ(system.gatherFromView(view.value, 64, 1024, kSecurityLevelOffset, 2, out.data()), 4u);
    EXPECT_EQ(out[6], 7);
    system.releaseView(view.value);
  }
  system.close(file.value);
}

TEST(UserTally, EmptyTablesAndEmptyFiles) {
  testing::Scratch dir;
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
  testing::Scratch dir;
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
