#include "host/windows/text.h"

#include <windows.h>

#include "host/utf8.h"

namespace palvex::host::windows {

// MinGW's wchar_t is a UTF-16 unit, as char16_t is: the units are copied across, never changed.
std::string narrow(std::wstring_view wide) {
  return wtf8FromUtf16(std::u16string(wide.begin(), wide.end()));
}

std::optional<std::wstring> widen(std::string_view bytes) {
  auto units = utf16FromWtf8(bytes);
  if (!units) return std::nullopt;
  return std::wstring(units->begin(), units->end());
}

std::string fromCodePage437(std::string_view boardName) {
  if (boardName.empty()) return {};
  int size = static_cast<int>(boardName.size());
  int length = MultiByteToWideChar(437, MB_ERR_INVALID_CHARS, boardName.data(), size, nullptr, 0);
  if (length <= 0) return std::string(boardName);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(437, MB_ERR_INVALID_CHARS, boardName.data(), size, wide.data(), length);
  return narrow(wide);
}

}  // namespace palvex::host::windows
