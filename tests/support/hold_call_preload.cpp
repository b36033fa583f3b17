// Loaded into palvex with LD_PRELOAD by the signal tests, to hold a run at a known point. With
// PALVEX_HOLD_MARKER set, the first call named by PALVEX_HOLD_IN creates that file and then waits
// until the test removes it (30 seconds at most), so the test can signal the run right there:
//   fsync     the new display file's, while it is still a temporary file (the default)
//   openat    the creation of a named temporary, once the file exists
//   renameat  the replace, once the temporary has its name
// With PALVEX_NO_TMPFILE set, opens with O_TMPFILE fail as on a file system without unnamed files.
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/preload.h"

namespace {

bool holdingIn(const char* call) {
  const char* wanted = std::getenv("PALVEX_HOLD_IN");
  return std::strcmp(wanted != nullptr ? wanted : "fsync", call) == 0;
}

bool isTemporary(const char* name) { return std::strncmp(name, ".palvex-", 8) == 0; }

// Holds the run in the first call the test asked for; signals that are not blocked end it here.
void hold(const char* call) {
  static bool held = false;
  const char* marker = std::getenv("PALVEX_HOLD_MARKER");
  if (marker == nullptr || held || !holdingIn(call)) return;
  held = true;
  int made =
      preload::real<int (*)(const char*, int, ...)>("open")(marker, O_WRONLY | O_CREAT, 0644);
  if (made >= 0) close(made);
  for (int waited = 0; waited < 6000 && access(marker, F_OK) == 0; ++waited) {
    struct timespec pause {0, 5000000};
    nanosleep(&pause, nullptr);
  }
}

}  // namespace

static int interposedOpen(const char* symbol, int directory, const char* path, int flags,
                          mode_t mode) {
  if (preload::isTmpfile(flags) && std::getenv("PALVEX_NO_TMPFILE") != nullptr) {
    errno = EOPNOTSUPP;
    return -1;
  }
  int fd = preload::openThrough(symbol, directory, path, flags, mode);
  if (fd >= 0 && (flags & O_CREAT) && isTemporary(path)) {
    int error = errno;
    hold("openat");
    errno = error;
  }
  return fd;
}

extern "C" int fsync(int fd) {
  hold("fsync");
  return preload::real<int (*)(int)>("fsync")(fd);
}

extern "C" int renameat(int oldDirectory, const char* oldPath, int newDirectory,
                        const char* newPath) {
  if (isTemporary(oldPath)) hold("renameat");
  return preload::real<int (*)(int, const char*, int, const char*)>("renameat")(
      oldDirectory, oldPath, newDirectory, newPath);
}
