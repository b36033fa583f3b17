#include "numbers/extended_float.h"

#include <gtest/gtest.h>

namespace palvex {
namespace {

constexpr std::uint64_t kTop = std::uint64_t{1} << 63;

TEST(ExtendedFloat, MultiplyRoundsOnceToNearestEven) {
  ExtendedFloat three = ExtendedFloat::fromInteger(3);
  EXPECT_EQ(three.significand, 0xC000000000000000u);
  EXPECT_EQ(three.exponent, -62);
  struct Case {
    ExtendedFloat a, b;
    std::uint64_t significand;
    int exponent;
  };
  const std::vector<Case> cases = {
      // (2^64 - 1)^2 = 2^128 - 2^65 + 1: the dropped half is 1, far below half.
      {{~std::uint64_t{0}, 0}, {~std::uint64_t{0}, 0}, 0xFFFFFFFFFFFFFFFEu, 64},
      // (2^63 + 1)^2 = 2^126 + 2^64 + 1: normalised by one place, the rest below half.
      {{kTop + 1, 0}, {kTop + 1, 0}, 0x8000000000000002u, 63},
      // 3 x (2^63 + 1) and 3 x (2^63 + 3) drop exactly half: to the even neighbour, up and down.
      {{kTop + 1, 0}, three, 0xC000000000000002u, 1},
      {{kTop + 3, 0}, three, 0xC000000000000004u, 1},
      // Above half rounds up.
      {{kTop + 1, 0}, {0xC000000000000001u, 0}, 0xC000000000000003u, 63},
  };
  for (const auto& c : cases) {
    ExtendedFloat p = c.a.multiply(c.b);
    EXPECT_EQ(p.significand, c.significand);
    EXPECT_EQ(p.exponent, c.exponent);
  }
  EXPECT_EQ(three.multiply(ExtendedFloat{}).significand, 0u);
}

TEST(ExtendedFloat, DivideRoundsOnceToNearestEven) {
  ExtendedFloat one = ExtendedFloat::fromInteger(1);
  ExtendedFloat third = one.divide(ExtendedFloat::fromInteger(3));
  EXPECT_EQ(third.significand, 0xAAAAAAAAAAAAAAABu);  // 0.1010...: the rest is above half
  EXPECT_EQ(third.exponent, -65);
  ExtendedFloat two = ExtendedFloat::fromInteger(2).divide(ExtendedFloat::fromInteger(3));
  EXPECT_EQ(two.significand, 0xAAAAAAAAAAAAAAABu);
  EXPECT_EQ(two.exponent, -64);
  ExtendedFloat exact = ExtendedFloat::fromInteger(25).divide(ExtendedFloat::fromInteger(100));
  EXPECT_EQ(exact.significand, kTop);
  EXPECT_EQ(exact.exponent, -65);
  ExtendedFloat same = ExtendedFloat::fromInteger(7).divide(ExtendedFloat::fromInteger(7));
  EXPECT_EQ(same.significand, kTop);
  EXPECT_EQ(same.exponent, -63);
}

TEST(ExtendedFloat, RoundToIeeeWithGradualUnderflow) {
  // Largest double plus half a unit: a tie that rounds to infinity.
  ExtendedFloat threshold{0xFFFFFFFFFFFFFC00u, 1024 - 64};
  EXPECT_FALSE(threshold.roundToIeee(52, 1023).has_value());
  ExtendedFloat below{0xFFFFFFFFFFFFFBFFu, 1024 - 64};
  EXPECT_EQ(below.roundToIeee(52, 1023), 0x7FEFFFFFFFFFFFFFu);
  // 2^-1075 is half the smallest subnormal: a tie, to zero; a hair more gives the subnormal.
  EXPECT_EQ((ExtendedFloat{kTop, -1075 - 63}.roundToIeee(52, 1023)), 0u);
  EXPECT_EQ((ExtendedFloat{kTop + 1, -1075 - 63}.roundToIeee(52, 1023)), 1u);
  EXPECT_EQ((ExtendedFloat{kTop, -1076 - 63}.roundToIeee(52, 1023)), 0u);
  EXPECT_EQ((ExtendedFloat{kTop, -149 - 63}.roundToIeee(23, 127)), 1u);
  EXPECT_EQ(ExtendedFloat{}.roundToIeee(52, 1023), 0u);
}

}  // namespace
}  // namespace palvex
