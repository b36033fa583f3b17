// What the libraries the tests preload into palvex share: the C library's own function of a name,
// and the open family, whose mode comes variadic. Included by one file of each library, which
// defines interposedOpen; only C library functions are used, since palvex carries its own C++
// runtime.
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

}  // namespace preload

// Each of the open family comes here, with its own name and AT_FDCWD for open and open64.
static int interposedOpen(const char* symbol, int directory, const char* path, int flags,
                          mode_t mode);

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = preload::modeOf(flags, args);
  va_end(args);
  return interposedOpen("open", AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = preload::modeOf(flags, args);
  va_end(args);
  return interposedOpen("open64", AT_FDCWD, path, flags, mode);
}

int openat(int directory, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = preload::modeOf(flags, args);
  va_end(args);
  return interposedOpen("openat", directory, path, flags, mode);
}

// What a fortified caller calls when its flags are not known at compile time.
int __open_2(const char* path, int flags) { return interposedOpen("open", AT_FDCWD, path, flags, 0); }
int __open64_2(const char* path, int flags) {
  return interposedOpen("open64", AT_FDCWD, path, flags, 0);
}
int __openat_2(int directory, const char* path, int flags) {
  return interposedOpen("openat", directory, path, flags, 0);
}
int __openat64_2(int directory, const char* path, int flags) {
  return interposedOpen("openat64", directory, path, flags, 0);
}

int openat64(int directory, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = preload::modeOf(flags, args);
  va_end(args);
  return interposedOpen("openat64", directory, path, flags, mode);
}

}  // extern "C"
