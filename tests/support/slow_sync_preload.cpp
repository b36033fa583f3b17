// Loaded into palvex with LD_PRELOAD by the signal tests, to hold a run at a known point: the
// first fsync (that of the new display file, while it is still a temporary file) creates the file
// named by PALVEX_SYNC_MARKER and then sleeps, so the test can interrupt the run right there. With
// PALVEX_NO_TMPFILE set, opens with O_TMPFILE fail as on a file system without unnamed files.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>

namespace {

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool refused(int flags) {
  if ((flags & O_TMPFILE) == O_TMPFILE && std::getenv("PALVEX_NO_TMPFILE") != nullptr) {
    errno = EOPNOTSUPP;
    return true;
  }
  return false;
}

int openWith(const char* name, const char* path, int flags, mode_t mode) {
  if (refused(flags)) return -1;
  return next<int (*)(const char*, int, ...)>(name)(path, flags, mode);
}

int openAtWith(const char* name, int directory, const char* path, int flags, mode_t mode) {
  if (refused(flags)) return -1;
  return next<int (*)(int, const char*, int, ...)>(name)(directory, path, flags, mode);
}

mode_t modeOf(int flags, va_list args) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = modeOf(flags, args);
  va_end(args);
  return openWith("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = modeOf(flags, args);
  va_end(args);
  return openWith("open64", path, flags, mode);
}

int openat(int directory, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = modeOf(flags, args);
  va_end(args);
  return openAtWith("openat", directory, path, flags, mode);
}

int openat64(int directory, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = modeOf(flags, args);
  va_end(args);
  return openAtWith("openat64", directory, path, flags, mode);
}

int fsync(int fd) {
  static bool held = false;
  if (const char* marker = std::getenv("PALVEX_SYNC_MARKER"); marker != nullptr && !held) {
    held = true;
    int made = next<int (*)(const char*, int, ...)>("open")(marker, O_WRONLY | O_CREAT, 0644);
    if (made >= 0) close(made);
    sleep(30);  // the test interrupts the run long before this ends
  }
  return next<int (*)(int)>("fsync")(fd);
}

}  // extern "C"
