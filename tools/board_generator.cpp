#include "board_generator.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

namespace palvex::tools {
namespace {

constexpr std::size_t kRecordLength = 1024;
constexpr std::size_t kLevelOffset = 408;

// Weights out of 100. Levels 5 and -1 are on no example configuration: callers that count
// toward the total but toward no row.
struct Weighted {
  std::int16_t level;
  unsigned weight;
};
constexpr std::array<Weighted, 7> kLevels = {{
    {10, 30},
    {20, 35},
    {30, 15},
    {50, 8},
    {255, 2},
    {5, 5},
    {-1, 5},
}};

// minstd_rand is fully specified by the standard, unlike the distributions, so a seed gives the
// same board everywhere.
class LevelSource {
 public:
  explicit LevelSource(std::uint32_t seed) : engine_(seed) {}
  std::int16_t next() {
    unsigned pick = static_cast<unsigned>(engine_() % 100);
    for (const auto& entry : kLevels) {
      if (pick < entry.weight) return entry.level;
      pick -= entry.weight;
    }
    return kLevels.back().level;
  }

 private:
  std::minstd_rand engine_;
};

void fillRecord(std::array<char, kRecordLength>& record, std::uint64_t number, std::int16_t level) {
  record.fill('\0');
  std::snprintf(record.data(), 32, "CALLER %010llu", static_cast<unsigned long long>(number));
  auto bits = static_cast<std::uint16_t>(level);
  record[kLevelOffset] = static_cast<char>(bits & 0xFF);
  record[kLevelOffset + 1] = static_cast<char>(bits >> 8);
}

}  // namespace

std::vector<std::int16_t> generateLevels(std::uint64_t users, std::uint32_t seed) {
  LevelSource source(seed);
  std::vector<std::int16_t> levels;
  levels.reserve(users);
  for (std::uint64_t i = 0; i < users; ++i) levels.push_back(source.next());
  return levels;
}

void writeUserFile(const std::filesystem::path& path, const std::vector<std::int16_t>& levels) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::array<char, kRecordLength> record;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    fillRecord(record, i + 1, levels[i]);
    out.write(record.data(), record.size());
  }
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace palvex::tools
