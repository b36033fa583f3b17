// What the sources of the library the tests preload into palvex share: the C library's own
// function of a name, the open family's arguments, and the holds (hold_call_preload.cpp)
// that preload.cpp's calls consult. Only C library functions are used, since palvex carries its
// own C++ runtime.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>

#include <cstring>

namespace preload {

/// The next definition of `name` after the preloaded library's own: the C library's.
template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

inline bool isTmpfile(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }

inline mode_t modeOf(int flags, va_list args) {
  return (flags & O_CREAT) || isTmpfile(flags) ? va_arg(args, mode_t) : 0;
}

/// Makes an open through the C library's `symbol` (open, open64, openat or openat64).
inline int openThrough(const char* symbol, int directory, const char* path, int flags,
                       mode_t mode) {
  if (std::strncmp(symbol, "openat", 6) == 0) {
    return real<int (*)(int, const char*, int, ...)>(symbol)(directory, path, flags, mode);
  }
  return real<int (*)(const char*, int, ...)>(symbol)(path, flags, mode);
}

/// Holds the run in `call` (fsync, openat or renameat) when PALVEX_HOLD_IN names it.
void holdIn(const char* call);

/// Whether `name` is a temporary of palvex's, a call on which may be held.
bool isTemporary(const char* name);

}  // namespace preload
