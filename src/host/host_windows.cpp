// The Windows host: every system call of the program is made here, through the Unicode (W)
// functions of the Win32 API only. Paths cross the Host interface as WTF-8 with '/' between
// components ("C:/BBS/USERS.DAT"); here they become UTF-16 with backslashes.
#include <windows.h>
#include <aclapi.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/escape_sequences.h"
#include "host/host.h"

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
    // ReplaceFileW's own words for an old file that another program holds.
    {ERROR_UNABLE_TO_REMOVE_REPLACED, Fault::Locked},
    {ERROR_UNABLE_TO_MOVE_REPLACEMENT, Fault::Locked},
    {ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, Fault::Locked},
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
      L"LPT6", L"LPT7", L"LPT8", L"LPT9", L"CONIN$", L"CONOUT$"};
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

// A host path as Windows takes it: UTF-16 with backslashes. Device names are refused here,
// before any call could reach a device.
Result<std::wstring> windowsPath(const std::string& path) {
  auto wide = widen(path);
  if (!wide) return failed<std::wstring>(Fault::NameTooLong);
  std::size_t start = 0;
  for (std::size_t i = 0; i <= wide->size(); ++i) {
    if (i < wide->size() && (*wide)[i] != L'/' && (*wide)[i] != L'\\') continue;
    std::wstring_view component(wide->data() + start, i - start);
    if (component.size() >= 2 && component[1] == L':') component.remove_prefix(2);  // "C:NUL"
    if (isDeviceComponent(component)) return failed<std::wstring>(Fault::NoDevice);
    if (i < wide->size()) (*wide)[i] = L'\\';
    start = i + 1;
  }
  return {std::move(*wide), Fault::None};
}

// A path Windows gave, as the host's callers see it: '/' between components, the drive letter
// in upper case, without the "\\?\" that long paths may carry.
std::string hostPath(std::wstring path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    path.replace(0, 8, L"\\\\");
  } else if (path.rfind(L"\\\\?\\", 0) == 0 && path.size() >= 6 && path[5] == L':') {
    path.erase(0, 4);
  }
  for (auto& c : path) {
    if (c == L'\\') c = L'/';
  }
  if (path.size() >= 2 && path[1] == L':' && path[0] >= L'a' && path[0] <= L'z') {
    path[0] = static_cast<wchar_t>(path[0] - L'a' + L'A');
  }
  return narrow(path);
}

std::wstring fullPathOf(const std::wstring& path) {
  DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::wstring full(needed, L'\0');
  DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return path;
  full.resize(length);
  return full;
}

// The name the file system gives an open directory, every link on the way resolved; the full
// form of `path` where it gives none (a volume without a drive letter, some redirectors).
std::wstring finalPathOf(HANDLE directory, const std::wstring& path) {
  DWORD needed = GetFinalPathNameByHandleW(directory, nullptr, 0, VOLUME_NAME_DOS);
  if (needed == 0) return fullPathOf(path);
  std::wstring resolved(needed, L'\0');
  DWORD length = GetFinalPathNameByHandleW(directory, resolved.data(), needed, VOLUME_NAME_DOS);
  if (length == 0 || length >= needed) return fullPathOf(path);
  resolved.resize(length);
  return resolved;
}

std::wstring joinWide(std::wstring directory, std::wstring_view name) {
  if (!directory.empty() && directory.back() != L'\\') directory += L'\\';
  directory += name;
  return directory;
}

// A name in `directory` that no file has yet: process id, a counter and bits of the clock.
std::wstring freshName(const std::wstring& directory, const wchar_t* kind) {
  static unsigned counter = 0;
  LARGE_INTEGER clock;
  QueryPerformanceCounter(&clock);
  std::wstring name = L".palvex-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                      std::to_wstring(counter++) + L"-" +
                      std::to_wstring(clock.QuadPart & 0xFFFFFFFF) + kind + L".tmp";
  return joinWide(directory, name);
}

// Opens an existing file or directory, sharing everything with every other program.
HANDLE openShared(const std::wstring& path, DWORD access, DWORD flags) {
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, flags, nullptr);
}

bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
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

// Calls `attempt` (which returns a Win32 error) until it succeeds, fails for a reason other than
// another program's hold, or the patience runs out.
template <typename Attempt>
DWORD patiently(Attempt attempt) {
  auto deadline = std::chrono::steady_clock::now() + kHoldPatience;
  for (;;) {
    DWORD error = attempt();
    bool held = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
                error == ERROR_ACCESS_DENIED || error == ERROR_UNABLE_TO_REMOVE_REPLACED ||
                error == ERROR_UNABLE_TO_MOVE_REPLACEMENT ||
                error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2;
    if (!held || std::chrono::steady_clock::now() >= deadline) return error;
    std::this_thread::sleep_for(kRetryPause);
  }
}

void removeFile(const std::wstring& path) {
  patiently([&]() -> DWORD {
    if (DeleteFileW(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    return GetLastError();
  });
}

// --- What Ctrl-C, Ctrl-Break or a closed console window must undo: the temporary files and the
// console's colours. The console's handler runs on a thread of its own; it waits for a replace
// under way to end, and ends the process itself, so nothing is committed after it.

struct Cleanup {
  std::mutex lock;
  std::vector<std::wstring> temporaries;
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
  for (const auto& name : cleanup.temporaries) DeleteFileW(name.c_str());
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

void forget(const std::wstring& name) {
  std::erase(cleanup.temporaries, name);
}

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

struct Open {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::uint64_t position = 0;
  std::wstring temporary;  // the full name of a temporary file
  std::wstring directory;  // the final name of a directory opened with openDirectory
};

class WindowsHost final : public Host {
 public:
  WindowsHost() = default;
  WindowsHost(const WindowsHost&) = delete;
  WindowsHost& operator=(const WindowsHost&) = delete;
  // At a normal exit, also after --view, whose escapes reach the console without setColours.
  ~WindowsHost() override {
    std::lock_guard guard(cleanup.lock);
    restoreConsole();
  }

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
    if (!info.ok()) return info;
    // The name's own attributes, not its target's: a symbolic link or junction is a reparse point.
    DWORD attributes = GetFileAttributesW(wide.value.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return failed<EntryInfo>();
    info.value.isLink = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    return info;
  }

  Result<std::vector<std::string>> listDirectory(const std::string& path) override {
    auto wide = windowsPath(path);
    if (!wide.ok()) return failed<std::vector<std::string>>(wide.fault);
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileExW(joinWide(wide.value, L"*").c_str(), FindExInfoBasic, &entry,
                                   FindExSearchNameMatch, nullptr, 0);
    std::vector<std::string> names;
    if (find == INVALID_HANDLE_VALUE) {
      // An empty drive has not even "." and "..".
      if (GetLastError() == ERROR_FILE_NOT_FOUND) return {names, Fault::None};
      return failed<std::vector<std::string>>();
    }
    do {
      std::wstring_view name = entry.cFileName;
      if (name != L"." && name != L"..") names.push_back(narrow(name));
    } while (FindNextFileW(find, &entry));
    DWORD error = GetLastError();
    FindClose(find);
    if (error != ERROR_NO_MORE_FILES) return failed<std::vector<std::string>>(faultOf(error));
    return {std::move(names), Fault::None};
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
    return SetCurrentDirectoryW(wide.value.c_str()) ? Fault::None : lastFault();
  }

  std::optional<std::string> environment(const std::string& name) override {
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

  // Every sharing is granted: a board node may go on writing, even shortening, the file.
  Result<Handle> openForReading(const std::string& path) override {
    auto wide = windowsPath(path);
    if (!wide.ok()) return failed<Handle>(wide.fault);
    HANDLE handle = openShared(wide.value, GENERIC_READ, FILE_ATTRIBUTE_NORMAL);
    if (handle == INVALID_HANDLE_VALUE) return failed<Handle>(openFault(wide.value));
    return {adopt(handle), Fault::None};
  }

  Result<Handle> openForWriting(const std::string& path) override {
    auto wide = windowsPath(path);
    if (!wide.ok()) return failed<Handle>(wide.fault);
    DWORD attributes = GetFileAttributesW(wide.value.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return failed<Handle>();
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return failed<Handle>(Fault::IsDirectory);
    // A move over the file would replace it all the same, so the attribute is Palvex's to honour.
    if (attributes & FILE_ATTRIBUTE_READONLY) return failed<Handle>(Fault::AccessDenied);
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD error = patiently([&]() -> DWORD {
      handle = openShared(wide.value, GENERIC_WRITE, FILE_ATTRIBUTE_NORMAL);
      return handle == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    });
    if (handle == INVALID_HANDLE_VALUE) return failed<Handle>(faultOf(error));
    return {adopt(handle), Fault::None};
  }

  // On Windows, with no directory-relative calls, the display directory is held open for the
  // run without delete sharing, so that nobody can rename or remove it, and everything in it is
  // named from its final name, learned from the handle: a link on the way there that is swapped
  // later leads nowhere new. A reparse point (a symbolic link or junction) among the display
  // name's own components is followed only when it belongs to the running user, or to the
  // Administrators group in an elevated run. This leaves open:
  // - a hard link, which is no reparse point and is never judged: the name is replaced and the
  //   file's other names keep the old data, but ReplaceFileW gives the new file that file's
  //   attributes and security;
  // - a link planted after the check and before the replace: judging a name and using it are
  //   separate calls, and the probe that opens the display file and ReplaceFileW both follow a
  //   link they find at its name then;
  // - a link or junction higher up than the name's own components: the drive roots, --drive
  //   directories and the working directory are the sysop's and are not judged;
  // - a parent of the held directory: sharing guards only the held directory's own name, so a
  //   parent renamed, and a directory or junction of its old name put in its place, would take
  //   the rest of the run there (Wine renames a parent of a held directory; Palvex relies on no
  //   file system refusing it);
  // - reparse points that are no links (cloud placeholders, deduplicated files) are judged as
  //   links are, so one that belongs to another account is refused.
  Result<bool> mayFollowLink(const std::string& path) override {
    auto wide = windowsPath(path);
    if (!wide.ok()) return failed<bool>(wide.fault);
    DWORD attributes = GetFileAttributesW(wide.value.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return failed<bool>();
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return {true, Fault::None};
    // The owner of the link itself, not of what it points to.
    HANDLE link = openShared(wide.value, READ_CONTROL,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    if (link == INVALID_HANDLE_VALUE) return failed<bool>();
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD error = GetSecurityInfo(link, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                  nullptr, nullptr, nullptr, &descriptor);
    CloseHandle(link);
    if (error != ERROR_SUCCESS) return failed<bool>(faultOf(error));
    auto trusted = isTrustedOwner(owner);
    LocalFree(descriptor);
    return trusted;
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

  // A named file in the directory: Windows has no unnamed ones. Its name is known to the console
  // handler before the file exists, so no interruption can leave it behind. `like` is not used:
  // ReplaceFileW gives the new file the old one's attributes and security.
  Result<Handle> createTemporary(Handle directory, const std::optional<EntryInfo>&) override {
    auto it = open_.find(directory);
    if (it == open_.end() || it->second.directory.empty()) return failed<Handle>(Fault::Other);
    std::wstring folder = it->second.directory;
    std::lock_guard guard(cleanup.lock);
    installHandler();
    for (;;) {
      std::wstring name = freshName(folder, L"");
      cleanup.temporaries.push_back(name);
      // Delete sharing, so that the console handler can remove it while it is open.
      HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle != INVALID_HANDLE_VALUE) {
        Handle number = adopt(handle);
        open_[number].temporary = name;
        return {number, Fault::None};
      }
      DWORD error = GetLastError();
      forget(name);
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
        return failed<Handle>(faultOf(error));
      }
    }
  }

  Fault commitTemporary(Handle temporary, Handle directory, const std::string& name) override {
    auto it = open_.find(temporary);
    auto folder = open_.find(directory);
    if (it == open_.end() || it->second.temporary.empty() || folder == open_.end() ||
        folder->second.directory.empty()) {
      return Fault::Other;
    }
    auto wide = windowsPath(name);
    if (!wide.ok()) return wide.fault;
    std::wstring replaced = joinWide(folder->second.directory, wide.value);
    const std::wstring& replacement = it->second.temporary;
    std::lock_guard guard(cleanup.lock);
    // Its data went to the disk in sync(); a handle still open would only stand in the move's way.
    if (it->second.handle != INVALID_HANDLE_VALUE) {
      CloseHandle(it->second.handle);
      it->second.handle = INVALID_HANDLE_VALUE;
    }
    DWORD error = patiently([&]() -> DWORD {
      DWORD attributes = GetFileAttributesW(replaced.c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD missing = GetLastError();
        if (missing != ERROR_FILE_NOT_FOUND) return missing;
        if (MoveFileExW(replacement.c_str(), replaced.c_str(), MOVEFILE_WRITE_THROUGH)) {
          return ERROR_SUCCESS;
        }
        DWORD moved = GetLastError();
        // A file of the name came meanwhile: it is replaced as any other.
        if (moved != ERROR_ALREADY_EXISTS && moved != ERROR_FILE_EXISTS) return moved;
        attributes = GetFileAttributesW(replaced.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError();
      }
      // Refused for good, not for a moment.
      if (attributes & FILE_ATTRIBUTE_READONLY) return ERROR_FILE_READ_ONLY;
      if (attributes & FILE_ATTRIBUTE_DIRECTORY) return ERROR_DIRECTORY;
      return replace(replaced, replacement, attributes);
    });
    if (error != ERROR_SUCCESS) return faultOf(error);
    forget(replacement);
    it->second.temporary.clear();
    return Fault::None;
  }

  void discardTemporary(Handle temporary) override {
    auto it = open_.find(temporary);
    if (it == open_.end()) return;
    std::lock_guard guard(cleanup.lock);
    if (it->second.handle != INVALID_HANDLE_VALUE) CloseHandle(it->second.handle);
    if (!it->second.temporary.empty()) {
      removeFile(it->second.temporary);
      forget(it->second.temporary);
    }
    open_.erase(it);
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
    // A committed temporary file was closed before its move.
    bool closed = it->second.handle == INVALID_HANDLE_VALUE || CloseHandle(it->second.handle);
    Fault fault = closed ? Fault::None : lastFault();
    open_.erase(it);
    return fault;
  }

  // Windows cannot flush a directory's entries on its own: the move of a new display file is
  // written through, and ReplaceFileW's rename is as durable as the file system makes it.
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

  bool isTerminal(Stream stream) override {
    return isConsole(GetStdHandle(stream == Stream::Input ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE));
  }

  void writeOutput(std::string_view bytes) override { writeTo(STD_OUTPUT_HANDLE, bytes); }

  void writeError(std::string_view bytes) override { writeTo(STD_ERROR_HANDLE, bytes); }

  void useEscapes(bool on) override { escapes_ = on; }

  void clearScreen() override {
    if (!escapesOn()) return;
    setColours(7, 0);
    writeOutput(kClearAndHome);
  }

  // The same sequences as on a POSIX terminal; a console carries them out (see writeTo).
  void setColours(int foreground, int background) override {
    if (!escapesOn()) return;
    coloured_ = true;
    writeOutput(colourSequence(foreground, background));
  }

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
    info.kind = directory                                ? EntryKind::Directory
                : GetFileType(handle) == FILE_TYPE_DISK ? EntryKind::File
                                                         : EntryKind::Other;
    info.permissions = data.dwFileAttributes & FILE_ATTRIBUTE_READONLY ? 0444 : 0666;
    info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return {info, Fault::None};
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

  // One try at replacing an existing file. ReplaceFileW keeps the old file's attributes and
  // security; it moves the old file to a backup name of ours first, so that whatever step fails,
  // the old file can be given its name back and nothing of the run is left.
  static DWORD replace(const std::wstring& replaced, const std::wstring& replacement,
                       DWORD attributes) {
    // Set here as well, for the implementations of ReplaceFileW (Wine's) that do not carry them.
    constexpr DWORD kKept =
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    SetFileAttributesW(replacement.c_str(), (attributes & kKept) | FILE_ATTRIBUTE_ARCHIVE);
    std::wstring folder = replaced.substr(0, replaced.find_last_of(L'\\'));
    std::wstring backup;
    do {
      backup = freshName(folder, L"-old");
    } while (exists(backup));
    if (ReplaceFileW(replaced.c_str(), replacement.c_str(), backup.c_str(),
                     REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
      removeFile(backup);
      return ERROR_SUCCESS;
    }
    DWORD error = GetLastError();
    if (exists(backup)) {
      if (exists(replaced)) {
        removeFile(backup);
      } else {
        MoveFileExW(backup.c_str(), replaced.c_str(), MOVEFILE_WRITE_THROUGH);
      }
    }
    return error;
  }

  Handle adopt(HANDLE handle) {
    Handle number = next_++;
    open_[number].handle = handle;
    return number;
  }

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

  bool escapesOn() {
    if (!escapes_) escapes_ = isTerminal(Stream::Output);
    return *escapes_;
  }

  std::map<Handle, Open> open_;
  Handle next_ = 3;
  std::optional<bool> escapes_;
  bool coloured_ = false;
};

}  // namespace

Host& systemHost() {
  static WindowsHost host;
  return host;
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
