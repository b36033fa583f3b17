#include "numbers/numeric_field.h"

#include <gtest/gtest.h>

namespace palvex {
namespace {

TEST(NumericField, ReadsTemplates) {
  NumericField whole = readFieldTemplate("######");
  EXPECT_EQ(whole.integerPositions, 6);
  EXPECT_EQ(whole.decimalPlaces, 0);
  EXPECT_FALSE(whole.hasPoint);
  EXPECT_EQ(whole.width(), 6);
  NumericField share = readFieldTemplate("####.##");
  EXPECT_EQ(share.integerPositions, 4);
  EXPECT_EQ(share.decimalPlaces, 2);
  EXPECT_TRUE(share.hasPoint);
  EXPECT_EQ(share.width(), 7);
}

TEST(NumericField, StoredValuesThroughBothTemplates) {
  struct Case {
    float value;  // the stored single, written exactly
    const char* whole;
    const char* share;
  };
  const std::vector<Case> cases = {
      {0.0f, "     0", "   0.00"},
      {-0.0f, "     0", "   0.00"},
      {1.0f, "     1", "   1.00"},
      {15.0f, "    15", "  15.00"},
      {100.0f, "   100", " 100.00"},
      {-5.0f, "    -5", "  -5.00"},
      {10.5f, "    11", "  10.50"},
      {0.5f, "     1", "   0.50"},
      {-0.5f, "    -1", "  -0.50"},
      {0.125f, "     0", "   0.13"},
      {0x1.566666p+1f, "     3", "   2.67"},     // 2.675, stored just below
      {0x1.0aaaaap+5f, "    33", "  33.33"},     // 100 / 3
      {0x1.0aaaaap+6f, "    67", "  66.67"},     // 200 / 3
      {0x1.fd70a4p-1f, "     1", "   1.00"},     // 0.995, stored just above
      {0x1.47ae14p-8f, "     0", "   0.00"},     // 0.005, stored just below
      {-0x1.0624dep-10f, "    -0", "  -0.00"},   // -0.001: the sign stays
      {-0x1.f3ff5cp+9f, " -1000", "-999.99"},    // -999.995
      {0x1.81cd6cp+13f, " 12346", "%12345.68"},  // 12345.678
      {99999.5f, "100000", "%99999.50"},
      {-99999.0f, "-99999", "%-99999.00"},
      {999999.0f, "999999", "%999999.00"},
      {999999.5f, "%1000000", "%999999.50"},
      {1000000.0f, "%1000000", "%1000000.00"},
      {-999999.0f, "%-999999", "%-999999.00"},
      {123456792.0f, "%123456792", "% 123.46E+06"},  // 123456789
      {10000000000.0f, "% 10000E+06", "% 100.00E+08"},
      {-10000000000.0f, "%-10000E+06", "%-100.00E+08"},
      {12345678848.0f, "% 12346E+06", "% 123.46E+08"},  // 12345678901
      // The ends of the range: the smallest subnormal and the largest single.
      {0x1p-149f, "     0", "   0.00"},
      {-0x1p-149f, "    -0", "  -0.00"},
      {0x1.fffffep+127f, "% 34028E+34", "% 340.28E+36"},
      {-0x1.fffffep+127f, "%-34028E+34", "%-340.28E+36"},
      // Rounding that carries into a new leading digit of the mantissa.
      {0x1.74870cp+36f, "% 10000E+07", "% 100.00E+09"},
      {999999995904.0f, "% 10000E+08", "% 100.00E+10"},     // 1E12
      {100000000376832.0f, "% 10000E+10", "% 100.00E+12"},  // 1E14
      // Each width at its ends, both signs: the last that fits, each width of the marked full
      // form, and the first of the exponent form (whose exponent is then 5 or 6).
      {999.0f, "   999", " 999.00"},
      {-999.0f, "  -999", "-999.00"},
      {1000.0f, "  1000", "1000.00"},
      {-1000.0f, " -1000", "%-1000.00"},
      {9999.0f, "  9999", "9999.00"},
      {-9999.0f, " -9999", "%-9999.00"},
      {10000.0f, " 10000", "%10000.00"},
      {-10000.0f, "-10000", "%-10000.00"},
      {99999.0f, " 99999", "%99999.00"},
      {100000.0f, "100000", "%100000.00"},
      {-100000.0f, "%-100000", "%-100000.00"},
      {-1000000.0f, "%-1000000", "%-1000000.00"},
      {9999999.0f, "%9999999", "%9999999.00"},
      {-9999999.0f, "%-9999999", "%-9999999.00"},
      {10000000.0f, "%10000000", "%10000000.00"},
      {-10000000.0f, "%-10000000", "%-100.00E+05"},
      {99999992.0f, "%99999992", "%99999992.00"},
      {-99999992.0f, "%-99999992", "%-100.00E+06"},
      {100000000.0f, "%100000000", "% 100.00E+06"},
      {-100000000.0f, "%-100000000", "%-100.00E+06"},
      {999999936.0f, "%999999936", "% 100.00E+07"},
      {-999999936.0f, "%-999999936", "%-100.00E+07"},
      {1000000000.0f, "%1000000000", "% 100.00E+07"},
      {-1000000000.0f, "%-10000E+05", "%-100.00E+07"},
      {9999998976.0f, "%9999998976", "% 100.00E+08"},
      {-9999998976.0f, "%-10000E+06", "%-100.00E+08"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hexfloat << c.value);
    EXPECT_EQ(formatNumericField("######", c.value), c.whole);
    EXPECT_EQ(formatNumericField("####.##", c.value), c.share);
  }
}

}  // namespace
}  // namespace palvex
