#include "numbers/number_parse.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "support/errors.h"

namespace palvex {
namespace {

using test_support::errorOf;

struct ParseCase {
  std::string text;
  double expected = 0;  // compared bit for bit
  float single = 0;     // toSingle of it, bit for bit
  int error = 0;        // of parseNumberText
  int singleError = 0;  // of toSingle
};

std::string blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

const std::vector<ParseCase>& parseCases() {
  static const std::vector<ParseCase> cases = {
      {"20", 20, 20},
      {"  20", 20, 20},
      {"020", 20, 20},
      {"+20", 20, 20},
      {"20.0", 20, 20},
      {"2E1", 20, 20},
      {"2000E-2", 20, 20},
      {"20 Regular users", 20, 20},
      {"20-30", 20, 20},
      {"20 Elite users", 20, 20},
      {"20 E2 users", 2000, 2000},
      {"-5", -5, -5},
      {"- 5", -5, -5},
      {"1 000", 1000, 1000},
      {"1,000", 1, 1},
      {"1e2", 100, 100},
      {"1E", 1, 1},
      {"1E+", 1, 1},
      {"1d2", 100, 100},
      {"\t1\n0\r0", 100, 100},
      {"1E+2", 100, 100},
      {"-+5", 0, 0},
      {"", 0, 0},
      {"abc", 0, 0},
      {"-", 0, 0},
      {"--5", 0, 0},
      {".", 0, 0},
      {"E5", 0, 0},
      {"-0", 0, 0},
      {"-0.00", 0, 0},
      {".5", 0.5, 0.5f},
      {"5.", 5, 5},
      {"1.2.3", 0x1.3333333333333p+0, 0x1.333334p+0f},
      {"0.1", 0x1.999999999999ap-4, 0x1.99999ap-4f},
      {"20.0000001", 0x1.4000001ad7f2ap+4, 20},
      {"20.000001", 0x1.4000010c6f7a1p+4, 0x1.400002p+4f},
      // Midpoints between singles go to the even neighbour.
      {"16777217", 16777217, 16777216},
      {"1.0000000596046448", 0x1.000001p+0, 1},
      // The nineteenth digit is dropped without rounding, leaving an exact tie between doubles.
      {"9007199254740993.001", 0x1p+53, 0x1p+53f},
      {"3.4028235E38", 0x1.fffffe54daff8p+127, 0x1.fffffep+127f},
      {"3.5E38", 0x1.074f8c4d3cd7bp+128, 0, 0, kOverflow},
      {"1E39", 0x1.78287f49c4a1dp+129, 0, 0, kOverflow},
      {"1E308", 0x1.1ccf385ebc8ap+1023, 0, 0, kOverflow},
      {"1.7976931348623158E308", 0x1.fffffffffffffp+1023, 0, 0, kOverflow},
      {"1E309", 0, 0, kOverflow},
      {"1E99999999999999999999", 0, 0, kOverflow},
      // Gradual underflow, of doubles and of singles.
      {"1E-45", 0x1.6d601ad376ab9p-150, 0x1p-149f},
      {"7.0064923E-46", 0x1.ffffffe57d2bcp-151, 0},
      {"4.9406564584124654E-324", 0x0.0000000000001p-1022, 0},
      {"2.4703282292062327E-324", 0, 0},
      {"2.4703282292062328E-324", 0x0.0000000000001p-1022, 0},
      {"2.2250738585072014E-308", 0x1p-1022, 0},
      {"1E-400", 0, 0},
      {"-1E-400", -0.0, -0.0f},
      {"1E-99999999999999999999", 0, 0},
      // Powers past 10^24, where the table entries are rounded.
      {"1E25", 0x1.08b2a2c280291p+83, 0x1.08b2a2p+83f},
      {"1E300", 0x1.7e43c8800759cp+996, 0, 0, kOverflow},
      {"1E-300", 0x1.56e1fc2f8f359p-997, 0},
      {"123456789012345678E-30", 0x1.15fffe541dec4p-43, 0x1.15fffep-43f},
      {"0.000001", 0x1.0c6f7a0b5ed8dp-20, 0x1.0c6f7ap-20f},
      // Based numbers.
      {"&H1F", 31, 31},
      {"&h1f", 31, 31},
      {" &H1F", 31, 31},
      {"&H 1F", 0, 0},
      {"&H", 0, 0},
      {"&8", 0, 0},
      {"&O17", 15, 15},
      {"&o17", 15, 15},
      {"&17", 15, 15},
      {"&H-1F", -31, -31},
      {"&HFFFF", -1, -1},
      {"&H8000", -32768, -32768},
      {"&H7FFF", 32767, 32767},
      {"&HFFFF&", 65535, 65535},
      {"&H10000", 65536, 65536},
      {"&HFFFFFFFF", -1, -1},
      {"\t&H1F", 31, 31},
      {"\n&H1F", 31, 31},
      {"&H+1F", 31, 31},
      {"&O-17", -15, -15},
      // Type marks.
      {"20%", 20, 20},
      {"20&", 20, 20},
      {"20#", 20, 20},
      {"20!", 20, 20},
      {"20 %", 20, 20},
      {"-32768%", -32768, -32768},
      {"-2147483648&", -2147483648.0, -2147483648.0f},
      {"32767%", 32767, 32767},
      {"2147483647&", 2147483647.0, 2147483648.0f},
      {"-32769%", 0, 0, kTypeMismatch},
      {"-2147483649&", 0, 0, kTypeMismatch},
      {"20.5%", 0, 0, kTypeMismatch},
      {"32768%", 0, 0, kTypeMismatch},
      {"1E2%", 0, 0, kTypeMismatch},
      {"%", 0, 0, kTypeMismatch},
      {"E5%", 0, 0, kTypeMismatch},
      {"2147483648&", 0, 0, kTypeMismatch},
      {"1E309%", 0, 0, kOverflow},  // the overflow is met first
      {"&H%", 0, 0},
      {"&HFFFF%", -1, -1},
      {"&H-8000%", -32768, -32768},
      {"&H7FFF%", 32767, 32767},
      {"&H-8001%", 0, 0, kTypeMismatch},
      {"&H10000%", 0, 0, kTypeMismatch},
      {"&H80000000&", 0, 0, kTypeMismatch},
      {"&H7FFFFFFF&", 2147483647.0, 2147483648.0f},
      {"&H-80000000&", -2147483648.0, -2147483648.0f},
      {"&H1F %", 31, 31},               // a blank ends a based number and its mark
      {"\r&H1F", 0, 0, kTypeMismatch},  // a CR is no leading blank: a decimal number, mark &
      // Only 255 characters are examined: a mark beyond them is not looked at.
      {"1.5" + blanks(252) + "%", 1.5, 1.5f},
      {"1.5" + blanks(251) + "%", 0, 0, kTypeMismatch},
      {"&H" + std::string(254, '0') + "1F", 1, 1},
  };
  return cases;
}

TEST(ParseNumberText, ValuesBitForBit) {
  for (const auto& c : parseCases()) {
    SCOPED_TRACE("text: \"" + c.text + "\"");
    double value = 0;
    EXPECT_EQ(errorOf([&] { value = parseNumberText(c.text); }), c.error);
    if (c.error != 0) continue;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(value), std::bit_cast<std::uint64_t>(c.expected))
        << std::hexfloat << value << " expected " << c.expected;
    float single = 0;
    EXPECT_EQ(errorOf([&] { single = toSingle(value); }), c.singleError);
    if (c.singleError != 0) continue;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(single), std::bit_cast<std::uint32_t>(c.single))
        << std::hexfloat << single << " expected " << c.single;
  }
}

// Where the reading finds the number: what --check names as read, from the parser's own steps.
TEST(NumberShape, WhereTheNumberEndsAndWhatItTook) {
  struct Case {
    std::string text;
    bool digits;
    std::size_t end;
    bool blankInside = false;
    unsigned base = 10;
    int error = 0;
  };
  const std::vector<Case> cases = {
      {"20", true, 2},
      {"  20 Regular users", true, 4},
      {"1O", true, 1},
      {"2,000", true, 1},
      {"1.2.3", true, 3},
      {"20-30", true, 2},
      {"5.", true, 2},
      {"- 5", true, 3},
      {"20 Elite users", true, 2},  // an exponent letter without digits takes nothing
      {"20Elite", true, 2},
      {"1E+", true, 1},
      {"2E1x", true, 3},
      {"20 E2 users", true, 5, true},
      {"20 30 users", true, 5, true},
      {"1 000", true, 5, true},
      {"20%", true, 3},
      {"20 %", true, 4},
      {"20#x", true, 3},
      {"20.5%", true, 5, false, 10, kTypeMismatch},
      {"1E309", true, 5, false, 10, kOverflow},
      {"", false, 0},
      {"abc", false, 0},
      {"  Guests", false, 2},
      {"&H14", true, 4, false, 16},
      {"&h1FG", true, 4, false, 16},
      {"&H 1F", false, 2, false, 16},
      {"&O12", true, 4, false, 8},
      {"&O39", true, 3, false, 8},
      {"&17", true, 3, false, 8},
      {"&8", false, 1, false, 8},
      {"&H10000%", true, 8, false, 16, kTypeMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text: \"" + c.text + "\"");
    NumberShape shape = numberShapeOf(c.text);
    EXPECT_EQ(shape.digits, c.digits);
    EXPECT_EQ(shape.end, c.end);
    EXPECT_EQ(shape.blankInside, c.blankInside);
    EXPECT_EQ(shape.base, c.base);
    EXPECT_EQ(shape.error, c.error);
    EXPECT_EQ(errorOf([&] { parseNumberText(c.text); }), c.error);
  }
  // Every case of the parser's own table reads the same through both.
  for (const auto& c : parseCases()) {
    SCOPED_TRACE("text: \"" + c.text + "\"");
    EXPECT_EQ(numberShapeOf(c.text).error, c.error);
  }
}

TEST(ToSingle, OverflowThresholdIsLargestSinglePlusHalfAUnit) {
  EXPECT_EQ(toSingle(0x1.fffffefffffffp+127), 0x1.fffffep+127f);
  EXPECT_EQ(errorOf([] { toSingle(0x1.ffffffp+127); }), kOverflow);
  EXPECT_EQ(errorOf([] { toSingle(-0x1.ffffffp+127); }), kOverflow);
  // Half the smallest subnormal is a tie that goes to zero; anything above it does not.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(toSingle(0x1p-150)), 0u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(toSingle(0x1.0000000000001p-150)), 1u);
  // A subnormal that rounds up becomes the smallest normal.
  EXPECT_EQ(toSingle(0x1.fffffffp-127), 0x1p-126f);
}

TEST(CountToSingle, ExactTo2To24ThenTiesToEven) {
  EXPECT_EQ(countToSingle(0), 0.0f);
  EXPECT_EQ(countToSingle(16777216), 16777216.0f);
  EXPECT_EQ(countToSingle(16777217), 16777216.0f);  // a tie, to the even neighbour
  EXPECT_EQ(countToSingle(16777219), 16777220.0f);  // a tie, up to the even neighbour
  EXPECT_EQ(countToSingle(16777221), 16777220.0f);
}

TEST(ToInteger, NearestTiesToEvenWithRangeChecks) {
  struct Case {
    double value;
    std::int32_t expected;
    int error16;  // of toInt16
    int error32;  // of toInt32
  };
  const std::vector<Case> cases = {
      {2.5, 2, 0, 0},
      {3.5, 4, 0, 0},
      {-2.5, -2, 0, 0},
      {0.49999999999999994, 0, 0, 0},
      {-0.5, 0, 0, 0},
      {32767.4, 32767, 0, 0},
      {32767.5, 32768, kOverflow, 0},
      {-32768.5, -32768, 0, 0},
      {-32768.6, -32769, kOverflow, 0},
      {2147483647.4, 2147483647, kOverflow, 0},
      {2147483647.5, 0, kOverflow, kOverflow},
      {-2147483648.5, -2147483648, kOverflow, 0},
      {1e300, 0, kOverflow, kOverflow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    std::int32_t value = 0;
    EXPECT_EQ(errorOf([&] { value = toInt32(c.value); }), c.error32);
    if (c.error32 == 0) {
      EXPECT_EQ(value, c.expected);
    }
    std::int16_t small = 0;
    EXPECT_EQ(errorOf([&] { small = toInt16(c.value); }), c.error16);
    if (c.error16 == 0) {
      EXPECT_EQ(small, c.expected);
    }
  }
}

}  // namespace
}  // namespace palvex
