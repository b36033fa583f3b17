#include "report/display_file.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "numbers/extended_float.h"
#include "numbers/number_parse.h"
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

// The share is the quotient times 100. Formed the other way, count x 100 / records, the division
// is exact where the record count's odd part divides 25 x the count, and the share can land on a
// tie between two singles; the quotient, rounded first, leaves the product a hair off the tie.
// The two orders then round to neighbours, and where the share is a tie of the display's two
// decimals (x.xx5) its digits differ. That takes a large board: a record count with a factor of
// 2^20 or so, and a share from 50 to 64. Today's digits are the quotient's.
TEST(Share, TheQuotientComesFirstAtATie) {
  const ExtendedFloat hundred = ExtendedFloat::fromInteger(100);
  auto single = [](ExtendedFloat x) {
    return std::bit_cast<float>(static_cast<std::uint32_t>(*x.roundToIeee(23, 127)));
  };
  struct Pair {
    std::int64_t count, records;
    std::string today, otherOrder;
  };
  std::vector<Pair> differing;
  for (std::int64_t records = 4 << 20; records <= 16 << 20; records += 1 << 20) {
    const ExtendedFloat n = ExtendedFloat::fromDouble(countToSingle(records));
    for (std::int64_t hundredths = 0; hundredths < 10000; ++hundredths) {
      // The counts nearest a share of hundredths + 0.005 per cent.
      const std::int64_t near = (2 * hundredths + 1) * records / 20000;
      for (std::int64_t count = near; count <= near + 1; ++count) {
        const ExtendedFloat c = ExtendedFloat::fromDouble(countToSingle(count));
        std::string after = formatNumericField("####.##", single(c.divide(n).multiply(hundred)));
        std::string before = formatNumericField("####.##", single(c.multiply(hundred).divide(n)));
        if (after != before) differing.push_back({count, records, after, before});
      }
    }
  }
  ASSERT_FALSE(differing.empty());
  for (const auto& pair : differing) {
    SCOPED_TRACE(testing::Message() << pair.count << " of " << pair.records);
    EXPECT_EQ(formatNumericField("####.##", shareOf(static_cast<float>(pair.count), pair.records)),
              pair.today);
  }
  // The first pair found, bit for bit: the two neighbours lie either side of 50.535.
  EXPECT_EQ(differing.front().count, 5298979);
  EXPECT_EQ(differing.front().records, 10485760);
  EXPECT_EQ(differing.front().otherOrder, "  50.54");
  float share = shareOf(5298979, 10485760);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(share), std::bit_cast<std::uint32_t>(0x1.9447aep+5f));
  EXPECT_EQ(formatNumericField("####.##", share), "  50.53");
}

}  // namespace
}  // namespace palvex
