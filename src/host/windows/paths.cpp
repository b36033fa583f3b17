#include "host/windows/paths.h"

#include <vector>

#include "host/device_names.h"
#include "host/windows/errors.h"
#include "host/windows/text.h"

namespace palvex::host::windows {
namespace {

// Windows' own comparison of names, which folds the case of every letter it knows.
bool sameForWindows(std::u16string_view a, std::u16string_view b) {
  std::wstring first(a.begin(), a.end());
  std::wstring second(b.begin(), b.end());
  return CompareStringOrdinal(first.data(), static_cast<int>(first.size()), second.data(),
                              static_cast<int>(second.size()), TRUE) == CSTR_EQUAL;
}

bool isSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

}  // namespace

bool isDeviceComponent(std::wstring_view component) {
  return isDeviceName(std::u16string(component.begin(), component.end()), sameForWindows);
}

// A host path as Windows takes it: UTF-16 with backslashes, in the "\\?\" form, so that Win32
// hands every component to the file system as it is. Otherwise it would trim blanks and dots at
// the end of a component, which a board's names take as ordinary characters, and "DISP \" would
// reach "DISP\". "." and ".." are resolved here instead, as Win32 would. Device names are refused
// before any call could reach a device; a component with a wildcard, which no file can have, is
// not found, as on POSIX (Windows would call it an invalid name; Wine finds no such file either,
// so only Windows shows the difference).
Result<std::wstring> windowsPath(const std::string& path) {
  auto given = widen(path);
  if (!given) return failed<std::wstring>(Fault::NameTooLong);
  const std::wstring& wide = *given;
  auto at = [&](std::size_t i) { return i < wide.size() ? wide[i] : L'\0'; };
  bool share = isSeparator(at(0)) && isSeparator(at(1));
  bool verbatim = share && (at(2) == L'?' || at(2) == L'.') && isSeparator(at(3));
  bool drive = at(1) == L':' && isSeparator(at(2));
  if (!share && !drive) {
    // Not a host path but one relative to the working directory (--view): Windows completes it.
    std::wstring full = fullPathOf(wide);
    bool complete = full.size() >= 3 && ((isSeparator(full[0]) && isSeparator(full[1])) ||
                                         (full[1] == L':' && isSeparator(full[2])));
    if (!complete) return failed<std::wstring>(Fault::NameTooLong);
    return windowsPath(narrow(full));
  }
  // "\\?\C:\", "\\?\UNC\SERVER\SHARE\" (below which ".." does not climb), or the form given.
  std::wstring result = verbatim ? wide.substr(0, 3)
                        : share  ? L"\\\\?\\UNC"
                                 : L"\\\\?\\" + wide.substr(0, 2);
  std::size_t first = verbatim ? 4 : share ? 2 : 3;
  std::size_t kept = share && !verbatim ? 2 : 0;
  std::vector<std::wstring_view> components;
  std::size_t start = first;
  for (std::size_t i = first; i <= wide.size(); ++i) {
    if (i < wide.size() && !isSeparator(wide[i])) continue;
    std::wstring_view component(wide.data() + start, i - start);
    start = i + 1;
    std::wstring_view base = component;
    if (base.size() >= 2 && base[1] == L':') base.remove_prefix(2);  // "C:NUL"
    if (isDeviceComponent(base)) return failed<std::wstring>(Fault::NoDevice);
    if (verbatim) {
      if (i < wide.size() || !component.empty()) components.push_back(component);
    } else if (component == L"..") {
      if (components.size() > kept) components.pop_back();
    } else if (!component.empty() && component != L".") {
      if (component.find_first_of(L"*?") != std::wstring_view::npos) {
        return failed<std::wstring>(Fault::NotFound);
      }
      components.push_back(component);
    }
  }
  for (auto component : components) {
    result += L'\\';
    result += component;
  }
  if (components.empty()) result += L'\\';  // a drive's root
  for (auto& c : result) {
    if (c == L'/') c = L'\\';
  }
  return {std::move(result), Fault::None};
}

// The form of a path for the calls that take no "\\?\" (the working directory).
std::wstring withoutPrefix(std::wstring path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return path.replace(0, 8, L"\\\\");
  if (path.rfind(L"\\\\?\\", 0) == 0 && path.size() >= 6 && path[5] == L':') path.erase(0, 4);
  return path;
}

// A path Windows gave, as the host's callers see it: '/' between components, the drive letter
// in upper case, without the "\\?\" that long paths may carry.
std::string hostPath(std::wstring path) {
  path = withoutPrefix(std::move(path));
  for (auto& c : path) {
    if (c == L'\\') c = L'/';
  }
  if (path.size() >= 2 && path[1] == L':' && path[0] >= L'a' && path[0] <= L'z') {
    path[0] = static_cast<wchar_t>(path[0] - L'a' + L'A');
  }
  return narrow(path);
}

// As Win32 completes and trims it, without the "\\?\" form, which GetLongPathNameW under Wine
// takes for a network name and hands back unlooked at.
std::wstring fullPathOf(const std::wstring& given) {
  std::wstring path = withoutPrefix(given);
  DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::wstring full(needed, L'\0');
  DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return path;
  full.resize(length);
  return full;
}

namespace {

bool isSameFile(HANDLE file, const std::wstring& path) {
  HANDLE other = openShared(path, FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS);
  if (other == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION mine;
  BY_HANDLE_FILE_INFORMATION theirs;
  bool same =
      GetFileInformationByHandle(file, &mine) && GetFileInformationByHandle(other, &theirs) &&
      mine.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber &&
      mine.nFileIndexHigh == theirs.nFileIndexHigh && mine.nFileIndexLow == theirs.nFileIndexLow;
  CloseHandle(other);
  return same;
}

}  // namespace

// The name the file system gives an open directory, every link on the way resolved, where it
// leads back to that directory; otherwise the full form of `path`: where it gives none (a volume
// without a drive letter, some redirectors), and under Wine, whose final name drops a blank at
// the end of a component ("DISP " becomes "DISP", another directory or none).
std::wstring finalPathOf(HANDLE directory, const std::wstring& path) {
  // Full already when it comes from windowsPath; Wine's GetFullPathNameW would trim it too.
  std::wstring full = path.starts_with(L"\\\\?\\") ? path : fullPathOf(path);
  std::wstring resolved = finalNameOf(directory);
  return !resolved.empty() && isSameFile(directory, resolved) ? resolved : full;
}

std::wstring finalNameOf(HANDLE file) {
  DWORD needed = GetFinalPathNameByHandleW(file, nullptr, 0, VOLUME_NAME_DOS);
  if (needed == 0) return {};
  std::wstring resolved(needed, L'\0');
  DWORD length = GetFinalPathNameByHandleW(file, resolved.data(), needed, VOLUME_NAME_DOS);
  if (length == 0 || length >= needed) return {};
  resolved.resize(length);
  return resolved;
}

std::wstring joinWide(std::wstring directory, std::wstring_view name) {
  if (!directory.empty() && directory.back() != L'\\') directory += L'\\';
  directory += name;
  return directory;
}

// Opens an existing file or directory, sharing everything with every other program.
HANDLE openShared(const std::wstring& path, DWORD access, DWORD flags) {
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, flags, nullptr);
}

}  // namespace palvex::host::windows
