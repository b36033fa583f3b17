#include "host/windows/links.h"

#include <aclapi.h>
#include <winioctl.h>

#include <cstring>

#include "host/windows/errors.h"

namespace palvex::host::windows {

namespace {

struct Standing {
  bool runningUser = false;  // whether the owner is the running user
  bool elevated = false;     // whether the run is elevated
};

// Where `owner` stands to the running process's token.
Result<Standing> standingOf(PSID owner) {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return failed<Standing>();
  alignas(TOKEN_USER) BYTE user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  bool known = GetTokenInformation(token, TokenUser, user, sizeof user, &size) &&
               GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
  DWORD error = GetLastError();
  CloseHandle(token);
  if (!known) return failed<Standing>(faultOf(error));
  Standing standing;
  standing.runningUser = EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user)->User.Sid) != FALSE;
  standing.elevated = elevation.TokenIsElevated != 0;
  return {standing, Fault::None};
}

}  // namespace

Result<bool> isTrustedOwner(PSID owner) {
  if (owner == nullptr) return {false, Fault::None};
  auto standing = standingOf(owner);
  if (!standing.ok()) return failed<bool>(standing.fault);
  if (standing.value.runningUser) return {true, Fault::None};
  if (!standing.value.elevated) return {false, Fault::None};
  BYTE administrators[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof administrators;
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size)) {
    return failed<bool>();
  }
  return {EqualSid(owner, administrators) != FALSE, Fault::None};
}

Result<bool> mayRemoveFilesOf(PSID owner) {
  if (owner == nullptr) return {false, Fault::None};
  auto standing = standingOf(owner);
  if (!standing.ok()) return failed<bool>(standing.fault);
  return {standing.value.runningUser || standing.value.elevated, Fault::None};
}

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

}  // namespace palvex::host::windows
