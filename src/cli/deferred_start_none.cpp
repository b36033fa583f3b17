// Builds that put nothing off: the sanitizers and the fuzzer add initialisers of their own to
// every object, which must run at start, and Windows' start-up is not measured.
#include "cli/deferred_start.h"

namespace palvex::cli {
namespace {

bool started = false;

}  // namespace

void runDeferredInitialisers() { started = true; }

std::size_t deferredInitialisers() { return 0; }

bool deferredInitialisersRun() { return started; }

}  // namespace palvex::cli
