// The calendar: what a run's siblings say of when they were made. Asked only by a run that
// writes them, so that a run without them makes the system calls it always made.
#pragma once

#include <string>

namespace palvex::host {

struct Now {
  std::string utc;        // RFC 3339 in UTC, to the second: 2026-12-22T03:30:00Z
  std::string localDate;  // the local day, CCYYMMDD
};

/// The time now.
Now now();

/// `Now` of the broken-down times `utc` and `local` (years from 0, months and days from 1).
Now nowOf(int utcYear, int utcMonth, int utcDay, int hour, int minute, int second, int localYear,
          int localMonth, int localDay);

}  // namespace palvex::host
