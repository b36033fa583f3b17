#include "host/windows/replace.h"

#include <aclapi.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "host/windows/errors.h"
#include "host/windows/links.h"
#include "host/windows/paths.h"

namespace palvex::host::windows {

std::wstring freshName(const std::wstring& directory) {
  static unsigned counter = 0;
  LARGE_INTEGER clock;
  QueryPerformanceCounter(&clock);
  std::wstring name = L".palvex-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                      std::to_wstring(counter++) + L"-" +
                      std::to_wstring(clock.QuadPart & 0xFFFFFFFF) + L".tmp";
  return joinWide(directory, name);
}

namespace {

// Three numbers between ".palvex-" and ".tmp", as freshName gives them.
bool isTemporaryName(std::wstring_view name) {
  constexpr std::wstring_view kStart = L".palvex-", kEnd = L".tmp";
  if (!name.starts_with(kStart) || !name.ends_with(kEnd)) return false;
  name = name.substr(kStart.size());
  name.remove_suffix(std::min(kEnd.size(), name.size()));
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

// Whether the open `file`, named `path`, is a stale temporary: a disk file, no directory or
// reparse point, with one link, whose owner the run may remove, and whose final name is `path`.
// Under Wine a Linux symbolic link shows as the file it leads to, with no reparse point, and a
// removal through it would take that file: its final name is that file's.
bool isStale(HANDLE file, const std::wstring& path) {
  constexpr DWORD kNotAFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  BY_HANDLE_FILE_INFORMATION data;
  if (!GetFileInformationByHandle(file, &data) || (data.dwFileAttributes & kNotAFile) ||
      data.nNumberOfLinks != 1 || GetFileType(file) != FILE_TYPE_DISK ||
      finalNameOf(file) != path) {
    return false;
  }
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  auto mayRemove = mayRemoveFilesOf(owner);
  LocalFree(descriptor);
  return mayRemove.ok() && mayRemove.value;
}

}  // namespace

// Opened once, as itself, and judged and removed through that one handle. It shares neither
// writing nor deleting: a live run holds its temporary without delete sharing, and an earlier
// release's held its own for writing, so either refuses the open; and while it is judged, no
// other program can rename the file or put another in its place.
void removeIfStale(const std::wstring& folder, std::wstring_view name) {
  if (!isTemporaryName(name)) return;
  const std::wstring path = joinWide(folder, name);
  HANDLE file =
      CreateFileW(path.c_str(), DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES, FILE_SHARE_READ,
                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  if (isStale(file, path)) markForDeletion(file);
  CloseHandle(file);
}

void removeFile(const std::wstring& path) {
  patiently([&]() -> DWORD {
    if (DeleteFileW(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    return GetLastError();
  });
}

bool markForDeletion(HANDLE file) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

namespace {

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
  HANDLE probe =
      openShared(target, DELETE, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    return true;
  }
  DWORD error = GetLastError();
  return held(error) || error == ERROR_FILE_NOT_FOUND;
}

}  // namespace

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

}  // namespace palvex::host::windows
