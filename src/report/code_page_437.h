// Code page 437, the board's character set, against Unicode: the glyph the PC's text mode shows
// for each byte, and the byte for each character it holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace palvex {

/// The Unicode code point of the glyph the PC's text mode shows for `byte`.
char32_t glyphOf(unsigned char byte);

/// Appends the glyph of the byte `c` in UTF-8.
void appendGlyph(std::string& out, char c);

/// Each code page 437 byte of `bytes` as the glyph the PC's text mode shows for it, in UTF-8.
std::string codePage437ToUtf8(std::string_view bytes);

/// The byte of `point` where code page 437 holds it as a character of text: printable ASCII as
/// it is, or a character of the upper half; nullopt for a control character and for one the code
/// page lacks.
std::optional<char> textByteOf(char32_t point);

/// Each character of valid UTF-8 `utf8` as its code page 437 byte: ASCII as it is, a character
/// the upper half holds as that byte, any other as '?'.
std::string utf8ToCodePage437(std::string_view utf8);

}  // namespace palvex
