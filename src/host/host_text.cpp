#include "host/host_text.h"

#include <cstdio>

#include "host/utf8.h"

namespace palvex::host {

void appendByteEscape(std::string& out, unsigned char byte) {
  char escape[8];
  std::snprintf(escape, sizeof escape, "\\x%02X", byte);
  out += escape;
}

std::string escapedHostText(std::string_view text, bool surrogates) {
  std::string shown;
  shown.reserve(text.size());
  while (!text.empty()) {
    auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) {
      if (lead < 0x20 || lead == 0x7F) {
        appendByteEscape(shown, lead);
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
        appendByteEscape(shown, static_cast<unsigned char>(text[i]));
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
