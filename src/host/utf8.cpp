#include "host/utf8.h"

namespace palvex {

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
  if (byte == 0xED) return expect(2, 0x80, 0x9F);
  if (byte >= 0xE1 && byte <= 0xEF) return expect(2, 0x80, 0xBF);
  if (byte == 0xF0) return expect(3, 0x90, 0xBF);
  if (byte >= 0xF1 && byte <= 0xF3) return expect(3, 0x80, 0xBF);
  if (byte == 0xF4) return expect(3, 0x80, 0x8F);
  broken_ = true;
}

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
  std::size_t i = 0;
  while (i < bytes.size()) {
    Utf8Check check;
    std::size_t end = i;
    do {
      check.add(static_cast<unsigned char>(bytes[end++]));
    } while (!check.broken() && !check.valid() && end < bytes.size());
    if (!check.valid()) {
      points += U'\uFFFD';
      ++i;
      continue;
    }
    auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length = end - i;
    char32_t point = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = i + 1; k < end; ++k) {
      point = (point << 6) | (static_cast<unsigned char>(bytes[k]) & 0x3F);
    }
    points += point;
    i = end;
  }
  return points;
}

}  // namespace palvex
