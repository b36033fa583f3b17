// The build renames the option parser's .init_array to palvex_deferred_init (CMakeLists.txt), so
// the C library does not run it at start, and the linker marks the section's ends.
#include "cli/deferred_start.h"

extern "C" {
__attribute__((visibility("hidden"))) extern void (*const __start_palvex_deferred_init[])();
__attribute__((visibility("hidden"))) extern void (*const __stop_palvex_deferred_init[])();
}

namespace palvex::cli {
namespace {

bool started = false;

}  // namespace

void runDeferredInitialisers() {
  if (started) return;
  // Set first: an initialiser that throws is not run a second time half done.
  started = true;
  for (auto* initialiser = __start_palvex_deferred_init;
       initialiser != __stop_palvex_deferred_init; ++initialiser) {
    (*initialiser)();
  }
}

std::size_t deferredInitialisers() {
  return static_cast<std::size_t>(__stop_palvex_deferred_init - __start_palvex_deferred_init);
}

bool deferredInitialisersRun() { return started; }

}  // namespace palvex::cli
