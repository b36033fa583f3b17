// The working format of decimal scaling and of the share: a 64-bit significand with a wide
// exponent, as the board's own numeric code has it, done in integers so that every compiler and
// CPU gives the same bits.
#pragma once

#include <cstdint>
#include <optional>

namespace palvex {

/// significand x 2^exponent. The significand's top bit is set, or the value is zero (significand
/// 0). Every operation rounds its exact result once to 64 significant bits, to nearest, ties to
/// even.
struct ExtendedFloat {
  std::uint64_t significand = 0;
  int exponent = 0;

  /// The integer `value`, exactly.
  static ExtendedFloat fromInteger(std::uint64_t value);
  /// The magnitude of a finite double, exactly.
  static ExtendedFloat fromDouble(double value);

  /// this x other, rounded.
  ExtendedFloat multiply(ExtendedFloat other) const;
  /// this / other, rounded. Precondition: other is not zero.
  ExtendedFloat divide(ExtendedFloat other) const;

  /// The IEEE 754 pattern (sign bit clear) nearest to this value in a format with `fractionBits`
  /// stored fraction bits and exponent bias `bias`, ties to even, with gradual underflow; nullopt
  /// when the value rounds past the largest finite number. (52, 1023) is double, (23, 127) single.
  std::optional<std::uint64_t> roundToIeee(int fractionBits, int bias) const;
};

}  // namespace palvex
