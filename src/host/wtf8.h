// WTF-8: UTF-8 that also carries an unpaired surrogate, so that any name Windows gives, as UTF-16,
// comes back to Windows exactly.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace palvex::host {

/// Appends `point` in UTF-8; a surrogate takes the three bytes of any other point below U+10000.
void appendUtf8(std::string& out, char32_t point);

/// `units` as WTF-8: a surrogate pair as its one point, an unpaired surrogate as it stands.
std::string wtf8FromUtf16(std::u16string_view units);

/// WTF-8 `bytes` as UTF-16; nullopt for bytes that are not WTF-8 (a broken sequence, an overlong
/// form, a point past U+10FFFF).
std::optional<std::u16string> utf16FromWtf8(std::string_view bytes);

}  // namespace palvex::host
