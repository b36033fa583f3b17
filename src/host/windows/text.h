// Text between Windows' UTF-16 and the WTF-8 that crosses the host's interfaces, and the board's
// code page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace palvex::host::windows {

/// UTF-16 from Windows as WTF-8, so that any name it gives comes back to it exactly.
std::string narrow(std::wstring_view wide);

/// WTF-8 as UTF-16 for Windows; nullopt for bytes that are not WTF-8.
std::optional<std::wstring> widen(std::string_view bytes);

/// A board's name, in code page 437, as WTF-8; the bytes as they are where the code page has no
/// character for them.
std::string fromCodePage437(std::string_view boardName);

}  // namespace palvex::host::windows
