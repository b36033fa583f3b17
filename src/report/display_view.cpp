#include "report/display_view.h"

#include <array>
#include <cstddef>

#include "host/console.h"
#include "host/utf8.h"

namespace palvex {
namespace {

constexpr char kLf = 10;
constexpr char kCr = 13;

// What the PC's text mode shows for each code page 437 byte, as Unicode code points: the control
// glyphs below 0x20 (0x00 shows blank; 0x0A and 0x0D end lines and are never looked up), ASCII,
// the house at 0x7F, then the standard upper half (checked against Python's cp437 codec).
constexpr std::array<char32_t, 256> kCodePage437 = {
    // 0x00-0x1F: control bytes
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  //  ☺☻♥♦♣♠•
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // ◘○◙♂♀♪♫☼
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // ►◄↕‼¶§▬↨
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // ↑↓→←∟↔▲▼
    // 0x20-0x7F: ASCII, then the house
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // ...~⌂
    // 0x80-0xFF
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // Çüéâäàåç
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // êëèïîìÄÅ
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // ÉæÆôöòûù
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // ÿÖÜ¢£¥₧ƒ
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // áíóúñÑªº
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // ¿⌐¬½¼¡«»
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // ░▒▓│┤╡╢╖
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // ╕╣║╗╝╜╛┐
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // └┴┬├─┼╞╟
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // ╚╔╩╦╠═╬╧
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // ╨╤╥╙╘╒╓╫
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // ╪┘┌█▄▌▐▀
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // αßΓπΣσµτ
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // ΦΘΩδ∞φε∩
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // ≡±≥≤⌠⌡÷≈
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // °∙·√ⁿ²■ and no-break space
};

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
    host::appendUtf8(out, kCodePage437[static_cast<unsigned char>(c)]);
    ++i;
  }
  if (last && colour) out += kResetAttributes;
  held_.erase(0, i);
  return out;
}

std::string codePage437ToUtf8(std::string_view bytes) {
  std::string out;
  for (char c : bytes) host::appendUtf8(out, kCodePage437[static_cast<unsigned char>(c)]);
  return out;
}

std::string utf8ToCodePage437(std::string_view utf8) {
  std::string out;
  for (char32_t point : host::decodeUtf8(utf8)) {
    if (point < 0x80) {
      out += static_cast<char>(point);
      continue;
    }
    // Only the upper half: a glyph the PC shows for a control byte would be that control byte.
    char byte = '?';
    for (std::size_t b = 0x80; b <= 0xFF; ++b) {
      if (kCodePage437[b] == point) {
        byte = static_cast<char>(b);
        break;
      }
    }
    out += byte;
  }
  return out;
}

}  // namespace palvex
