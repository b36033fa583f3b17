// Numbers into fixed-width fields: right-aligned, blank-padded, rounded half away from zero on
// the exact stored value, marked with "%" when too wide.
#pragma once

#include <string>
#include <string_view>

namespace palvex {

/// A field template such as "######" or "####.##", read.
struct NumericField {
  int integerPositions = 0;  // the '#' before the point, or all of them
  int decimalPlaces = 0;     // the '#' after the point
  bool hasPoint = false;
  int width() const { return integerPositions + (hasPoint ? 1 + decimalPlaces : 0); }
};

/// Reads a template: '#' characters with at most one '.' among them.
NumericField readFieldTemplate(std::string_view fieldTemplate);

/// The exact text of `value` through `fieldTemplate`: its width when the value fits, "%" and the
/// whole number when it is up to four positions too wide, "%" and an exponent form beyond that.
/// Precondition: `value` is finite.
std::string formatNumericField(std::string_view fieldTemplate, float value);

}  // namespace palvex
