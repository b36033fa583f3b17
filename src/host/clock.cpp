#include "host/clock.h"

#include <chrono>

namespace palvex::host {

std::int64_t secondsSinceEpoch() {
  // The standard's system clock counts from the Unix epoch on every host since C++20.
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace palvex::host
