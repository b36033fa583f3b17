// A text file saved as UTF-16, which the line reader takes for code page 437 with every NUL byte
// dropped: the way a sysop's editor may have saved the configuration ("Unicode").
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace palvex {

struct Utf16Form {
  bool bigEndian = false;
  /// The file starts with the byte-order mark.
  bool mark = false;
};

/// The UTF-16 that the first bytes of a file show, nullopt where they show none: the byte-order
/// mark (FF FE, FE FF), or without it NUL bytes beside three quarters of the other bytes at least,
/// all on the same side. Code page 437 text holds no NUL at all.
inline std::optional<Utf16Form> utf16FormOf(std::string_view start) {
  if (start.starts_with("\xFF\xFE")) return Utf16Form{false, true};
  if (start.starts_with("\xFE\xFF")) return Utf16Form{true, true};
  std::size_t pairs = start.size() / 2, low = 0, high = 0;
  for (std::size_t i = 0; i + 1 < start.size(); i += 2) {
    if (start[i] != '\0' && start[i + 1] == '\0') ++low;
    if (start[i] == '\0' && start[i + 1] != '\0') ++high;
  }
  if (pairs < 2) return std::nullopt;
  if (4 * low >= 3 * pairs) return Utf16Form{false, false};
  if (4 * high >= 3 * pairs) return Utf16Form{true, false};
  return std::nullopt;
}

}  // namespace palvex
