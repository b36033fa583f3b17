// What every POSIX call of the host shares: errno as a fault, and a call made again when a
// signal interrupted it.
#pragma once

#include <cerrno>
#include <type_traits>

#include "host/files.h"

namespace palvex::host::posix {

inline Fault faultOf(int error) {
  switch (error) {
    case 0: return Fault::None;
    case ENOENT: return Fault::NotFound;
    case ENOTDIR: return Fault::NotDirectory;
    case EISDIR: return Fault::IsDirectory;
    case EACCES:
    case EPERM: return Fault::AccessDenied;
    case EAGAIN:
    case ETXTBSY:
    case EBUSY: return Fault::Locked;
    case EROFS: return Fault::ReadOnly;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return Fault::NoSpace;
    case EMFILE:
    case ENFILE: return Fault::TooManyOpen;
    case EIO: return Fault::Io;
    case ENXIO:
    case ENODEV: return Fault::NoDevice;
    case ENOMEDIUM: return Fault::NoMedium;
    case EMEDIUMTYPE: return Fault::WrongMedium;
    case ENAMETOOLONG: return Fault::NameTooLong;
    default: return Fault::Other;
  }
}

inline Fault lastFault() { return faultOf(errno); }

template <typename T>
Result<T> failed() {
  return Result<T>{T{}, lastFault()};
}

// A call that a signal interrupted (EINTR) has done nothing, so it is made again; every call on
// a file goes through here but close, which has released the descriptor all the same, and mmap
// and munmap, which never say EINTR.
template <typename Call>
auto again(Call call) {
  for (;;) {
    auto result = call();
    bool failed;
    if constexpr (std::is_pointer_v<decltype(result)>) {
      failed = result == nullptr;
    } else {
      failed = result < 0;
    }
    if (!failed || errno != EINTR) return result;
  }
}

}  // namespace palvex::host::posix
