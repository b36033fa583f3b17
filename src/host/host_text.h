// Text the host gives (paths, link targets, file names, system error texts) made safe to print on
// any stream, terminal or not: nothing in it can move a cursor, retitle a window or set a
// clipboard.
#pragma once

#include <string>
#include <string_view>

namespace palvex::host {

/// Appends `byte` as \xNN, in upper-case hex digits.
void appendByteEscape(std::string& out, unsigned char byte);

/// `text` with valid UTF-8 as it is (and, with `surrogates`, the unpaired surrogates WTF-8
/// carries), and every C0 control byte, DEL, U+0080 to U+009F and each byte of invalid UTF-8 as
/// \xNN.
std::string escapedHostText(std::string_view text, bool surrogates);

/// escapedHostText as this host's names need it: WTF-8 on Windows, UTF-8 elsewhere.
std::string shownHostText(std::string_view text);

}  // namespace palvex::host
