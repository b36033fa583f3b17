// The Windows host: every system call of the program is made here, through the Unicode (W)
// functions of the Win32 API only. Paths cross the Files interface as WTF-8 with '/' between
// components ("C:/BBS/USERS.DAT"); here they become UTF-16 with backslashes.
#include <windows.h>
#include <winioctl.h>
#include <aclapi.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/console.h"
#include "host/environment.h"
#include "host/files.h"

namespace palvex::host {
namespace {

// Win32 errors as faults; any other error is Fault::Other. The file layer makes run-time errors
// of them: NotFound 53 (76 for a file to be created), NotDirectory 76, AccessDenied 75, Locked and
// ReadOnly 70, NoSpace 61, TooManyOpen 67, NoMedium 71, Io 57, WrongMedium 72, NoDevice 68,
// NameTooLong 64.
struct ErrorFault {
  DWORD error;
  Fault fault;
};
constexpr DWORD kDiskQuotaExceeded = 1295;  // not in MinGW-w64's winerror.h
constexpr ErrorFault kErrorFaults[] = {
    {ERROR_FILE_NOT_FOUND, Fault::NotFound},
    // As ENOENT on POSIX: Palvex walks a name one component at a time, so it meets a missing
    // directory as such and reports 76 for it itself.
    {ERROR_PATH_NOT_FOUND, Fault::NotFound},
    {ERROR_DIRECTORY, Fault::NotDirectory},  // a file where a directory is wanted
    {ERROR_ACCESS_DENIED, Fault::AccessDenied},
    {ERROR_FILE_READ_ONLY, Fault::AccessDenied},
    {ERROR_INVALID_ACCESS, Fault::AccessDenied},
    {ERROR_PRIVILEGE_NOT_HELD, Fault::AccessDenied},
    {ERROR_SHARING_VIOLATION, Fault::Locked},
    {ERROR_LOCK_VIOLATION, Fault::Locked},
    {ERROR_DRIVE_LOCKED, Fault::Locked},
    {ERROR_USER_MAPPED_FILE, Fault::Locked},
    {ERROR_WRITE_PROTECT, Fault::ReadOnly},
    {ERROR_DISK_FULL, Fault::NoSpace},
    {ERROR_HANDLE_DISK_FULL, Fault::NoSpace},
    {kDiskQuotaExceeded, Fault::NoSpace},
    {ERROR_FILE_TOO_LARGE, Fault::NoSpace},
    {ERROR_TOO_MANY_OPEN_FILES, Fault::TooManyOpen},
    {ERROR_NOT_READY, Fault::NoMedium},
    {ERROR_NO_MEDIA_IN_DRIVE, Fault::NoMedium},
    {ERROR_CRC, Fault::Io},
    {ERROR_SEEK, Fault::Io},
    {ERROR_SECTOR_NOT_FOUND, Fault::Io},
    {ERROR_WRITE_FAULT, Fault::Io},
    {ERROR_READ_FAULT, Fault::Io},
    {ERROR_GEN_FAILURE, Fault::Io},
    {ERROR_IO_DEVICE, Fault::Io},
    {ERROR_NOT_DOS_DISK, Fault::WrongMedium},
    {ERROR_WRONG_DISK, Fault::WrongMedium},
    {ERROR_UNRECOGNIZED_MEDIA, Fault::WrongMedium},
    {ERROR_INVALID_DRIVE, Fault::NoDevice},
    {ERROR_BAD_UNIT, Fault::NoDevice},
    {ERROR_DEV_NOT_EXIST, Fault::NoDevice},
    {ERROR_BAD_NETPATH, Fault::NoDevice},
    {ERROR_BAD_NET_NAME, Fault::NoDevice},
    {ERROR_INVALID_NAME, Fault::NameTooLong},
    {ERROR_BAD_PATHNAME, Fault::NameTooLong},
    {ERROR_FILENAME_EXCED_RANGE, Fault::NameTooLong},
};

Fault faultOf(DWORD error) {
  if (error == ERROR_SUCCESS) return Fault::None;
  for (const auto& entry : kErrorFaults) {
    if (entry.error == error) return entry.fault;
  }
  return Fault::Other;
}

Fault lastFault() { return faultOf(GetLastError()); }

template <typename T>
Result<T> failed(Fault fault) {
  return Result<T>{T{}, fault};
}

template <typename T>
Result<T> failed() {
  return failed<T>(lastFault());
}

// A board node that has a file open holds it only for a moment: a replace or a write open that
// meets it is tried again for this long.
constexpr auto kHoldPatience = std::chrono::seconds(2);
constexpr auto kRetryPause = std::chrono::milliseconds(50);

// --- Text: UTF-16 to WTF-8 and back, so that any name Windows gives, even one with an unpaired
// surrogate, comes back to Windows exactly.

std::string narrow(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char32_t point = wide[i];
    if (point >= 0xD800 && point <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] <= 0xDFFF) {
      point = 0x10000 + ((point - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    }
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
  return out;
}

// nullopt for bytes that are not WTF-8.
std::optional<std::wstring> widen(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3
                                       : (lead >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > bytes.size()) return std::nullopt;
    char32_t point = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next >> 6) != 2) return std::nullopt;
      point = (point << 6) | (next & 0x3F);
    }
    static constexpr char32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kLeast[length] || point > 0x10FFFF) return std::nullopt;
    if (point >= 0x10000) {
      point -= 0x10000;
      out += static_cast<wchar_t>(0xD800 + (point >> 10));
      out += static_cast<wchar_t>(0xDC00 + (point & 0x3FF));
    } else {
      out += static_cast<wchar_t>(point);
    }
    i += length;
  }
  return out;
}

// --- Paths

// Names Windows opens as devices in any directory, with any extension: a file of such a name
// cannot be made, and opening one would reach the device.
bool isDeviceComponent(std::wstring_view component) {
  static constexpr std::wstring_view kDevices[] = {
      L"CON",  L"PRN",  L"AUX",  L"NUL",  L"COM1", L"COM2", L"COM3", L"COM4", L"COM5",
      L"COM6", L"COM7", L"COM8", L"COM9", L"LPT1", L"LPT2", L"LPT3", L"LPT4", L"LPT5",
      L"LPT6", L"LPT7", L"LPT8", L"LPT9", L"CONIN$", L"CONOUT$",
      // The superscript digits count as digits here; code page 437 has only the two (0xFD).
      L"COM\u00B9", L"COM\u00B2", L"COM\u00B3", L"LPT\u00B9", L"LPT\u00B2", L"LPT\u00B3"};
  std::wstring_view base = component.substr(0, component.find_first_of(L".:"));
  while (!base.empty() && base.back() == L' ') base.remove_suffix(1);
  for (auto device : kDevices) {
    if (base.size() == device.size() &&
        CompareStringOrdinal(base.data(), static_cast<int>(base.size()), device.data(),
                             static_cast<int>(device.size()), TRUE) == CSTR_EQUAL) {
      return true;
    }
  }
  return false;
}

bool isSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

std::wstring fullPathOf(const std::wstring& path);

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

HANDLE openShared(const std::wstring& path, DWORD access, DWORD flags);

bool isSameFile(HANDLE file, const std::wstring& path) {
  HANDLE other = openShared(path, FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS);
  if (other == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION mine;
  BY_HANDLE_FILE_INFORMATION theirs;
  bool same = GetFileInformationByHandle(file, &mine) &&
              GetFileInformationByHandle(other, &theirs) &&
              mine.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber &&
              mine.nFileIndexHigh == theirs.nFileIndexHigh &&
              mine.nFileIndexLow == theirs.nFileIndexLow;
  CloseHandle(other);
  return same;
}

// The name the file system gives an open directory, every link on the way resolved, where it
// leads back to that directory; otherwise the full form of `path`: where it gives none (a volume
// without a drive letter, some redirectors), and under Wine, whose final name drops a blank at
// the end of a component ("DISP " becomes "DISP", another directory or none).
std::wstring finalPathOf(HANDLE directory, const std::wstring& path) {
  // Full already when it comes from windowsPath; Wine's GetFullPathNameW would trim it too.
  std::wstring full = path.starts_with(L"\\\\?\\") ? path : fullPathOf(path);
  DWORD needed = GetFinalPathNameByHandleW(directory, nullptr, 0, VOLUME_NAME_DOS);
  if (needed == 0) return full;
  std::wstring resolved(needed, L'\0');
  DWORD length = GetFinalPathNameByHandleW(directory, resolved.data(), needed, VOLUME_NAME_DOS);
  if (length == 0 || length >= needed) return full;
  resolved.resize(length);
  return isSameFile(directory, resolved) ? resolved : full;
}

std::wstring joinWide(std::wstring directory, std::wstring_view name) {
  if (!directory.empty() && directory.back() != L'\\') directory += L'\\';
  directory += name;
  return directory;
}

// A name in `directory` that no file has yet: process id, a counter and bits of the clock.
std::wstring freshName(const std::wstring& directory) {
  static unsigned counter = 0;
  LARGE_INTEGER clock;
  QueryPerformanceCounter(&clock);
  std::wstring name = L".palvex-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                      std::to_wstring(counter++) + L"-" +
                      std::to_wstring(clock.QuadPart & 0xFFFFFFFF) + L".tmp";
  return joinWide(directory, name);
}

// The names freshName gives, and the "-old" ones of the backups that earlier releases made while
// they replaced a display file: three numbers between ".palvex-" and ".tmp".
bool isTemporaryName(std::wstring_view name) {
  constexpr std::wstring_view kStart = L".palvex-", kEnd = L".tmp", kBackup = L"-old";
  if (!name.starts_with(kStart) || !name.ends_with(kEnd)) return false;
  name = name.substr(kStart.size());
  name.remove_suffix(std::min(kEnd.size(), name.size()));
  if (name.ends_with(kBackup)) name.remove_suffix(kBackup.size());
  int numbers = 0;
  for (std::size_t start = 0;; ++numbers) {
    std::size_t end = std::min(name.find(L'-', start), name.size());
    if (end == start) return false;
    for (std::size_t i = start; i < end; ++i) {
      if (name[i] < L'0' || name[i] > L'9') return false;
    }
    if (end == name.size()) return numbers == 2;
    start = end + 1;
  }
}

// Opens an existing file or directory, sharing everything with every other program.
HANDLE openShared(const std::wstring& path, DWORD access, DWORD flags) {
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, flags, nullptr);
}

// Whether `owner` may have planted a link that Palvex follows: the running user, or the
// Administrators group when the process is elevated, as what an elevated run creates may belong
// to that group.
Result<bool> isTrustedOwner(PSID owner) {
  if (owner == nullptr) return {false, Fault::None};
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return failed<bool>();
  alignas(TOKEN_USER) BYTE user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  bool known = GetTokenInformation(token, TokenUser, user, sizeof user, &size) &&
               GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
  DWORD error = GetLastError();
  CloseHandle(token);
  if (!known) return failed<bool>(faultOf(error));
  if (EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user)->User.Sid)) return {true, Fault::None};
  if (!elevation.TokenIsElevated) return {false, Fault::None};
  BYTE administrators[SECURITY_MAX_SID_SIZE];
  size = sizeof administrators;
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size)) {
    return failed<bool>();
  }
  return {EqualSid(owner, administrators) != FALSE, Fault::None};
}

bool heldOrDenied(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
         error == ERROR_ACCESS_DENIED;
}

bool held(DWORD error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION; }

// Calls `attempt` (which returns a Win32 error) until it succeeds, fails for a reason other than
// another program's hold (as `isHold` tells), or the patience runs out.
template <typename Attempt>
DWORD patiently(Attempt attempt, bool (*isHold)(DWORD) = heldOrDenied) {
  auto deadline = std::chrono::steady_clock::now() + kHoldPatience;
  for (;;) {
    DWORD error = attempt();
    if (!isHold(error) || std::chrono::steady_clock::now() >= deadline) return error;
    std::this_thread::sleep_for(kRetryPause);
  }
}

void removeFile(const std::wstring& path) {
  patiently([&]() -> DWORD {
    if (DeleteFileW(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    return GetLastError();
  });
}

// --- The replace: one rename of the temporary, through its own handle, over the display file.

// Marks an open file to go once its last handle is closed; the handle needs DELETE access.
bool markForDeletion(HANDLE file) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

// Where the running user's privilege allows it: without SeRestorePrivilege a file can be given
// no owner but the running user. An administrator holds that privilege disabled; it is enabled
// for this call alone.
void giveOwner(HANDLE file, PSID owner, PSID group) {
  constexpr SECURITY_INFORMATION kWhich = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION;
  if (SetSecurityInfo(file, SE_FILE_OBJECT, kWhich, owner, group, nullptr, nullptr) ==
      ERROR_SUCCESS) {
    return;
  }
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return;
  TOKEN_PRIVILEGES wanted{};
  wanted.PrivilegeCount = 1;
  wanted.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  TOKEN_PRIVILEGES previous{};
  DWORD size = sizeof previous;
  if (LookupPrivilegeValueW(nullptr, SE_RESTORE_NAME, &wanted.Privileges[0].Luid) &&
      AdjustTokenPrivileges(token, FALSE, &wanted, sizeof previous, &previous, &size) &&
      GetLastError() == ERROR_SUCCESS) {
    SetSecurityInfo(file, SE_FILE_OBJECT, kWhich, owner, group, nullptr, nullptr);
    AdjustTokenPrivileges(token, FALSE, &previous, 0, nullptr, nullptr);
  }
  CloseHandle(token);
}

// Gives the temporary what the file it replaces keeps on Windows (ReplaceFileW's choice): the
// hidden, system and not-indexed attributes, the DACL (protected from the directory's
// inheritance, or not, as the old one was), and the owner and group where giveOwner can. A DACL
// that cannot be given stops the replace: the new file would be open to more than the old one.
// Returns a Win32 error.
DWORD adoptOldFile(HANDLE temporary, HANDLE old, DWORD attributes) {
  constexpr DWORD kKept =
      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  FILE_BASIC_INFO basic{};  // times of zero stay as they are
  basic.FileAttributes = (attributes & kKept) | FILE_ATTRIBUTE_ARCHIVE;
  if (!SetFileInformationByHandle(temporary, FileBasicInfo, &basic, sizeof basic)) {
    return GetLastError();
  }
  PSID owner = nullptr;
  PSID group = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD error = GetSecurityInfo(
      old, SE_FILE_OBJECT,
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
      &group, &dacl, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) return error;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  SECURITY_INFORMATION which = DACL_SECURITY_INFORMATION;
  which |= control & SE_DACL_PROTECTED ? PROTECTED_DACL_SECURITY_INFORMATION
                                       : UNPROTECTED_DACL_SECURITY_INFORMATION;
  error = SetSecurityInfo(temporary, SE_FILE_OBJECT, which, nullptr, nullptr, dacl, nullptr);
  if (error == ERROR_SUCCESS) giveOwner(temporary, owner, group);
  LocalFree(descriptor);
  return error;
}

// Windows 10's rename (FileRenameInfoEx with POSIX semantics) replaces a file that others hold
// open with delete sharing, as on POSIX; MinGW's headers declare it only for Windows 10 builds.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;

// Renames the open `file` to the full name `target`, replacing a file of that name in one step,
// so that the name never leads nowhere. Returns a Win32 error.
DWORD renameOver(HANDLE file, const std::wstring& target) {
  // Refused by Windows before 10 and by file systems without it; Wine 8 answers 87 (invalid
  // parameter), so under Wine, and in CI, only the older rename runs.
  static bool posixRenameRefused = false;
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::copy(target.begin(), target.end(), info->FileName);
  auto size = static_cast<DWORD>(buffer.size());
  if (!posixRenameRefused) {
    // Windows 10's form of the structure has a DWORD of flags where ReplaceIfExists is.
    DWORD flags = kRenameReplaceIfExists | kRenamePosixSemantics;
    std::memcpy(buffer.data(), &flags, sizeof flags);
    if (SetFileInformationByHandle(file, kFileRenameInfoEx, info, size)) return ERROR_SUCCESS;
    DWORD error = GetLastError();
    if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED &&
        error != ERROR_INVALID_FUNCTION) {
      return error;
    }
    posixRenameRefused = true;
    std::fill(buffer.begin(), buffer.begin() + sizeof flags, 0);
  }
  info->ReplaceIfExists = TRUE;
  return SetFileInformationByHandle(file, FileRenameInfo, info, size) ? ERROR_SUCCESS
                                                                      : GetLastError();
}

// Whether a rename over `target` refused as access was refused for another program's hold:
// Windows replaces no file that is open without delete sharing (with the older rename, none that
// is open at all), and Wine none that is open, however shared. A file the running user may not
// remove is refused for good.
bool refusedForAHold(const std::wstring& target) {
  HANDLE probe = openShared(target, DELETE, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    return true;
  }
  DWORD error = GetLastError();
  return held(error) || error == ERROR_FILE_NOT_FOUND;
}

// One try at moving the temporary `file` over `target`; a hold by another program is answered
// as a sharing violation, to be tried again. The old file is looked at anew at every try: a run
// that overlaps may have replaced it meanwhile.
DWORD replaceOnce(HANDLE file, const std::wstring& target) {
  // The name's own entry, a link or not, as the rename replaces the name.
  HANDLE old = openShared(target, READ_CONTROL | FILE_READ_ATTRIBUTES,
                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  if (old != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION data;
    DWORD error = GetFileInformationByHandle(old, &data) ? ERROR_SUCCESS : GetLastError();
    // Refused for good, not for a moment.
    if (error == ERROR_SUCCESS && (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) {
      error = ERROR_FILE_READ_ONLY;
    } else if (error == ERROR_SUCCESS && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      error = ERROR_DIRECTORY;
    } else if (error == ERROR_SUCCESS) {
      error = adoptOldFile(file, old, data.dwFileAttributes);
    }
    CloseHandle(old);
    if (error != ERROR_SUCCESS) return error;
  } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
    return GetLastError();
  }
  DWORD error = renameOver(file, target);
  if (error == ERROR_ACCESS_DENIED && refusedForAHold(target)) return ERROR_SHARING_VIOLATION;
  return error;
}

// --- What Ctrl-C, Ctrl-Break or a closed console window must undo: the temporary files and the
// console's colours. The console's handler runs on a thread of its own; it waits for a replace
// under way to end, and ends the process itself, so nothing is committed after it.

struct Cleanup {
  std::mutex lock;
  std::vector<HANDLE> temporaries;  // each open with DELETE access
  bool handlerInstalled = false;
  HANDLE console = INVALID_HANDLE_VALUE;  // standard output, when colours were set on a console
  bool virtualTerminal = false;
  DWORD savedMode = 0;
  WORD savedAttributes = 0x07;
};

Cleanup cleanup;

void restoreConsole() {
  if (cleanup.console == INVALID_HANDLE_VALUE) return;
  if (cleanup.virtualTerminal) {
    DWORD written;
    WriteConsoleW(cleanup.console, L"\x1b[0m", 4, &written, nullptr);
    SetConsoleMode(cleanup.console, cleanup.savedMode);
  } else {
    SetConsoleTextAttribute(cleanup.console, cleanup.savedAttributes);
  }
  cleanup.console = INVALID_HANDLE_VALUE;
}

BOOL WINAPI onConsoleEvent(DWORD) {
  cleanup.lock.lock();
  // Gone when the process ends, which closes the handles.
  for (HANDLE file : cleanup.temporaries) markForDeletion(file);
  restoreConsole();
  // With the exit status the default handler gives, but without the exit-time code it would
  // run, which would wait for the lock held here.
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return TRUE;
}

// With the lock held.
void installHandler() {
  if (!cleanup.handlerInstalled) {
    cleanup.handlerInstalled = SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  }
}

void forget(HANDLE file) { std::erase(cleanup.temporaries, file); }

// --- The console

bool isConsole(HANDLE handle) {
  DWORD mode;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode);
}

void writeFileAll(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
}

void writeConsoleText(HANDLE handle, std::string_view bytes) {
  std::wstring text;
  if (auto wide = widen(bytes)) {
    text = std::move(*wide);
  } else {
    for (char c : bytes) {
      text += static_cast<unsigned char>(c) < 0x80 ? static_cast<wchar_t>(c) : L'?';
    }
  }
  std::wstring_view rest = text;
  while (!rest.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 8192));
    DWORD written = 0;
    if (!WriteConsoleW(handle, rest.data(), chunk, &written, nullptr) || written == 0) return;
    rest.remove_prefix(written);
  }
}

// A console without virtual terminal processing (before Windows 10) gets the escape sequences
// Palvex writes (SGR colours, clear screen, home) carried out with console calls.
class LegacyConsole {
 public:
  static void write(HANDLE handle, std::string_view bytes) {
    while (!bytes.empty()) {
      std::size_t escape = bytes.find("\x1b[");
      writeConsoleText(handle, bytes.substr(0, escape));
      if (escape == std::string_view::npos) return;
      bytes.remove_prefix(escape + 2);
      std::size_t end = bytes.find_first_not_of("0123456789;");
      if (end == std::string_view::npos) return;
      perform(handle, bytes.substr(0, end), bytes[end]);
      bytes.remove_prefix(end + 1);
    }
  }

 private:
  static void perform(HANDLE handle, std::string_view parameters, char command) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(handle, &info)) return;
    if (command == 'm') {
      // ANSI colour order is red, green, yellow, blue, ...; the console's is blue, green, cyan, ...
      static constexpr WORD kConsole[8] = {0, 4, 2, 6, 1, 5, 3, 7};
      WORD attributes = info.wAttributes;
      std::size_t start = 0;
      for (;;) {
        std::size_t semicolon = parameters.find(';', start);
        int value = std::atoi(std::string(parameters.substr(start, semicolon - start)).c_str());
        if (value == 0) attributes = cleanup.savedAttributes;
        if (value == 1) attributes |= FOREGROUND_INTENSITY;
        if (value == 5) attributes |= BACKGROUND_INTENSITY;
        if (value >= 30 && value <= 37) {
          attributes = static_cast<WORD>((attributes & ~0x07) | kConsole[value - 30]);
        }
        if (value >= 40 && value <= 47) {
          attributes = static_cast<WORD>((attributes & ~0x70) | (kConsole[value - 40] << 4));
        }
        if (semicolon == std::string_view::npos) break;
        start = semicolon + 1;
      }
      SetConsoleTextAttribute(handle, attributes);
    } else if (command == 'J') {
      DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
      DWORD done;
      FillConsoleOutputCharacterW(handle, L' ', cells, {0, 0}, &done);
      FillConsoleOutputAttribute(handle, info.wAttributes, cells, {0, 0}, &done);
    } else if (command == 'H') {
      SetConsoleCursorPosition(handle, {0, 0});
    }
  }
};

// What a symbolic link or a junction holds: its substitute name, "\\??\\C:\\BBS" for an absolute
// target, or a path relative to the link's directory.
struct ReparseTarget {
  std::wstring path;
  bool relative = false;
};

std::optional<ReparseTarget> reparseTarget(HANDLE link) {
  // The layout of the reparse data of both kinds, as the file system returns it.
  struct Data {
    DWORD tag;
    WORD dataLength;
    WORD reserved;
    WORD substituteOffset;
    WORD substituteLength;
    WORD printOffset;
    WORD printLength;
  };
  constexpr DWORD kSymbolicLink = 0xA000000C;  // IO_REPARSE_TAG_SYMLINK
  constexpr DWORD kMountPoint = 0xA0000003;    // IO_REPARSE_TAG_MOUNT_POINT, a junction
  constexpr DWORD kRelative = 1;               // SYMLINK_FLAG_RELATIVE
  alignas(DWORD) BYTE buffer[MAXIMUM_REPARSE_DATA_BUFFER_SIZE];
  DWORD got = 0;
  if (!DeviceIoControl(link, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer, sizeof buffer, &got,
                       nullptr) ||
      got < sizeof(Data)) {
    return std::nullopt;
  }
  Data data;
  std::memcpy(&data, buffer, sizeof data);
  std::size_t names = sizeof data;
  bool relative = false;
  if (data.tag == kSymbolicLink) {
    DWORD flags;
    if (got < names + sizeof flags) return std::nullopt;
    std::memcpy(&flags, buffer + names, sizeof flags);
    names += sizeof flags;
    relative = (flags & kRelative) != 0;
  } else if (data.tag != kMountPoint) {
    return std::nullopt;
  }
  std::size_t begin = names + data.substituteOffset;
  if (begin + data.substituteLength > got || data.substituteLength % 2 != 0) return std::nullopt;
  std::wstring path(data.substituteLength / 2, L'\0');
  std::memcpy(path.data(), buffer + begin, data.substituteLength);
  if (!relative) {
    // Only a drive's own path: "\\??\\C:\\...". A volume or network name is left to Windows.
    if (path.rfind(L"\\??\\", 0) != 0) return std::nullopt;
    path.erase(0, 4);
    if (path.size() < 3 || path[1] != L':' || path[2] != L'\\') return std::nullopt;
  }
  return ReparseTarget{std::move(path), relative};
}

struct Open {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::uint64_t position = 0;
  std::wstring temporary;  // the full name of a temporary file
  std::wstring directory;  // the final name of a directory opened with openDirectory
};

class WindowsFiles final : public Files {
 public:

  Result<std::string> currentDirectory() override {
    DWORD needed = GetCurrentDirectoryW(0, nullptr);
    if (needed == 0) return failed<std::string>();
    std::wstring path(needed, L'\0');
    DWORD length = GetCurrentDirectoryW(needed, path.data());
    if (length == 0 || length >= needed) return failed<std::string>();
    path.resize(length);
    return {trimmed(hostPath(path)), Fault::None};
  }

  // The drive letters the machine has now, each at its root.
  std::vector<std::pair<char, std::string>> systemDrives() override {
    std::vector<std::pair<char, std::string>> drives;
    DWORD letters = GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
      if (letters & (1u << i)) {
        char letter = static_cast<char>('A' + i);
        drives.emplace_back(letter, std::string(1, letter) + ":/");
      }
    }
    return drives;
  }

  std::string hostName(std::string_view boardName) override {
    if (boardName.empty()) return {};
    int size = static_cast<int>(boardName.size());
    int length = MultiByteToWideChar(437, MB_ERR_INVALID_CHARS, boardName.data(), size, nullptr, 0);
    if (length <= 0) return std::string(boardName);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(437, MB_ERR_INVALID_CHARS, boardName.data(), size, wide.data(), length);
    return narrow(wide);
  }

  Result<EntryInfo> entryInfo(const std::string& path) override {
    auto wide = windowsPath(path);
    if (!wide.ok()) return failed<EntryInfo>(wide.fault);
    // Attributes only: no other program's sharing can refuse it, and a link is followed.
    HANDLE handle = openShared(wide.value, FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS);
    if (handle == INVALID_HANDLE_VALUE) return failed<EntryInfo>();
    auto info = infoOf(handle);
    CloseHandle(handle);
    return info;
  }

  // The full path with every component as the directory spells it. Links are left as named:
  // a drive letter and the directories on it are what the sysop named.
  Result<std::string> realPath(const std::string& path) override {
    auto wide = windowsPath(path);
    if (!wide.ok()) return failed<std::string>(wide.fault);
    std::wstring full = fullPathOf(wide.value);
    DWORD needed = GetLongPathNameW(full.c_str(), nullptr, 0);
    if (needed == 0) return failed<std::string>();
    std::wstring spelled(needed, L'\0');
    DWORD length = GetLongPathNameW(full.c_str(), spelled.data(), needed);
    if (length == 0 || length >= needed) return failed<std::string>();
    spelled.resize(length);
    return {trimmed(hostPath(spelled)), Fault::None};
  }

  Fault changeDirectory(const std::string& path) override {
    auto wide = windowsPath(path);
    if (!wide.ok()) return wide.fault;
    return SetCurrentDirectoryW(withoutPrefix(wide.value).c_str()) ? Fault::None : lastFault();
  }

  // Every sharing is granted: a board node may go on writing, even shortening, the file.
  Result<Handle> openForReading(const std::string& path) override {
    auto wide = windowsPath(path);
    if (!wide.ok()) return failed<Handle>(wide.fault);
    HANDLE handle = openShared(wide.value, GENERIC_READ, FILE_ATTRIBUTE_NORMAL);
    if (handle == INVALID_HANDLE_VALUE) return failed<Handle>(openFault(wide.value));
    return {adopt(handle), Fault::None};
  }

  // Without delete sharing, so that the directory keeps its name while the run holds it; files in
  // it can still be created, replaced and removed. A program that holds the directory open for
  // deleting or renaming it makes this fail as a sharing violation, and the run stops with 70.
  Result<Handle> openDirectory(const std::string& path) override {
    auto wide = windowsPath(path);
    if (!wide.ok()) return failed<Handle>(wide.fault);
    HANDLE handle = CreateFileW(wide.value.c_str(), FILE_LIST_DIRECTORY,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return failed<Handle>();
    auto info = infoOf(handle);
    if (!info.ok() || info.value.kind != EntryKind::Directory) {
      CloseHandle(handle);
      return failed<Handle>(info.ok() ? Fault::NotDirectory : info.fault);
    }
    Handle number = adopt(handle);
    open_[number].directory = finalPathOf(handle, wide.value);
    return {number, Fault::None};
  }

  // Win32 has no calls relative to a directory: a name in a held directory is named from the
  // directory's final name, and every open of it names the reparse point itself
  // (FILE_FLAG_OPEN_REPARSE_POINT) and must find the file the look saw (volume and file index).

  Result<EntryInfo> lookAt(Handle directory, const std::string& name) override {
    auto path = pathIn(directory, name);
    if (!path.ok()) return failed<EntryInfo>(path.fault);
    HANDLE handle = openShared(path.value, FILE_READ_ATTRIBUTES,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle == INVALID_HANDLE_VALUE) return failed<EntryInfo>();
    auto info = infoAt(path.value, handle);
    CloseHandle(handle);
    return info;
  }

  Result<std::vector<std::string>> listDirectory(Handle directory) override {
    auto folder = open_.find(directory);
    if (folder == open_.end() || folder->second.directory.empty()) {
      return failed<std::vector<std::string>>(Fault::Other);
    }
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileExW(joinWide(folder->second.directory, L"*").c_str(),
                                   FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    std::vector<std::string> names;
    if (find == INVALID_HANDLE_VALUE) {
      // An empty drive has not even "." and "..".
      if (GetLastError() == ERROR_FILE_NOT_FOUND) return {names, Fault::None};
      return failed<std::vector<std::string>>();
    }
    do {
      std::wstring_view found = entry.cFileName;
      if (found != L"." && found != L"..") names.push_back(narrow(found));
    } while (FindNextFileW(find, &entry));
    DWORD error = GetLastError();
    FindClose(find);
    if (error != ERROR_NO_MORE_FILES) return failed<std::vector<std::string>>(faultOf(error));
    return {std::move(names), Fault::None};
  }

  Result<Handle> openDirectoryAt(Handle directory, const std::string& name,
                                 const EntryInfo& looked) override {
    auto path = pathIn(directory, name);
    if (!path.ok()) return failed<Handle>(path.fault);
    // Held as openDirectory holds it: without delete sharing.
    HANDLE handle = CreateFileW(path.value.c_str(), FILE_LIST_DIRECTORY,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return failed<Handle>();
    if (Fault fault = checkLooked(handle, looked, EntryKind::Directory); fault != Fault::None) {
      CloseHandle(handle);
      return failed<Handle>(fault);
    }
    Handle number = adopt(handle);
    open_[number].directory = finalPathOf(handle, path.value);
    return {number, Fault::None};
  }

  // A reparse point (a symbolic link or junction) is followed only when it belongs to the running
  // user, or to the Administrators group in an elevated run. Its target is what its reparse data
  // hold, so every link of a chain is judged where it stands; where the file system gives no
  // such data (another kind of reparse point; Wine, which shows a Linux link as a reparse point
  // but reads none), it is the final name Windows gives what it leads to, and the rest of that
  // chain is Windows' own to follow.
  Result<Link> readLink(Handle directory, const std::string& name,
                        const EntryInfo& looked) override {
    auto path = pathIn(directory, name);
    if (!path.ok()) return failed<Link>(path.fault);
    HANDLE link = openShared(path.value, READ_CONTROL | FILE_READ_ATTRIBUTES,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    if (link == INVALID_HANDLE_VALUE) return failed<Link>();
    auto now = infoAt(path.value, link);
    Fault fault = now.fault;
    if (fault == Fault::None && (now.value.kind != EntryKind::Link || !sameFile(now.value, looked))) {
      fault = Fault::Changed;
    }
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (fault == Fault::None) {
      DWORD error = GetSecurityInfo(link, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                    nullptr, nullptr, nullptr, &descriptor);
      if (error != ERROR_SUCCESS) fault = faultOf(error);
    }
    std::optional<ReparseTarget> held = fault == Fault::None ? reparseTarget(link) : std::nullopt;
    CloseHandle(link);
    if (fault != Fault::None) return failed<Link>(fault);
    auto trusted = isTrustedOwner(owner);
    LocalFree(descriptor);
    if (!trusted.ok()) return failed<Link>(trusted.fault);
    Link result;
    result.mayFollow = trusted.value;
    if (!result.mayFollow) return {std::move(result), Fault::None};
    std::string target;
    if (held) {
      target = hostPath(held->path);
    } else {
      HANDLE resolved = openShared(path.value, FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS);
      if (resolved == INVALID_HANDLE_VALUE) return failed<Link>();
      target = hostPath(finalPathOf(resolved, path.value));
      CloseHandle(resolved);
    }
    std::size_t start = 0;
    if (!held || !held->relative) {
      // "C:/BBS/DISPLAY": the root, then the components.
      std::size_t rootEnd = target.find('/');
      if (rootEnd == std::string::npos || rootEnd != 2 || target[1] != ':') {
        return failed<Link>(Fault::NotFound);
      }
      result.root = target.substr(0, rootEnd + 1);
      start = rootEnd + 1;
    }
    while (start < target.size()) {
      std::size_t slash = target.find('/', start);
      if (slash == std::string::npos) slash = target.size();
      if (slash > start) result.components.push_back(target.substr(start, slash - start));
      start = slash + 1;
    }
    return {std::move(result), Fault::None};
  }

  // Every sharing is granted: a board node may go on writing, even shortening, the file.
  Result<Handle> openForReadingAt(Handle directory, const std::string& name,
                                  const EntryInfo& looked) override {
    auto path = pathIn(directory, name);
    if (!path.ok()) return failed<Handle>(path.fault);
    HANDLE handle = openShared(path.value, GENERIC_READ, FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle == INVALID_HANDLE_VALUE) return failed<Handle>(openFault(path.value));
    if (Fault fault = checkLooked(handle, looked, EntryKind::File); fault != Fault::None) {
      CloseHandle(handle);
      return failed<Handle>(fault);
    }
    return {adopt(handle), Fault::None};
  }

  Result<Handle> openForWritingAt(Handle directory, const std::string& name,
                                  const EntryInfo& looked) override {
    auto path = pathIn(directory, name);
    if (!path.ok()) return failed<Handle>(path.fault);
    const std::wstring& wide = path.value;
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return failed<Handle>();
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return failed<Handle>(Fault::IsDirectory);
    // A move over the file would replace it all the same, so the attribute is Palvex's to honour.
    if (attributes & FILE_ATTRIBUTE_READONLY) return failed<Handle>(Fault::AccessDenied);
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD error = patiently([&]() -> DWORD {
      handle = openShared(wide, GENERIC_WRITE, FILE_FLAG_OPEN_REPARSE_POINT);
      return handle == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    });
    if (handle == INVALID_HANDLE_VALUE) return failed<Handle>(faultOf(error));
    if (Fault fault = checkLooked(handle, looked, EntryKind::File); fault != Fault::None) {
      CloseHandle(handle);
      return failed<Handle>(fault);
    }
    return {adopt(handle), Fault::None};
  }

  std::vector<EntryInfo> standardStreams() override {
    std::vector<EntryInfo> files;
    for (DWORD stream : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
      HANDLE handle = GetStdHandle(stream);
      if (handle == INVALID_HANDLE_VALUE || handle == nullptr) continue;
      if (GetFileType(handle) != FILE_TYPE_DISK) continue;
      if (auto info = infoOf(handle); info.ok() && info.value.kind == EntryKind::File) {
        files.push_back(info.value);
      }
    }
    return files;
  }

  // A named file in the directory: Windows has no unnamed ones. It is held without delete
  // sharing while it lives, so that a later run, which removes the temporaries that nobody holds,
  // leaves it alone; it is renamed and removed through its handle, which the console handler
  // knows before anything can interrupt the run. `like` is not used: what the new file keeps of
  // the old one is taken at the replace, from the file replaced then.
  Result<Handle> createTemporary(Handle directory, const std::optional<EntryInfo>&) override {
    auto it = open_.find(directory);
    if (it == open_.end() || it->second.directory.empty()) return failed<Handle>(Fault::Other);
    std::wstring folder = it->second.directory;
    std::lock_guard guard(cleanup.lock);
    installHandler();
    for (;;) {
      std::wstring name = freshName(folder);
      HANDLE handle = CreateFileW(name.c_str(),
                                  GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC | WRITE_OWNER,
                                  FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                  nullptr);
      if (handle != INVALID_HANDLE_VALUE) {
        cleanup.temporaries.push_back(handle);
        Handle number = adopt(handle);
        open_[number].temporary = name;
        return {number, Fault::None};
      }
      DWORD error = GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
        return failed<Handle>(faultOf(error));
      }
    }
  }

  // Another program that has the display file open stops the rename for as long as it holds
  // it: it is tried again for two seconds, and then the old file is left as it was (70). Runs
  // that overlap replace the file in turn; the last rename wins.
  Fault commitTemporary(Handle temporary, Handle directory, const std::string& name) override {
    auto it = open_.find(temporary);
    auto folder = open_.find(directory);
    if (it == open_.end() || it->second.temporary.empty() || folder == open_.end() ||
        folder->second.directory.empty()) {
      return Fault::Other;
    }
    auto leaf = widen(name);
    if (!leaf || leaf->empty() || leaf->find_first_of(L"/\\") != std::wstring::npos) {
      return Fault::NameTooLong;
    }
    if (isDeviceComponent(*leaf)) return Fault::NoDevice;
    const std::wstring target = joinWide(folder->second.directory, *leaf);
    HANDLE file = it->second.handle;
    std::lock_guard guard(cleanup.lock);
    DWORD error = patiently([&] { return replaceOnce(file, target); }, held);
    if (error != ERROR_SUCCESS) return faultOf(error);
    // The display file now: nothing may remove it any more. Closed at once, since for as long as
    // this handle, which shares neither writing nor deleting, is open, a board node that opens
    // the file without delete sharing is refused. Its data went to the disk in sync().
    forget(file);
    it->second.temporary.clear();
    CloseHandle(file);
    it->second.handle = INVALID_HANDLE_VALUE;
    return Fault::None;
  }

  void discardTemporary(Handle temporary) override {
    auto it = open_.find(temporary);
    if (it == open_.end()) return;
    std::lock_guard guard(cleanup.lock);
    if (it->second.handle != INVALID_HANDLE_VALUE) {
      bool marked = !it->second.temporary.empty() && markForDeletion(it->second.handle);
      forget(it->second.handle);
      CloseHandle(it->second.handle);
      if (!it->second.temporary.empty() && !marked) removeFile(it->second.temporary);
    }
    open_.erase(it);
  }

  // A file of a temporary's name that can be opened for deleting is held by no run: its maker
  // was ended before it could remove it. Directories, links and any other name stay.
  void removeStaleTemporaries(Handle directory) override {
    auto it = open_.find(directory);
    if (it == open_.end() || it->second.directory.empty()) return;
    const std::wstring& folder = it->second.directory;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileExW(joinWide(folder, L".palvex-*.tmp").c_str(), FindExInfoBasic,
                                   &entry, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
      constexpr DWORD kNotAFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
      if ((entry.dwFileAttributes & kNotAFile) || !isTemporaryName(entry.cFileName)) continue;
      HANDLE stale = openShared(joinWide(folder, entry.cFileName), DELETE,
                                FILE_FLAG_OPEN_REPARSE_POINT);
      if (stale == INVALID_HANDLE_VALUE) continue;
      markForDeletion(stale);
      CloseHandle(stale);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }

  Result<std::size_t> read(Handle file, void* buffer, std::size_t size) override {
    auto it = open_.find(file);
    if (it == open_.end()) return failed<std::size_t>(Fault::Other);
    auto got = readAt(file, buffer, size, it->second.position);
    it->second.position += got.value;
    return got;
  }

  // Each read says where: the handle's own position is never used, so it stays as it was.
  Result<std::size_t> readAt(Handle file, void* buffer, std::size_t size,
                             std::uint64_t offset) override {
    auto it = open_.find(file);
    if (it == open_.end()) return failed<std::size_t>(Fault::Other);
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
      OVERLAPPED at{};
      std::uint64_t where = offset + done;
      at.Offset = static_cast<DWORD>(where & 0xFFFFFFFF);
      at.OffsetHigh = static_cast<DWORD>(where >> 32);
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
      DWORD got = 0;
      if (!ReadFile(it->second.handle, bytes + done, chunk, &got, &at)) {
        if (GetLastError() == ERROR_HANDLE_EOF) break;
        return failed<std::size_t>();
      }
      if (got == 0) break;
      done += got;
    }
    return {done, Fault::None};
  }

  Result<std::size_t> write(Handle file, const void* data, std::size_t size) override {
    auto it = open_.find(file);
    if (it == open_.end()) return failed<std::size_t>(Fault::Other);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(it->second.position & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(it->second.position >> 32);
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(it->second.handle, data, chunk, &written, &at)) return failed<std::size_t>();
    it->second.position += written;
    return {written, Fault::None};
  }

  Result<EntryInfo> fileInfo(Handle file) override {
    auto it = open_.find(file);
    if (it == open_.end()) return failed<EntryInfo>(Fault::Other);
    return infoOf(it->second.handle);
  }

  Fault sync(Handle file) override {
    auto it = open_.find(file);
    if (it == open_.end()) return Fault::Other;
    return FlushFileBuffers(it->second.handle) ? Fault::None : lastFault();
  }

  Fault close(Handle file) override {
    auto it = open_.find(file);
    if (it == open_.end()) return Fault::Other;
    // A committed temporary file was closed at its rename.
    bool closed = it->second.handle == INVALID_HANDLE_VALUE || CloseHandle(it->second.handle);
    Fault fault = closed ? Fault::None : lastFault();
    open_.erase(it);
    return fault;
  }

  // Windows cannot flush a directory's entries on its own: the rename of a new display file is
  // as durable as the file system makes it (NTFS logs it).
  Fault syncDirectory(Handle directory) override {
    auto it = open_.find(directory);
    return it != open_.end() && !it->second.directory.empty() ? Fault::None : Fault::Other;
  }

  // Never mapped: a mapped view would stop the board from shortening its own user file while
  // Palvex runs, so the tally reads it in blocks.
  Result<View> mapView(Handle, std::uint64_t, std::size_t) override {
    return failed<View>(Fault::Other);
  }

  std::size_t gatherFromView(const View&, std::size_t, std::size_t, std::size_t, std::size_t,
                             unsigned char*) override {
    return 0;
  }

  Fault releaseView(const View&) override { return Fault::Other; }
  bool cachedInLargePages(Handle, std::uint64_t) override { return false; }

 private:
  static std::string trimmed(std::string path) {
    // "C:/" keeps its slash; "C:/BBS/" loses it.
    if (path.size() > 3 && path.back() == '/') path.pop_back();
    return path;
  }

  static Result<EntryInfo> infoOf(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION data;
    if (!GetFileInformationByHandle(handle, &data)) return failed<EntryInfo>();
    EntryInfo info;
    bool directory = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    info.kind = data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT ? EntryKind::Link
                : directory                                          ? EntryKind::Directory
                : GetFileType(handle) == FILE_TYPE_DISK              ? EntryKind::File
                                                                     : EntryKind::Special;
    info.device = data.dwVolumeSerialNumber;
    info.inode = (static_cast<std::uint64_t>(data.nFileIndexHigh) << 32) | data.nFileIndexLow;
    info.permissions = data.dwFileAttributes & FILE_ATTRIBUTE_READONLY ? 0444 : 0666;
    info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return {info, Fault::None};
  }

  // A name in a held directory as Windows takes it, from the directory's final name.
  Result<std::wstring> pathIn(Handle directory, const std::string& name) {
    auto folder = open_.find(directory);
    if (folder == open_.end() || folder->second.directory.empty()) {
      return failed<std::wstring>(Fault::Other);
    }
    std::string path = hostPath(folder->second.directory);
    if (name == "..") {
      // Named here, not by Windows: a "\\?\\" path takes ".." as it stands.
      std::size_t slash = path.find_last_of('/', path.size() - (path.ends_with('/') ? 2 : 1));
      return windowsPath(slash == std::string::npos ? path : path.substr(0, slash + 1));
    }
    if (!path.ends_with('/')) path += '/';
    return windowsPath(path + name);
  }

  // What a handle opened on a reparse point itself shows. Wine shows a Linux link to a directory
  // as a reparse point only in the name's attributes, and opens the directory it leads to.
  static Result<EntryInfo> infoAt(const std::wstring& path, HANDLE handle) {
    auto info = infoOf(handle);
    if (!info.ok()) return info;
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      info.value.kind = EntryKind::Link;
    }
    return info;
  }

  // Whether an open handle is the file a look saw, of the kind it saw.
  static Fault checkLooked(HANDLE handle, const EntryInfo& looked, EntryKind kind) {
    auto info = infoOf(handle);
    if (!info.ok()) return info.fault;
    return info.value.kind == kind && sameFile(info.value, looked) ? Fault::None : Fault::Changed;
  }

  // Opening a directory as a file is refused as access; it is a directory all the same.
  static Fault openFault(const std::wstring& path) {
    DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED) {
      DWORD attributes = GetFileAttributesW(path.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return Fault::IsDirectory;
      }
    }
    return faultOf(error);
  }

  Handle adopt(HANDLE handle) {
    Handle number = next_++;
    open_[number].handle = handle;
    return number;
  }

  std::map<Handle, Open> open_;
  Handle next_ = 3;
};

class WindowsTerminal final : public Terminal {
 public:
  WindowsTerminal() = default;
  WindowsTerminal(const WindowsTerminal&) = delete;
  WindowsTerminal& operator=(const WindowsTerminal&) = delete;
  // At a normal exit, also after --view, whose escapes reach the console without setColours.
  ~WindowsTerminal() override {
    std::lock_guard guard(cleanup.lock);
    restoreConsole();
  }

  bool isTerminal(Stream stream) override {
    return isConsole(GetStdHandle(stream == Stream::Input ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE));
  }

  void writeOutput(std::string_view bytes) override { writeTo(STD_OUTPUT_HANDLE, bytes); }

  void writeError(std::string_view bytes) override { writeTo(STD_ERROR_HANDLE, bytes); }

  // The same sequences as on a POSIX terminal; a console carries them out (see writeTo).
  void coloursChanging() override { coloured_ = true; }

  void resetAttributes() override {
    if (!coloured_) return;
    coloured_ = false;
    {
      // A console gets its own attributes and mode back.
      std::lock_guard guard(cleanup.lock);
      if (cleanup.console != INVALID_HANDLE_VALUE) {
        restoreConsole();
        return;
      }
    }
    writeOutput(kResetAttributes);
  }

  void waitForKey(int milliseconds) override {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    Sleep(static_cast<DWORD>(milliseconds));
    FlushConsoleInputBuffer(input);
    // Console input is read as events, never echoed; a modifier alone is no key.
    for (;;) {
      INPUT_RECORD record;
      DWORD count = 0;
      if (!ReadConsoleInputW(input, &record, 1, &count)) return;
      if (count == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) {
        WORD key = record.Event.KeyEvent.wVirtualKeyCode;
        if (key != VK_SHIFT && key != VK_CONTROL && key != VK_MENU && key != VK_CAPITAL &&
            key != VK_NUMLOCK && key != VK_SCROLL && key != VK_LWIN && key != VK_RWIN) {
          return;
        }
      }
    }
  }

 private:
  // Standard output and error are written as bytes, never through a text mode, so CR LF stays
  // CR LF. A console gets text instead, as UTF-16, with the escape sequences carried out.
  void writeTo(DWORD stream, std::string_view bytes) {
    HANDLE handle = GetStdHandle(stream);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return;
    if (!isConsole(handle)) {
      writeFileAll(handle, bytes);
      return;
    }
    if (stream == STD_OUTPUT_HANDLE && bytes.find('\x1b') != std::string_view::npos) {
      prepareConsole(handle);
      if (!cleanup.virtualTerminal) {
        LegacyConsole::write(handle, bytes);
        return;
      }
    }
    writeConsoleText(handle, bytes);
  }

  // Before the first escape sequence: virtual terminal processing where the console has it, and
  // what to give back at the end.
  void prepareConsole(HANDLE handle) {
    std::lock_guard guard(cleanup.lock);
    if (cleanup.console != INVALID_HANDLE_VALUE) return;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(handle, &info)) cleanup.savedAttributes = info.wAttributes;
    GetConsoleMode(handle, &cleanup.savedMode);
    cleanup.virtualTerminal =
        SetConsoleMode(handle, cleanup.savedMode | ENABLE_PROCESSED_OUTPUT |
                                   ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    cleanup.console = handle;
    coloured_ = true;
    installHandler();
  }

  bool coloured_ = false;
};

}  // namespace

Files& systemFiles() {
  static WindowsFiles files;
  return files;
}

Terminal& systemTerminal() {
  static WindowsTerminal terminal;
  return terminal;
}

std::optional<std::string> environment(const std::string& name) {
  auto wide = widen(name);
  if (!wide) return std::nullopt;
  SetLastError(ERROR_SUCCESS);
  DWORD needed = GetEnvironmentVariableW(wide->c_str(), nullptr, 0);
  if (needed == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(needed, L'\0');
  DWORD length = GetEnvironmentVariableW(wide->c_str(), value.data(), needed);
  if (length >= needed) return std::nullopt;
  value.resize(length);
  return narrow(value);
}

// The command line comes as UTF-16; its arguments go on as WTF-8, so that a path in them reaches
// Windows again exactly as it was typed.
std::vector<std::string> commandLineArguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> result;
  for (int i = 1; i < count; ++i) result.push_back(narrow(arguments[i]));
  LocalFree(arguments);
  return result;
}

}  // namespace palvex::host
