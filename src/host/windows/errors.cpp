#include "host/windows/errors.h"

namespace palvex::host::windows {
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

}  // namespace

Fault faultOf(DWORD error) {
  if (error == ERROR_SUCCESS) return Fault::None;
  for (const auto& entry : kErrorFaults) {
    if (entry.error == error) return entry.fault;
  }
  return Fault::Other;
}

bool heldOrDenied(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
         error == ERROR_ACCESS_DENIED;
}

bool held(DWORD error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION; }

}  // namespace palvex::host::windows
