#include "report/display_view.h"

#include <array>
#include <cstddef>

#include "host/console.h"
#include "report/code_page_437.h"

namespace palvex {
namespace {

constexpr char kLf = 10;
constexpr char kCr = 13;

// The macros the board acts on; none of them is shown.
constexpr std::string_view kClearScreen = "@CLS@";
constexpr std::array<std::string_view, 3> kMacros = {kClearScreen, "@MOREON@", "@BREAKON@"};
constexpr std::size_t kLongestCode = 9;  // @BREAKON@

// The console's own sequences, so that a file shown is what the banner's terminal reads.
constexpr std::string_view kClearAndHome = host::kClearAndHome;
constexpr std::string_view kResetAttributes = host::kResetAttributes;

// The value of a hex digit of either case, or -1.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string DisplayRenderer::add(std::string_view bytes) {
  held_.append(bytes);
  return render(held_, false);
}

std::string DisplayRenderer::finish() { return render(held_, true); }

std::string DisplayRenderer::render(std::string_view bytes, bool last) {
  std::string out;
  out.reserve(bytes.size() * 3 + kResetAttributes.size());
  const bool colour = colour_;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const char c = bytes[i];
    // A CR or an @ near the end of a piece may begin a line end or a code that the next piece
    // completes.
    if (!last && (c == kCr || c == '@') && bytes.size() - i < kLongestCode) break;
    if (c == kCr) {
      out += kLf;
      i += (i + 1 < bytes.size() && bytes[i + 1] == kLf) ? 2 : 1;
      continue;
    }
    if (c == kLf) {
      out += kLf;
      ++i;
      continue;
    }
    if (c == '@') {
      const std::string_view rest = bytes.substr(i);
      if (rest.size() >= 4 && rest[1] == 'X') {
        const int background = hexDigit(rest[2]);
        const int foreground = hexDigit(rest[3]);
        if (background >= 0 && foreground >= 0) {
          if (colour) out += host::colourSequence(foreground, background);
          i += 4;
          continue;
        }
      }
      bool macro = false;
      for (std::string_view name : kMacros) {
        if (rest.starts_with(name)) {
          if (colour && name == kClearScreen) out += kClearAndHome;
          i += name.size();
          macro = true;
          break;
        }
      }
      if (macro) continue;
    }
    appendGlyph(out, c);
    ++i;
  }
  if (last && colour) out += kResetAttributes;
  held_.erase(0, i);
  return out;
}

}  // namespace palvex
