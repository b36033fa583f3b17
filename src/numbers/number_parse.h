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
