#include "report/display_reader.h"

#include <array>
#include <cstddef>

namespace palvex {
namespace {

constexpr char kLf = 10;
constexpr char kCr = 13;
constexpr char kCtrlZ = 26;

constexpr std::string_view kClearScreen = "@CLS@";
constexpr std::array<std::string_view, 2> kLeftOut = {"@MOREON@", "@BREAKON@"};
constexpr std::size_t kLongestCode = 9;  // @BREAKON@

constexpr int kSaveColour = 0x00;
constexpr int kRestoreColour = 0xFF;

// The value of an upper-case hex digit, or -1: boards refuse `@X1f`.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void DisplayReader::add(std::string_view bytes, std::vector<DisplayToken>& out) {
  if (ended_) return;
  held_.append(bytes);
  read(held_, false, out);
}

void DisplayReader::finish(std::vector<DisplayToken>& out) {
  read(held_, true, out);
  held_.clear();
}

void DisplayReader::read(std::string_view bytes, bool last, std::vector<DisplayToken>& out) {
  using Kind = DisplayToken::Kind;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const char c = bytes[i];
    if (c == kCtrlZ) {
      ended_ = true;
      i = bytes.size();
      break;
    }
    // A CR or an @ near the end of a piece may begin a line end or a code that the next piece
    // completes.
    if (!last && (c == kCr || c == '@') && bytes.size() - i < kLongestCode) break;
    if (c == kCr || c == kLf) {
      out.push_back({Kind::LineEnd});
      i += (c == kCr && i + 1 < bytes.size() && bytes[i + 1] == kLf) ? 2 : 1;
      continue;
    }
    if (c == '@') {
      const std::string_view rest = bytes.substr(i);
      if (rest.size() >= 4 && rest[1] == 'X' && hexDigit(rest[2]) >= 0 && hexDigit(rest[3]) >= 0) {
        const int colour = hexDigit(rest[2]) * 16 + hexDigit(rest[3]);
        if (colour == kSaveColour) {
          saved_ = current_;
        } else {
          current_ = colour == kRestoreColour ? saved_ : colour;
          out.push_back({Kind::Colour, 0, current_});
        }
        i += 4;
        continue;
      }
      if (rest.starts_with(kClearScreen)) {
        out.push_back({Kind::ClearScreen});
        i += kClearScreen.size();
        continue;
      }
      bool leftOut = false;
      for (std::string_view name : kLeftOut) {
        if (rest.starts_with(name)) {
          i += name.size();
          leftOut = true;
          break;
        }
      }
      if (leftOut) continue;
    }
    out.push_back({Kind::Text, c});
    ++i;
  }
  held_.erase(0, i);
}

std::vector<DisplayToken> readDisplayFile(std::string_view bytes) {
  DisplayReader reader;
  std::vector<DisplayToken> tokens;
  reader.add(bytes, tokens);
  reader.finish(tokens);
  return tokens;
}

}  // namespace palvex
