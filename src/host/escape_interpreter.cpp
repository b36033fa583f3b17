#include "host/escape_interpreter.h"

#include "host/console.h"

namespace palvex::host {

void interpretEscapes(std::string_view bytes, EscapeSink& sink) {
  while (!bytes.empty()) {
    std::size_t escape = bytes.find("\x1b[");
    sink.text(bytes.substr(0, escape));
    if (escape == std::string_view::npos) return;
    bytes.remove_prefix(escape + 2);
    std::size_t end = bytes.find_first_not_of("0123456789;");
    if (end == std::string_view::npos) return;
    sink.sequence(bytes.substr(0, end), bytes[end]);
    bytes.remove_prefix(end + 1);
  }
}

std::uint16_t attributesAfter(std::string_view parameters, std::uint16_t current,
                              std::uint16_t defaults) {
  constexpr std::uint16_t kBrightForeground = 0x08;
  constexpr std::uint16_t kBrightBackground = 0x80;
  std::uint16_t attributes = current;
  std::size_t start = 0;
  for (;;) {
    std::size_t semicolon = parameters.find(';', start);
    std::string_view digits = parameters.substr(start, semicolon - start);
    // Parameters are digits only; a long one is no colour.
    int value = 0;
    for (char c : digits) value = value > 1000 ? value : value * 10 + (c - '0');
    if (value == 0) attributes = defaults;
    if (value == 1) attributes |= kBrightForeground;
    if (value == 5) attributes |= kBrightBackground;
    if (value >= 30 && value <= 37) {
      attributes = static_cast<std::uint16_t>((attributes & ~0x07) | kAnsiOfPcColour[value - 30]);
    }
    if (value >= 40 && value <= 47) {
      attributes =
          static_cast<std::uint16_t>((attributes & ~0x70) | (kAnsiOfPcColour[value - 40] << 4));
    }
    if (semicolon == std::string_view::npos) break;
    start = semicolon + 1;
  }
  return attributes;
}

}  // namespace palvex::host
