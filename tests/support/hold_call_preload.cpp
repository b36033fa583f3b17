// The preloaded library's switches for the signal tests, to hold a run at a known point. With
// PALVEX_HOLD_MARKER set, the first call named by PALVEX_HOLD_IN creates that file and then waits
// until the test removes it (30 seconds at most), so the test can signal the run right there:
//   fsync     the new display file's, while it is still a temporary file (the default)
//   openat    the creation of a named temporary, once the file exists
//   renameat  the replace, once the temporary has its name
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "support/preload.h"

namespace preload {

namespace {

bool holdingIn(const char* call) {
  const char* wanted = std::getenv("PALVEX_HOLD_IN");
  return std::strcmp(wanted != nullptr ? wanted : "fsync", call) == 0;
}

bool held = false;

}  // namespace

bool isTemporary(const char* name) { return std::strncmp(name, ".palvex-", 8) == 0; }

// Signals that are not blocked end the run here.
void holdIn(const char* call) {
  const char* marker = std::getenv("PALVEX_HOLD_MARKER");
  if (marker == nullptr || held || !holdingIn(call)) return;
  held = true;
  int made = real<int (*)(const char*, int, ...)>("open")(marker, O_WRONLY | O_CREAT, 0644);
  if (made >= 0) real<int (*)(int)>("close")(made);
  auto exists = real<int (*)(const char*, int)>("access");
  for (int waited = 0; waited < 6000 && exists(marker, F_OK) == 0; ++waited) {
    struct timespec pause {
      0, 5000000
    };
    nanosleep(&pause, nullptr);
  }
}

}  // namespace preload
