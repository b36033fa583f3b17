#include "host/posix/bus_guard.h"

#include <setjmp.h>
#include <signal.h>

#include <cstdint>

namespace palvex::host::posix {
namespace {

// The view a gather is reading, for the SIGBUS handler: a page past the end of a file that shrank
// after it was mapped ends the gather, not the process.
struct BusGuard {
  sigjmp_buf jump;
  volatile std::uintptr_t begin = 0;
  volatile std::uintptr_t end = 0;
  struct sigaction previous {};
};

BusGuard busGuard;
constexpr std::size_t kGatherAhead = 16;

void onBusError(int, siginfo_t* info, void*) {
  auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (address >= busGuard.begin && address < busGuard.end) siglongjmp(busGuard.jump, 1);
  // Not the view: once the previous handling is back, the instruction faults again and the fault
  // takes its ordinary course.
  sigaction(SIGBUS, &busGuard.previous, nullptr);
}

}  // namespace

// Not instrumented by a sanitizer: the probe for large pages counts the page faults of two reads,
// and a sanitizer's shadow memory would take faults of its own between them.
__attribute__((no_sanitize("address"))) std::size_t gatherGuarded(
    const unsigned char* data, std::size_t size, std::size_t count, std::size_t stride,
    std::size_t offset, std::size_t width, unsigned char* out) {
  // In memory, never only in a register: after the jump out of the loop it still says how far
  // the loop got.
  volatile std::size_t done = 0;
  struct sigaction action {};
  action.sa_sigaction = onBusError;
  // The handler runs with the mask the gather had, so the jump out of it needs not restore one:
  // a window costs no call to save the mask.
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  busGuard.begin = reinterpret_cast<std::uintptr_t>(data);
  busGuard.end = busGuard.begin + size;
  // Unguarded, a shrunk file would end the process: then the view is not read at all.
  if (sigaction(SIGBUS, &action, &busGuard.previous) != 0) return 0;
  if (sigsetjmp(busGuard.jump, 0) == 0) {
    const unsigned char* const first = data + offset;
    for (std::size_t r = done; r < count; r = done) {
      const unsigned char* from = first + r * stride;
      // A few records to a page leave the hardware prefetcher idle; asking for a record well
      // ahead keeps enough of the misses in flight (bench/README.md).
      if (r + kGatherAhead < count) __builtin_prefetch(from + kGatherAhead * stride);
      for (std::size_t b = 0; b < width; ++b) out[r * width + b] = from[b];
      done = r + 1;
    }
  }
  sigaction(SIGBUS, &busGuard.previous, nullptr);
  busGuard.begin = 0;
  busGuard.end = 0;
  return done;
}

}  // namespace palvex::host::posix
