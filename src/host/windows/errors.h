// Win32 errors as the faults the file layer knows, and the retries of a call that another
// program's hold refuses for a moment.
#pragma once

#include <windows.h>

#include <chrono>
#include <thread>

#include "host/files.h"

namespace palvex::host::windows {

/// The fault of a Win32 error; Fault::Other for one the table does not name.
Fault faultOf(DWORD error);

/// The fault of GetLastError().
inline Fault lastFault() { return faultOf(GetLastError()); }

template <typename T>
Result<T> failed(Fault fault) {
  return Result<T>{T{}, fault};
}

template <typename T>
Result<T> failed() {
  return failed<T>(lastFault());
}

/// Whether `error` is another program's hold, or a refusal of access that may be one.
bool heldOrDenied(DWORD error);
/// Whether `error` is another program's hold: a sharing or lock violation.
bool held(DWORD error);

// A board node that has a file open holds it only for a moment: a replace or a write open that
// meets it is tried again for this long.
constexpr auto kHoldPatience = std::chrono::seconds(2);
constexpr auto kRetryPause = std::chrono::milliseconds(50);

// Calls `attempt` (which returns a Win32 error) until it succeeds, fails for a reason other than
// another program's hold (as `isHold` tells), or the patience runs out.
template <typename Attempt>
DWORD patiently(Attempt attempt, bool (*isHold)(DWORD) = heldOrDenied) {
  auto deadline = std::chrono::steady_clock::now() + kHoldPatience;
  for (;;) {
    DWORD error = attempt();
    if (!isHold(error) || std::chrono::steady_clock::now() >= deadline) return error;
    std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace palvex::host::windows
