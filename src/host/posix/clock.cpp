#include <time.h>

#include "host/clock.h"

namespace palvex::host {

Now now() {
  time_t seconds = time(nullptr);
  struct tm utc {};
  struct tm local {};
  gmtime_r(&seconds, &utc);
  localtime_r(&seconds, &local);
  return nowOf(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
               local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

}  // namespace palvex::host
