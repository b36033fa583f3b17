// UTF-8 as the standard defines it: no overlong forms, no surrogates, nothing past U+10FFFF.
#pragma once

#include <string>
#include <string_view>

#include "host/wtf8.h"

namespace palvex {

/// Checks bytes fed one at a time, as a file is read block by block.
class Utf8Check {
 public:
  /// Takes the next byte.
  void add(unsigned char byte);
  /// True while nothing fed so far breaks the rules, with no character left unfinished.
  bool valid() const { return !broken_ && needed_ == 0; }
  /// True once a byte broke the rules.
  bool broken() const { return broken_; }

 private:
  int needed_ = 0;  // continuation bytes still to come
  unsigned char low_ = 0x80;
  unsigned char high_ = 0xBF;
  bool broken_ = false;
};

/// True when every byte of `bytes` is part of a valid character.
bool isValidUtf8(std::string_view bytes);

/// True when `bytes` hold at least one character beyond ASCII and are valid throughout.
bool looksLikeUtf8(std::string_view bytes);

/// The code points of `bytes`, U+FFFD for each byte that is part of no valid character.
std::u32string decodeUtf8(std::string_view bytes);

/// Appends `point` in UTF-8: the host's encoder, the one the Windows names are made with too.
using host::appendUtf8;

}  // namespace palvex
