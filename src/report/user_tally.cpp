#include "report/user_tally.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "numbers/number_parse.h"

namespace palvex {
namespace {

constexpr int kChannel = 1;
constexpr std::size_t kRecordsPerBlock = 1024;
constexpr std::size_t kBlockSize = kRecordsPerBlock * kUserRecordLength;

// One fixed block for every run: 1 MiB reads cost a twelfth of record-sized ones, and a read into
// a page-aligned buffer avoids the kernel's slow unaligned copy on x86.
alignas(4096) std::array<unsigned char, kBlockSize> block;

}  // namespace

namespace {

// The record level that a configured level equals, if any: only a whole number in the 16-bit
// range can equal a record's level.
std::optional<std::uint16_t> recordLevelOf(float level) {
  if (!(level >= -32768.0f && level <= 32767.0f)) return std::nullopt;
  auto whole = static_cast<std::int16_t>(level);
  if (static_cast<float>(whole) != level) return std::nullopt;
  return static_cast<std::uint16_t>(whole);
}

}  // namespace

std::int64_t tallyUsers(FileTable& files, const ReportSettings& settings,
                        std::vector<LevelEntry>& levels) {
  files.openFile(settings.userFilePrefix + std::string(kUserFileName), kChannel,
                 static_cast<int>(kUserRecordLength), OpenMode::Random);
  const std::int64_t records =
      files.fileLength(kChannel) / static_cast<std::int64_t>(kUserRecordLength);

  // Each distinct configured level gets a counter; counter 0 takes every other record. Entries
  // with the same level share one, so each of them gets every matching record.
  std::array<std::uint8_t, 65536> counterOf{};
  std::array<std::uint64_t, kMaxLevels + 1> counters{};
  std::uint8_t used = 0;
  for (const auto& entry : levels) {
    if (auto level = recordLevelOf(entry.level); level && counterOf[*level] == 0) {
      counterOf[*level] = ++used;
    }
  }

  std::uint64_t offset = 0;
  for (std::int64_t left = records; left > 0;) {
    std::size_t count = static_cast<std::size_t>(
        std::min<std::int64_t>(left, static_cast<std::int64_t>(kRecordsPerBlock)));
    std::size_t want = count * kUserRecordLength;
    std::size_t got = files.readBlock(kChannel, offset, block.data(), want);
    // A file that shrank during the run reads as zero bytes past its end, like a record read.
    std::memset(block.data() + got, 0, want - got);
    for (std::size_t r = 0; r < count; ++r) {
      const unsigned char* level = block.data() + r * kUserRecordLength + kSecurityLevelOffset;
      ++counters[counterOf[static_cast<std::size_t>(level[0] | (level[1] << 8))]];
    }
    offset += want;
    left -= static_cast<std::int64_t>(count);
  }
  files.closeFile(kChannel);

  for (auto& entry : levels) {
    if (auto level = recordLevelOf(entry.level)) {
      entry.userCount = countToSingle(counters[counterOf[*level]]);
    }
  }
  return records;
}

}  // namespace palvex
