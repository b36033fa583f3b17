// The system clock, for what a report says of its own time.
#pragma once

#include <cstdint>

namespace palvex::host {

/// Now, in whole seconds since 1970-01-01 00:00 UTC.
std::int64_t secondsSinceEpoch();

}  // namespace palvex::host
