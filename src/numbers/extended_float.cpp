#include "numbers/extended_float.h"

#include <bit>

namespace palvex {
namespace {

struct Wide {
  std::uint64_t high;
  std::uint64_t low;
};

// 64 x 64 -> 128 bits from 32-bit halves, so no compiler extension is needed.
Wide multiplyWide(std::uint64_t a, std::uint64_t b) {
  std::uint64_t aLow = a & 0xFFFFFFFFu, aHigh = a >> 32;
  std::uint64_t bLow = b & 0xFFFFFFFFu, bHigh = b >> 32;
  std::uint64_t ll = aLow * bLow, lh = aLow * bHigh, hl = aHigh * bLow, hh = aHigh * bHigh;
  std::uint64_t middle = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
  return {hh + (lh >> 32) + (hl >> 32) + (middle >> 32), (middle << 32) | (ll & 0xFFFFFFFFu)};
}

// Rounds `kept` by the bits below it: `half` says whether the first dropped bit is set, `rest`
// whether any later one is.
ExtendedFloat roundKept(std::uint64_t kept, int exponent, bool half, bool rest) {
  if (half && (rest || (kept & 1))) {
    ++kept;
    if (kept == 0) return {std::uint64_t{1} << 63, exponent + 1};  // carried out of 64 bits
  }
  return {kept, exponent};
}

}  // namespace

ExtendedFloat ExtendedFloat::fromInteger(std::uint64_t value) {
  if (value == 0) return {};
  int shift = std::countl_zero(value);
  return {value << shift, -shift};
}

ExtendedFloat ExtendedFloat::fromDouble(double value) {
  auto bits = std::bit_cast<std::uint64_t>(value) & ~(std::uint64_t{1} << 63);
  int field = static_cast<int>(bits >> 52);
  std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  if (field == 0) {
    ExtendedFloat out = fromInteger(fraction);  // zero or subnormal
    if (fraction != 0) out.exponent -= 1074;
    return out;
  }
  return {(fraction | (std::uint64_t{1} << 52)) << 11, field - 1023 - 63};
}

ExtendedFloat ExtendedFloat::multiply(ExtendedFloat other) const {
  if (significand == 0 || other.significand == 0) return {};
  Wide product = multiplyWide(significand, other.significand);
  int exponentOut = exponent + other.exponent + 64;
  // Both factors are at least 2^63, so the product has its top bit at 127 or 126.
  if ((product.high >> 63) == 0) {
    product.high = (product.high << 1) | (product.low >> 63);
    product.low <<= 1;
    exponentOut -= 1;
  }
  return roundKept(product.high, exponentOut, (product.low >> 63) != 0, (product.low << 1) != 0);
}

ExtendedFloat ExtendedFloat::divide(ExtendedFloat other) const {
  if (significand == 0) return {};
  const std::uint64_t divisor = other.significand;
  std::uint64_t remainder = significand;
  bool high = false;  // the remainder's 65th bit
  int exponentOut = exponent - other.exponent - 63;
  if (remainder < divisor) {  // the quotient is below 1: start one place lower
    high = (remainder >> 63) != 0;
    remainder <<= 1;
    exponentOut -= 1;
  }
  // Restoring division: 64 quotient bits, then one more for rounding; what remains is the rest.
  // With the 65th bit set the true remainder exceeds the divisor, and the difference fits in 64
  // bits, so the wrapping subtraction is exact.
  std::uint64_t quotient = 0;
  bool roundBit = false;
  for (int i = 0; i < 65; ++i) {
    if (i > 0) {
      high = (remainder >> 63) != 0;
      remainder <<= 1;
    }
    bool bit = high || remainder >= divisor;
    if (bit) remainder -= divisor;
    if (i < 64) {
      quotient = (quotient << 1) | (bit ? 1u : 0u);
    } else {
      roundBit = bit;
    }
  }
  return roundKept(quotient, exponentOut, roundBit, remainder != 0);
}

std::optional<std::uint64_t> ExtendedFloat::roundToIeee(int fractionBits, int bias) const {
  if (significand == 0) return 0;
  const int precision = fractionBits + 1;
  int biased = exponent + 63 + bias;
  int shift = 64 - precision;
  if (biased < 1) {
    shift += 1 - biased;  // gradual underflow: fewer bits are kept
    biased = 0;
  }
  if (shift >= 65) return 0;  // below half the smallest subnormal
  std::uint64_t kept = shift == 64 ? 0 : significand >> shift;
  std::uint64_t dropped =
      shift == 64 ? significand : significand & ((std::uint64_t{1} << shift) - 1);
  std::uint64_t half = std::uint64_t{1} << (shift - 1);
  if (dropped > half || (dropped == half && (kept & 1))) ++kept;
  std::uint64_t pattern;
  if (biased == 0) {
    // A subnormal that rounds up to 2^fractionBits is the smallest normal, which this sum encodes.
    pattern = kept;
  } else {
    if (kept >> precision) {
      kept >>= 1;
      ++biased;
    }
    pattern = (static_cast<std::uint64_t>(biased - 1) << fractionBits) + kept;
  }
  if ((pattern >> fractionBits) >= static_cast<std::uint64_t>(2 * bias + 1)) return std::nullopt;
  return pattern;
}

}  // namespace palvex
