// Loaded into palvex with LD_PRELOAD by the signal tests, to hold a run at a known point: the
// first fsync (that of the new display file, while it is still a temporary file) creates the file
// named by PALVEX_SYNC_MARKER and then sleeps, so the test can interrupt the run right there. With
// PALVEX_NO_TMPFILE set, opens with O_TMPFILE fail as on a file system without unnamed files.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "support/preload.h"

static int interposedOpen(const char* symbol, int directory, const char* path, int flags,
                          mode_t mode) {
  if (preload::isTmpfile(flags) && std::getenv("PALVEX_NO_TMPFILE") != nullptr) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return preload::openThrough(symbol, directory, path, flags, mode);
}

extern "C" int fsync(int fd) {
  static bool held = false;
  if (const char* marker = std::getenv("PALVEX_SYNC_MARKER"); marker != nullptr && !held) {
    held = true;
    int made =
        preload::real<int (*)(const char*, int, ...)>("open")(marker, O_WRONLY | O_CREAT, 0644);
    if (made >= 0) close(made);
    sleep(30);  // the test interrupts the run long before this ends
  }
  return preload::real<int (*)(int)>("fsync")(fd);
}
