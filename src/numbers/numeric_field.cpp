#include "numbers/numeric_field.h"

#include <charconv>
#include <cmath>

namespace palvex {
namespace {

// Every single is a multiple of 2^-149, so 149 decimals hold its expansion exactly, and a double
// carries every single unchanged.
constexpr int kExactDecimals = 149;

// The exact decimal expansion of |value|.
struct Decimal {
  std::string digits;     // the integer digits (none below 1), then all 149 decimals
  int integerDigits = 0;  // how many of the digits stand before the point
};

Decimal exactDecimal(float value) {
  char buffer[64 + kExactDecimals];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(static_cast<double>(value)),
                              std::chars_format::fixed, kExactDecimals);
  std::string text(buffer, result.ptr);
  auto point = text.find('.');
  std::string integer = text.substr(0, point);
  if (integer == "0") integer.clear();
  return {integer + text.substr(point + 1), static_cast<int>(integer.size())};
}

// Keeps the first `keep` digits, rounded half away from zero by the digit after them: 5 to 9
// round up, carrying as far as needed. Returns true when the carry added a leading digit.
bool roundDigits(std::string& digits, std::size_t keep) {
  bool up = keep < digits.size() && digits[keep] >= '5';
  digits.resize(keep, '0');
  if (!up) return false;
  for (std::size_t i = keep; i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return false;
    }
    digits[i] = '0';
  }
  digits.insert(digits.begin(), '1');
  return true;
}

std::string stripLeadingZeros(const std::string& digits) {
  auto first = digits.find_first_not_of('0');
  return first == std::string::npos ? std::string() : digits.substr(first);
}

std::string exponentForm(const NumericField& field, const Decimal& exact, bool negative) {
  // One position of the mantissa goes to the sign.
  const int b = field.integerPositions - 1;
  const int d = field.decimalPlaces;
  auto first = exact.digits.find_first_not_of('0');
  std::string significant = exact.digits.substr(first);
  int integerDigits = exact.integerDigits - static_cast<int>(first);
  if (roundDigits(significant, static_cast<std::size_t>(b + d))) {
    ++integerDigits;
    significant.pop_back();
  }
  int e = integerDigits - b;
  std::string out = negative ? "%-" : "% ";
  out += significant.substr(0, static_cast<std::size_t>(b));
  if (field.hasPoint) {
    out += '.';
    out += significant.substr(static_cast<std::size_t>(b));
  }
  out += e < 0 ? "E-" : "E+";
  int magnitude = e < 0 ? -e : e;
  if (magnitude < 10) out += '0';
  out += std::to_string(magnitude);
  return out;
}

}  // namespace

NumericField readFieldTemplate(std::string_view fieldTemplate) {
  NumericField field;
  for (char c : fieldTemplate) {
    if (c == '.') {
      field.hasPoint = true;
    } else if (field.hasPoint) {
      ++field.decimalPlaces;
    } else {
      ++field.integerPositions;
    }
  }
  return field;
}

std::string formatNumericField(std::string_view fieldTemplate, float value) {
  const NumericField field = readFieldTemplate(fieldTemplate);
  const bool negative = value < 0;  // a negative zero counts as zero
  const Decimal exact = exactDecimal(value);

  std::string rounded = exact.digits;
  int integerDigits = exact.integerDigits;
  if (roundDigits(rounded, static_cast<std::size_t>(integerDigits + field.decimalPlaces))) {
    ++integerDigits;
  }
  const std::string integer =
      stripLeadingZeros(rounded.substr(0, static_cast<std::size_t>(integerDigits)));
  const std::string decimals = rounded.substr(static_cast<std::size_t>(integerDigits));
  const int k = static_cast<int>(integer.size());
  const int needed = k + (negative ? 1 : 0);
  const int over = needed - field.integerPositions;

  if (over >= 5) return exponentForm(field, exact, negative);
  std::string out;
  if (over <= 0) {
    int blanks = field.integerPositions - needed - (k == 0 ? 1 : 0);
    out.assign(static_cast<std::size_t>(blanks > 0 ? blanks : 0), ' ');
  } else {
    out = "%";
  }
  if (negative) out += '-';
  out += k == 0 ? "0" : integer;
  if (field.hasPoint) {
    out += '.';
    out += decimals;
  }
  return out;
}

}  // namespace palvex
