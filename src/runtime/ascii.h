// ASCII as the board's names and numbers use it: letters of either case, and the blanks around
// what a configuration line says.
#pragma once

#include <string>
#include <string_view>

namespace palvex {

/// `c` in upper case where it is an ASCII letter, otherwise as it is.
constexpr char upperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

/// `text` with its ASCII letters in upper case.
inline std::string upperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = upperAscii(c);
  return upper;
}

/// Whether `a` and `b` are the same but for the case of ASCII letters.
constexpr bool sameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upperAscii(a[i]) != upperAscii(b[i])) return false;
  }
  return true;
}

/// What stands around the words of a configuration line: blanks, tabs, and an LF, which a line of
/// a file with CR line ends may hold.
inline constexpr std::string_view kBlanks = " \t\n";

/// Whether `text` holds nothing but kBlanks.
constexpr bool isBlank(std::string_view text) {
  return text.find_first_not_of(kBlanks) == std::string_view::npos;
}

/// `text` without kBlanks at either end.
constexpr std::string_view trimmed(std::string_view text) {
  std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace palvex
