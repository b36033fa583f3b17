#include <windows.h>

#include <cstdio>

#include "host/clock.h"

namespace palvex::host {

Now now() {
  // One reading of the clock for both: the local day is that of the same instant.
  FILETIME utc;
  GetSystemTimeAsFileTime(&utc);
  FILETIME local;
  SYSTEMTIME day{};
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &day)) {
    GetLocalTime(&day);
  }
  ULARGE_INTEGER ticks;
  ticks.LowPart = utc.dwLowDateTime;
  ticks.HighPart = utc.dwHighDateTime;
  // A FILETIME counts tenths of a microsecond from 1601-01-01 00:00 UTC.
  constexpr std::int64_t kTicksPerSecond = 10000000;
  constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
  const auto seconds =
      static_cast<std::int64_t>(ticks.QuadPart / kTicksPerSecond) - kSecondsFrom1601To1970;
  char date[48];
  std::snprintf(date, sizeof date, "%04u%02u%02u", day.wYear, day.wMonth, day.wDay);
  return {seconds, date};
}

}  // namespace palvex::host
