// Text to number, as the board's own numeric code reads a line, and the conversions between
// the report's number formats.
#pragma once

#include <cstdint>
#include <string_view>

namespace palvex {

/// The number at the start of `text` (one line, without its line end) as a double; 0 when the
/// text starts with no number. Throws error 6 when it is too large for a double and 13 when its
/// type mark does not fit it.
double parseNumberText(std::string_view text);

/// Where parseNumberText finds the number in a text, and how it reads it.
struct NumberShape {
  /// The number has a digit; without one it reads 0, as a text that holds no number.
  bool digits = false;
  /// 10, or 16 and 8 for a number after "&H" and "&O" (or "&").
  unsigned base = 10;
  /// The offset just past what the number takes: its sign, digits, point, an exponent with
  /// digits and the type mark. An exponent letter without digits is taken as well, but leaves
  /// the value as it was, so it counts as the first character after the number.
  std::size_t end = 0;
  /// A blank stands between a digit and a digit or exponent that the number takes after it:
  /// "20 30" reads 2030 and "20 E2" 2000.
  bool blankInside = false;
  /// The error parseNumberText throws for the text, 0 for none.
  int error = 0;
};

/// What parseNumberText reads of `text`, found by the same reading; never throws.
NumberShape numberShapeOf(std::string_view text);

/// The single nearest to `value`, ties to even, with gradual underflow. Throws error 6 from the
/// largest single plus half a unit in its last place upwards. Precondition: `value` is not NaN.
float toSingle(double value);

/// The single nearest to a count, ties to even: exact up to 2^24.
float countToSingle(std::uint64_t count);

/// The nearest 16-bit integer, ties to even. Throws error 6 outside -32768..32767.
std::int16_t toInt16(double value);

/// The nearest 32-bit integer, ties to even. Throws error 6 outside the 32-bit range.
std::int32_t toInt32(double value);

}  // namespace palvex
