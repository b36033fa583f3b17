// The calendar: what a report says of its own time and of a file's. Asked only by a run that
// writes siblings and by --check, so that the board's own run makes the system calls it always
// made.
#pragma once

#include <cstdint>
#include <string>

namespace palvex::host {

struct Now {
  std::int64_t seconds = 0;  // since 1970-01-01 00:00 UTC
  std::string localDate;     // the local day, CCYYMMDD
};

/// The time now.
Now now();

/// Now, in whole seconds since 1970-01-01 00:00 UTC.
std::int64_t secondsSinceEpoch();

/// `seconds` since 1970-01-01 00:00 UTC in RFC 3339, in UTC to the second: 2026-12-22T03:30:00Z.
std::string rfc3339(std::int64_t seconds);

}  // namespace palvex::host
