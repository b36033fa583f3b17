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

// The words stand between a blank on each side and the fill that makes up the 62 cells, the left
// fill the smaller half; no words, no blanks.
TEST(DisplayFile, CentredBars) {
  struct Case {
    std::size_t length;
    std::size_t left;
    std::size_t right;
  };
  const std::vector<Case> cases = {
      {1, 29, 30}, {2, 29, 29}, {15, 22, 23}, {16, 22, 22},
      {44, 8, 8},  {45, 7, 8},  {59, 0, 1},   {60, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string text(c.length, 'w');
    EXPECT_EQ(
        centredBar(text, '=', "@X71", "@X7F"),
        "@X7F" + std::string(c.left, '=') + "@X71 " + text + " @X7F" + std::string(c.right, '='));
    EXPECT_EQ(c.left + c.length + c.right + 2, 62u);
  }
  EXPECT_EQ(centredBar("", '=', "@X71", "@X7F"), "@X7F" + std::string(62, '='));
  // Today's lines, which the defaults must give byte for byte.
  EXPECT_EQ(
      centredBar(kDefaultTitle, '\xDF', "@X71", "@X7F"),
      "@X7F" + std::string(22, '\xDF') + "@X71 Callers By Level @X7F" + std::string(22, '\xDF'));
  EXPECT_EQ(centredBar(kDefaultCredit, '\xDC', "@X70", "@X78"),
            "@X78" + std::string(8, '\xDC') +
                "@X70 Palvex v2.0 * The Palvex Board * +1 555 0100 @X78" + std::string(8, '\xDC'));
}

}  // namespace
}  // namespace palvex
