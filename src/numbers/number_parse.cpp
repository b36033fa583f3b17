#include "numbers/number_parse.h"

#include <bit>
#include <cmath>
#include <optional>

#include "numbers/extended_float.h"
#include "numbers/power_of_ten_table.h"
#include "runtime/ascii.h"
#include "runtime/runtime_error.h"

namespace palvex {
namespace {

constexpr std::size_t kExaminedCharacters = 255;
constexpr int kSignificantDigits = 18;
constexpr int kLowestPower = -346;
constexpr int kHighestPower = 314;
// An exponent beyond this already puts the power outside the range above, whatever the digits.
constexpr int kExponentCap = 100000;

constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;

[[noreturn]] void overflow(Operation operation) { throw RuntimeError(kOverflow, operation); }
[[noreturn]] void typeMismatch() { throw RuntimeError(kTypeMismatch, Operation::ParseNumber); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isIgnoredInDecimal(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

double withSign(std::uint64_t magnitude, bool negative) {
  return std::bit_cast<double>(magnitude | (negative ? kSignBit : 0));
}

// M x 10^p in the working format, one rounded product per non-zero octal digit of |p|.
ExtendedFloat scale(std::uint64_t digits, int power) {
  ExtendedFloat x = ExtendedFloat::fromInteger(digits);
  const auto& table = power > 0 ? kPositivePowers : kNegativePowers;
  int rest = power < 0 ? -power : power;
  for (int group = 0; group < 3 && rest != 0; ++group, rest >>= 3) {
    if (int k = rest & 7; k != 0) x = x.multiply(table[group][k - 1]);
  }
  return x;
}

// `text` is what is examined of the line, which it starts at `offset` of; `shape` learns where
// the number stands before anything is thrown.
double parseDecimal(std::string_view text, std::size_t offset, NumberShape& shape) {
  std::size_t pos = 0;
  std::size_t taken = 0;  // just past the last character the number took
  auto skipIgnored = [&] {
    while (pos < text.size() && isIgnoredInDecimal(text[pos])) ++pos;
  };
  auto next = [&]() -> std::optional<char> {
    skipIgnored();
    if (pos == text.size()) return std::nullopt;
    return upperAscii(text[pos]);
  };
  // Takes the character at pos; true when blanks were passed over before it.
  auto take = [&] {
    bool afterBlank = pos != taken;
    taken = ++pos;
    return afterBlank;
  };

  bool negative = false;
  if (auto c = next(); c && (*c == '+' || *c == '-')) {
    negative = *c == '-';
    take();
  }

  bool anyDigit = false;
  bool point = false;
  std::uint64_t digits = 0;  // the first 18 significant digits
  int used = 0;              // how many of them
  bool significant = false;  // a non-zero digit has been seen
  bool significantBeforePoint = false;
  int integerDigits = 0;  // from the first significant digit up to the point
  int leadingZeros = 0;   // between the point and the first significant digit
  for (auto c = next(); c; c = next()) {
    if (*c == '.' && !point) {
      point = true;
    } else if (isDigit(*c)) {
      if (anyDigit && pos != taken) shape.blankInside = true;
      anyDigit = true;
      int d = *c - '0';
      if (!significant && d != 0) {
        significant = true;
        significantBeforePoint = !point;
      }
      if (significant) {
        if (used < kSignificantDigits) {
          digits = digits * 10 + static_cast<std::uint64_t>(d);
          ++used;
        }
        if (!point) ++integerDigits;
      } else if (point) {
        ++leadingZeros;
      }
    } else {
      break;
    }
    take();
  }
  shape.digits = anyDigit;
  shape.end = offset + taken;

  bool exponentLetter = false;
  int exponent = 0;
  if (auto c = next(); c && (*c == 'E' || *c == 'D')) {
    exponentLetter = true;
    bool letterAfterBlank = take();
    bool negativeExponent = false;
    if (auto s = next(); s && (*s == '+' || *s == '-')) {
      negativeExponent = *s == '-';
      take();
    }
    bool exponentDigits = false;
    for (auto d = next(); d && isDigit(*d); d = next()) {
      if (exponent < kExponentCap) exponent = exponent * 10 + (*d - '0');
      take();
      exponentDigits = true;
    }
    if (negativeExponent) exponent = -exponent;
    if (exponentDigits) {
      shape.end = offset + taken;
      if (anyDigit && letterAfterBlank) shape.blankInside = true;
    }
  }

  // The type mark: the next character, unless the examined characters end first.
  auto mark = next();
  if (mark && (*mark == '%' || *mark == '&' || *mark == '#' || *mark == '!')) {
    shape.end = offset + pos + 1;
  }

  double value = 0.0;  // no digit, or only zeros: positive zero whatever the sign
  if (significant) {
    for (int i = used; i < kSignificantDigits; ++i) digits *= 10;
    int q = significantBeforePoint ? integerDigits : -leadingZeros;
    int power = q + exponent - kSignificantDigits;
    if (power < kLowestPower) power = kLowestPower;
    if (power > kHighestPower) power = kHighestPower;
    auto magnitude = scale(digits, power).roundToIeee(52, 1023);
    if (!magnitude) overflow(Operation::ParseNumber);
    value = withSign(*magnitude, negative);
  }

  if (mark && (*mark == '%' || *mark == '&')) {
    double low = *mark == '%' ? -32768.0 : -2147483648.0;
    double high = *mark == '%' ? 32767.0 : 2147483647.0;
    if (!anyDigit || point || exponentLetter || value < low || value > high) typeMismatch();
  }
  return value;
}

// `afterAmpersand` starts at `offset` of the line.
double parseBased(std::string_view afterAmpersand, std::size_t offset, NumberShape& shape) {
  unsigned base = 8;
  std::string_view text = afterAmpersand;
  if (!text.empty() && upperAscii(text.front()) == 'H') {
    base = 16;
    text.remove_prefix(1);
    ++offset;
  } else if (!text.empty() && upperAscii(text.front()) == 'O') {
    text.remove_prefix(1);
    ++offset;
  }
  text = text.substr(0, kExaminedCharacters);
  shape.base = base;

  std::size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  std::uint32_t u = 0;  // digits beyond 32 bits wrap around
  for (; pos < text.size(); ++pos) {
    char c = upperAscii(text[pos]);
    unsigned d;
    if (isDigit(c)) {
      d = static_cast<unsigned>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      break;
    }
    if (d >= base) break;
    u = u * base + d;
    shape.digits = true;
  }
  std::uint32_t v = negative ? 0u - u : u;
  std::optional<char> mark;
  if (pos < text.size()) mark = text[pos];
  bool marked = mark == '%' || mark == '&' || mark == '#' || mark == '!';
  shape.end = offset + pos + (marked ? 1 : 0);

  // Two's complement reading, which C++20 defines for these conversions.
  std::int32_t result = v <= 0xFFFF && mark != '&'
                            ? static_cast<std::int16_t>(static_cast<std::uint16_t>(v))
                            : static_cast<std::int32_t>(v);
  if (mark == '&' || mark == '%') {
    bool fitsLong = negative ? u <= 0x80000000u : u < 0x80000000u;
    bool fitsInteger = result >= -32768 && result <= 32767;
    if (!fitsLong || (mark == '%' && !fitsInteger)) typeMismatch();
  }
  return static_cast<double>(result);  // exact: every 32-bit integer is a double
}

double parse(std::string_view text, NumberShape& shape) {
  std::size_t start = 0;
  while (start < text.size() &&
         (text[start] == ' ' || text[start] == '\t' || text[start] == '\n')) {
    ++start;
  }
  shape.end = start;
  if (start < text.size() && text[start] == '&') {
    return parseBased(text.substr(start + 1), start + 1, shape);
  }
  return parseDecimal(text.substr(start, kExaminedCharacters), start, shape);
}

}  // namespace

double parseNumberText(std::string_view text) {
  NumberShape shape;
  return parse(text, shape);
}

NumberShape numberShapeOf(std::string_view text) {
  NumberShape shape;
  try {
    parse(text, shape);
  } catch (const RuntimeError& error) {
    shape.error = error.number();
  }
  return shape;
}

float toSingle(double value) {
  auto bits = std::bit_cast<std::uint64_t>(value);
  if (((bits >> 52) & 0x7FF) == 0x7FF) overflow(Operation::ConvertNumber);
  auto magnitude = ExtendedFloat::fromDouble(value).roundToIeee(23, 127);
  if (!magnitude) overflow(Operation::ConvertNumber);
  auto sign = static_cast<std::uint32_t>((bits & kSignBit) >> 32);
  return std::bit_cast<float>(static_cast<std::uint32_t>(*magnitude) | sign);
}

float countToSingle(std::uint64_t count) {
  // Below 2^128 every count has a single, so there is always a pattern.
  auto pattern = ExtendedFloat::fromInteger(count).roundToIeee(23, 127);
  return std::bit_cast<float>(static_cast<std::uint32_t>(*pattern));
}

namespace {

// Nearest integer, ties to even, computed exactly: floor is exact, and so is value - floor(value)
// for every double (it is 0 once the value is above 2^52).
double roundHalfEven(double value) {
  double down = std::floor(value);
  double fraction = value - down;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(down, 2.0) != 0.0)) return down + 1.0;
  return down;
}

}  // namespace

std::int16_t toInt16(double value) {
  double rounded = roundHalfEven(value);
  if (!(rounded >= -32768.0 && rounded <= 32767.0)) overflow(Operation::ConvertNumber);
  return static_cast<std::int16_t>(rounded);
}

std::int32_t toInt32(double value) {
  double rounded = roundHalfEven(value);
  if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) overflow(Operation::ConvertNumber);
  return static_cast<std::int32_t>(rounded);
}

}  // namespace palvex
