#include "report/display_file.h"

#include <gtest/gtest.h>

#include <bit>

#include "numbers/numeric_field.h"

namespace palvex {
namespace {

TEST(Share, CountOverRecordsTimesHundred) {
  struct Case {
    float count;
    std::int64_t records;
    std::uint32_t bits;  // of the single
    const char* text;
  };
  const std::vector<Case> cases = {
      {25, 100, 0x41C80000u, "  25.00"},
      {1, 3, 0x42055555u, "  33.33"},  // 33.333332061767578125
      {2, 3, 0x42855555u, "  66.67"},
      {3, 3, 0x42C80000u, " 100.00"},
      {1, 1, 0x42C80000u, " 100.00"},
      {0, 1, 0x00000000u, "   0.00"},
      {0, 0, 0x00000000u, "   0.00"},
      {1, 40, 0x40200000u, "   2.50"},
      {16777216, 16777217, 0x42C80000u, " 100.00"},  // N is a single too: 2^24 + 1 rounds to 2^24
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " of " << c.records);
    float share = shareOf(c.count, c.records);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(share), c.bits);
    EXPECT_EQ(formatNumericField("####.##", share), c.text);
  }
}

}  // namespace
}  // namespace palvex
