// UTF-8 as the standard defines it (no overlong forms, no surrogates, nothing past U+10FFFF), and
// WTF-8, which also carries an unpaired surrogate, so that any name Windows gives, as UTF-16,
// comes back to Windows exactly.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace palvex::host {

/// Checks bytes fed one at a time, as a file is read block by block.
class Utf8Check {
 public:
  /// With `surrogates`, the WTF-8 rule: an unpaired surrogate is a character too.
  explicit Utf8Check(bool surrogates = false) : surrogates_(surrogates) {}
  /// Takes the next byte.
  void add(unsigned char byte);
  /// True while nothing fed so far breaks the rules, with no character left unfinished.
  bool valid() const { return !broken_ && needed_ == 0; }
  /// True once a byte broke the rules.
  bool broken() const { return broken_; }

 private:
  bool surrogates_;
  int needed_ = 0;  // continuation bytes still to come
  unsigned char low_ = 0x80;
  unsigned char high_ = 0xBF;
  bool broken_ = false;
};

/// How many bytes the character at the start of `bytes` takes, 0 where none starts there; with
/// `surrogates`, by the WTF-8 rule.
std::size_t characterLength(std::string_view bytes, bool surrogates = false);

/// True when every byte of `bytes` is part of a valid character.
bool isValidUtf8(std::string_view bytes);

/// True when `bytes` hold at least one character beyond ASCII and are valid throughout.
bool looksLikeUtf8(std::string_view bytes);

/// The code points of `bytes`, U+FFFD for each byte that is part of no valid character.
std::u32string decodeUtf8(std::string_view bytes);

/// Appends `point` in UTF-8; a surrogate takes the three bytes of any other point below U+10000.
void appendUtf8(std::string& out, char32_t point);

/// `units` as WTF-8: a surrogate pair as its one point, an unpaired surrogate as it stands.
std::string wtf8FromUtf16(std::u16string_view units);

/// WTF-8 `bytes` as UTF-16; nullopt for bytes that are not WTF-8 (a broken sequence, an overlong
/// form, a point past U+10FFFF).
std::optional<std::u16string> utf16FromWtf8(std::string_view bytes);

}  // namespace palvex::host
