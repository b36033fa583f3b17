#include "host/host_text.h"

#include <cstdio>

namespace palvex::host {
namespace {

// The length of the character at the start of `text` when it is one the rules let through, 0
// otherwise. The second byte's range rules out overlong forms and points past U+10FFFF.
std::size_t characterLength(std::string_view text, bool surrogates) {
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = at(0);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED && !surrogates) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || at(1) < low || at(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (at(i) < 0x80 || at(i) > 0xBF) return 0;
  }
  return length;
}

void appendEscape(std::string& out, unsigned char byte) {
  char escape[8];
  std::snprintf(escape, sizeof escape, "\\x%02X", byte);
  out += escape;
}

}  // namespace

std::string escapedHostText(std::string_view text, bool surrogates) {
  std::string shown;
  shown.reserve(text.size());
  while (!text.empty()) {
    auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) {
      if (lead < 0x20 || lead == 0x7F) {
        appendEscape(shown, lead);
      } else {
        shown += text[0];
      }
      text.remove_prefix(1);
      continue;
    }
    std::size_t length = characterLength(text, surrogates);
    // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F.
    bool control = length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[1]) <= 0x9F;
    if (length == 0 || control) {
      for (std::size_t i = 0; i < (control ? 2 : 1); ++i) {
        appendEscape(shown, static_cast<unsigned char>(text[i]));
      }
      text.remove_prefix(control ? 2 : 1);
      continue;
    }
    shown.append(text.substr(0, length));
    text.remove_prefix(length);
  }
  return shown;
}

}  // namespace palvex::host
