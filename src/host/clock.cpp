#include "host/clock.h"

#include <cstdio>

namespace palvex::host {

Now nowOf(int utcYear, int utcMonth, int utcDay, int hour, int minute, int second, int localYear,
          int localMonth, int localDay) {
  char utc[32];
  std::snprintf(utc, sizeof utc, "%04d-%02d-%02dT%02d:%02d:%02dZ", utcYear, utcMonth, utcDay, hour,
                minute, second);
  char date[16];
  std::snprintf(date, sizeof date, "%04d%02d%02d", localYear, localMonth, localDay);
  return {utc, date};
}

}  // namespace palvex::host
