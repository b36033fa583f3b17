// formatNumericField on any finite single, through both templates of the report.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "numbers/numeric_field.h"

namespace {

void checkField(const char* fieldTemplate, float value) {
  const palvex::NumericField field = palvex::readFieldTemplate(fieldTemplate);
  const std::string text = palvex::formatNumericField(fieldTemplate, value);
  const bool negative = value < 0;
  FUZZ_CHECK((text.find('-') != std::string::npos) == negative);

  double shown;  // the value the text stands for
  double unit;   // one unit of its last place
  if (text[0] != '%') {
    FUZZ_CHECK(static_cast<int>(text.size()) == field.width());
    shown = std::strtod(text.c_str(), nullptr);
    unit = std::pow(10.0, -field.decimalPlaces);
  } else if (text.find('E') == std::string::npos) {
    FUZZ_CHECK(static_cast<int>(text.size()) > field.width() + 1);
    FUZZ_CHECK(static_cast<int>(text.size()) <= field.width() + 5);
    shown = std::strtod(text.c_str() + 1, nullptr);
    unit = std::pow(10.0, -field.decimalPlaces);
  } else {
    FUZZ_CHECK(text.size() == (field.hasPoint ? 12u : 11u));
    auto e = text.find("E+");
    FUZZ_CHECK(e != std::string::npos);
    int exponent = std::atoi(text.c_str() + e + 2);
    FUZZ_CHECK(exponent >= 5);
    shown = std::strtod(text.substr(1, e - 1).c_str(), nullptr) * std::pow(10.0, exponent);
    unit = std::pow(10.0, exponent - field.decimalPlaces);
  }
  // Within half a unit of the last place shown, allowing for the rounding of this check itself.
  double error = std::fabs(shown - static_cast<double>(value));
  FUZZ_CHECK(error <= unit / 2 * (1 + 1e-12) + std::fabs(shown) * 1e-15);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::uint32_t bits;
  std::memcpy(&bits, data, 4);
  float value = std::bit_cast<float>(bits);
  if (!std::isfinite(value)) return 0;
  checkField("######", value);
  checkField("####.##", value);
  return 0;
}
