#include "host/utf8.h"

namespace palvex::host {

void Utf8Check::add(unsigned char byte) {
  if (broken_) return;
  if (needed_ > 0) {
    if (byte < low_ || byte > high_) {
      broken_ = true;
      return;
    }
    low_ = 0x80;
    high_ = 0xBF;
    --needed_;
    return;
  }
  if (byte < 0x80) return;
  // The second byte's range is what rules out overlong forms, surrogates and points past U+10FFFF.
  auto expect = [&](int needed, unsigned char low, unsigned char high) {
    needed_ = needed;
    low_ = low;
    high_ = high;
  };
  if (byte >= 0xC2 && byte <= 0xDF) return expect(1, 0x80, 0xBF);
  if (byte == 0xE0) return expect(2, 0xA0, 0xBF);
  if (byte == 0xED && !surrogates_) return expect(2, 0x80, 0x9F);
  if (byte >= 0xE1 && byte <= 0xEF) return expect(2, 0x80, 0xBF);
  if (byte == 0xF0) return expect(3, 0x90, 0xBF);
  if (byte >= 0xF1 && byte <= 0xF3) return expect(3, 0x80, 0xBF);
  if (byte == 0xF4) return expect(3, 0x80, 0x8F);
  broken_ = true;
}

std::size_t characterLength(std::string_view bytes, bool surrogates) {
  Utf8Check check(surrogates);
  for (std::size_t i = 0; i < bytes.size() && i < 4; ++i) {
    check.add(static_cast<unsigned char>(bytes[i]));
    if (check.broken()) return 0;
    if (check.valid()) return i + 1;
  }
  return 0;
}

namespace {

// The point of the character of `length` bytes at the start of `bytes`, which is valid.
char32_t pointOf(std::string_view bytes, std::size_t length) {
  auto lead = static_cast<unsigned char>(bytes[0]);
  char32_t point = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    point = (point << 6) | (static_cast<unsigned char>(bytes[k]) & 0x3F);
  }
  return point;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  Utf8Check check;
  for (char c : bytes) check.add(static_cast<unsigned char>(c));
  return check.valid();
}

bool looksLikeUtf8(std::string_view bytes) {
  bool beyondAscii = false;
  for (char c : bytes) beyondAscii = beyondAscii || static_cast<unsigned char>(c) >= 0x80;
  return beyondAscii && isValidUtf8(bytes);
}

std::u32string decodeUtf8(std::string_view bytes) {
  std::u32string points;
  while (!bytes.empty()) {
    std::size_t length = characterLength(bytes);
    points += length == 0 ? U'\uFFFD' : pointOf(bytes, length);
    bytes.remove_prefix(length == 0 ? 1 : length);
  }
  return points;
}

void appendUtf8(std::string& out, char32_t point) {
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xC0 | (point >> 6));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    out += static_cast<char>(0xE0 | (point >> 12));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (point >> 18));
    out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  }
}

std::string wtf8FromUtf16(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t point = units[i];
    if (point >= 0xD800 && point <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      point = 0x10000 + ((point - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    appendUtf8(out, point);
  }
  return out;
}

std::optional<std::u16string> utf16FromWtf8(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    std::size_t length = characterLength(bytes, true);
    if (length == 0) return std::nullopt;
    char32_t point = pointOf(bytes, length);
    if (point >= 0x10000) {
      point -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (point >> 10));
      out += static_cast<char16_t>(0xDC00 + (point & 0x3FF));
    } else {
      out += static_cast<char16_t>(point);
    }
    bytes.remove_prefix(length);
  }
  return out;
}

}  // namespace palvex::host
