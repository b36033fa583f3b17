#include "report/user_tally.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "numbers/number_parse.h"

namespace palvex {
namespace {

constexpr std::size_t kRecordsPerBlock = 1024;
constexpr std::size_t kBlockSize = kRecordsPerBlock * kUserRecordLength;
// The mapped file is read and released in windows of 4 MiB: whole 2 MiB pages, so that a file the
// page cache holds in large pages is let go a large page at a time, and small enough that the
// window and the rest of the run stay within 8 MiB resident (bench/README.md).
constexpr std::size_t kWindowSize = 4 << 20;
constexpr std::size_t kRecordsPerWindow = kWindowSize / kUserRecordLength;
constexpr std::size_t kLevelWidth = 2;

// One fixed block for every run: 1 MiB reads cost a fraction of record-sized ones, and a read
// into a page-aligned buffer avoids the kernel's slow unaligned copy on x86 (bench/README.md).
alignas(4096) std::array<unsigned char, kBlockSize> block;

// The record level that a configured level equals, if any: only a whole number in the 16-bit
// range can equal a record's level.
std::optional<std::uint16_t> recordLevelOf(float level) {
  if (!(level >= -32768.0f && level <= 32767.0f)) return std::nullopt;
  auto whole = static_cast<std::int16_t>(level);
  if (static_cast<float>(whole) != level) return std::nullopt;
  return static_cast<std::uint16_t>(whole);
}

// Each distinct configured level gets a counter; counter 0 takes every other record. Entries with
// the same level share one, so each of them gets every matching record. A record's level finds
// its counter in a page of 256 levels chosen by its high byte: only the high bytes of configured
// levels have pages of their own, and every other one shares page 0, all counter 0. That is
// under 5 KiB to clear where a table of all 65,536 levels would be 64 KiB, sixteen fresh pages
// of memory at every start. Each counter is kept in four lanes, records taken in turn: most records
// of a board share a level, and one counter alone would make every count wait for the one before
// it (bench/README.md).
class LevelCounters {
 public:
  explicit LevelCounters(const std::vector<LevelEntry>& levels) {
    std::uint8_t pages = 0;
    std::uint8_t counters = 0;
    for (const auto& entry : levels) {
      auto level = recordLevelOf(entry.level);
      if (!level) continue;
      std::uint8_t& page = pageOf_[*level >> 8];
      if (page == 0) page = ++pages;
      std::uint8_t& counter = pages_[page][*level & 0xFF];
      if (counter == 0) counter = ++counters;
    }
  }
  static constexpr std::size_t kLanes = 4;
  /// Counts `count` records' levels, `stride` bytes apart from `first`.
  void add(const unsigned char* first, std::size_t count, std::size_t stride) {
    std::size_t r = 0;
    for (; r + kLanes <= count; r += kLanes) {
      for (std::size_t lane = 0; lane < kLanes; ++lane) {
        ++counters_[lane][counterOf(first + (r + lane) * stride)];
      }
    }
    for (; r < count; ++r) ++counters_[0][counterOf(first + r * stride)];
  }
  std::uint64_t countOf(std::uint16_t level) const {
    std::uint8_t counter = pages_[pageOf_[level >> 8]][level & 0xFF];
    std::uint64_t sum = 0;
    for (const auto& lane : counters_) sum += lane[counter];
    return sum;
  }

 private:
  std::uint8_t counterOf(const unsigned char* level) const {
    auto bits = static_cast<std::uint16_t>(securityLevelOf(level));
    return pages_[pageOf_[bits >> 8]][bits & 0xFF];
  }

  std::array<std::uint8_t, 256> pageOf_{};
  std::array<std::array<std::uint8_t, 256>, kMaxLevels + 1> pages_{};
  std::array<std::array<std::uint64_t, kMaxLevels + 1>, kLanes> counters_{};
};

// Counts records `first` to `records` with block reads.
void countRead(FileTable& files, std::int64_t first, std::int64_t records,
               LevelCounters& counters) {
  std::uint64_t offset = static_cast<std::uint64_t>(first) * kUserRecordLength;
  for (std::int64_t left = records - first; left > 0;) {
    std::size_t count = static_cast<std::size_t>(
        std::min<std::int64_t>(left, static_cast<std::int64_t>(kRecordsPerBlock)));
    std::size_t want = count * kUserRecordLength;
    std::size_t got = files.readBlock(kReportChannel, offset, block.data(), want);
    // A file that shrank during the run reads as zero bytes past its end, like a record read.
    std::memset(block.data() + got, 0, want - got);
    counters.add(block.data() + kSecurityLevelOffset, count, kUserRecordLength);
    offset += want;
    left -= static_cast<std::int64_t>(count);
  }
}

// The levels of one window, beside the block: a small board's run touches only what it uses of
// either, where 8 KiB on the stack would put every call after it on pages not touched before.
std::array<unsigned char, kRecordsPerWindow * kLevelWidth> levels;

// Counts records from the first through the host's mapping of the file, a window at a time, and
// returns how many it counted: none where the host does not map the file, fewer where it shrank
// under the mapping.
std::int64_t countMapped(FileTable& files, std::int64_t records, LevelCounters& counters) {
  std::int64_t done = 0;
  while (done < records) {
    std::size_t count = static_cast<std::size_t>(
        std::min<std::int64_t>(records - done, static_cast<std::int64_t>(kRecordsPerWindow)));
    std::size_t got =
        files.gatherMapped(kReportChannel, static_cast<std::uint64_t>(records) * kUserRecordLength,
                           static_cast<std::uint64_t>(done) * kUserRecordLength, count,
                           kUserRecordLength, kSecurityLevelOffset, kLevelWidth, levels.data());
    counters.add(levels.data(), got, kLevelWidth);
    done += static_cast<std::int64_t>(got);
    if (got < count) break;
  }
  return done;
}

}  // namespace

std::int64_t tallyUsers(FileTable& files, const ReportSettings& settings,
                        std::vector<LevelEntry>& levels) {
  files.openFile(settings.userFilePrefix + std::string(kUserFileName), kReportChannel,
                 static_cast<int>(kUserRecordLength), OpenMode::Random);
  const std::int64_t length = files.fileLength(kReportChannel);
  const std::int64_t records = length / static_cast<std::int64_t>(kUserRecordLength);

  LevelCounters counters(levels);
  // Block reads take over wherever mapping stops, and read what a shrunk file lacks as zeros.
  countRead(files, countMapped(files, records, counters), records, counters);
  files.closeFile(kReportChannel);

  for (auto& entry : levels) {
    if (auto level = recordLevelOf(entry.level)) {
      entry.userCount = countToSingle(counters.countOf(*level));
    }
  }
  return records;
}

}  // namespace palvex
