// The escape sequences Palvex writes, taken apart for a console that cannot carry them out itself
// (Windows before 10): the text between them, each sequence's parameters and command, and what
// an SGR sequence makes of the console's attributes.
#pragma once

#include <cstdint>
#include <string_view>

namespace palvex::host {

/// What interpretEscapes finds, in order.
class EscapeSink {
 public:
  virtual ~EscapeSink() = default;
  /// Text to show as it is, possibly empty.
  virtual void text(std::string_view bytes) = 0;
  /// The sequence ESC [ `parameters` `command`.
  virtual void sequence(std::string_view parameters, char command) = 0;
};

/// Splits `bytes` into text and "ESC [" sequences of digits and ';' ended by a command; a
/// sequence the bytes end in before its command is dropped.
void interpretEscapes(std::string_view bytes, EscapeSink& sink);

/// A console's attributes (foreground in bits 0-3, background in 4-7) after the SGR `parameters`
/// from `current`: 0 (or none) gives `defaults`, 1 a bright foreground, 5 a bright background,
/// 30-37 and 40-47 the ANSI colours; others change nothing.
std::uint16_t attributesAfter(std::string_view parameters, std::uint16_t current,
                              std::uint16_t defaults);

}  // namespace palvex::host
