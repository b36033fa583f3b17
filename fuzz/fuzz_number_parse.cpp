// parseNumberText and toSingle on any text.
#include <cmath>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "numbers/number_parse.h"
#include "runtime/runtime_error.h"

namespace {

using palvex::RuntimeError;

// The value of `text`, or the error it raises (as a negative number).
double parseOrError(const std::string& text, int& error) {
  error = 0;
  try {
    return palvex::parseNumberText(text);
  } catch (const RuntimeError& e) {
    error = e.number();
    return 0;
  }
}

// Characters that could continue a decimal number or be its type mark.
bool continuesNumber(char c) {
  return (c >= '0' && c <= '9') || c == '.' || c == 'E' || c == 'e' || c == 'D' || c == 'd' ||
         c == '+' || c == '-' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '%' ||
         c == '&';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);

  // Any text: a finite double or error 6 or 13; its single finite or error 6.
  int error = 0;
  double value = parseOrError(text, error);
  FUZZ_CHECK(error == 0 || error == palvex::kOverflow || error == palvex::kTypeMismatch);
  if (error == 0) {
    FUZZ_CHECK(std::isfinite(value));
    try {
      FUZZ_CHECK(std::isfinite(palvex::toSingle(value)));
    } catch (const RuntimeError& e) {
      FUZZ_CHECK(e.number() == palvex::kOverflow);
    }
  }

  // --check's reading of the text is the parser's: the same error, and the text up to where the
  // number ends reads the same value.
  palvex::NumberShape shape = palvex::numberShapeOf(text);
  FUZZ_CHECK(shape.error == error);
  FUZZ_CHECK(shape.end <= size);
  if (error == 0) {
    int cutError = 0;
    double cut = parseOrError(text.substr(0, shape.end), cutError);
    FUZZ_CHECK(cutError == 0 && std::signbit(cut) == std::signbit(value) && cut == value);
    FUZZ_CHECK(shape.digits || value == 0);
  }

  // A plain decimal integer of up to 7 digits, made from the first bytes, reads exactly, and
  // what follows it changes nothing unless it can continue the number or is a type mark.
  if (size == 0) return 0;
  std::size_t digits = 1 + data[0] % 7;
  std::string integer;
  for (std::size_t i = 1; i <= digits && i < size; ++i)
    integer += static_cast<char>('0' + data[i] % 10);
  if (integer.empty()) return 0;
  double expected = std::stod(integer);
  double plain = parseOrError(integer, error);
  FUZZ_CHECK(error == 0 && plain == expected);
  FUZZ_CHECK(palvex::toSingle(plain) == static_cast<float>(expected));  // below 2^24: exact
  std::string suffix = text.substr(std::min(size, digits + 1));
  if (!suffix.empty() && !continuesNumber(suffix[0])) {
    double followed = parseOrError(integer + suffix, error);
    FUZZ_CHECK(error == 0 && followed == expected);
  }
  return 0;
}
