#include <time.h>

#include <cstdio>

#include "host/clock.h"

namespace palvex::host {

Now now() {
  time_t seconds = time(nullptr);
  struct tm local {};
  localtime_r(&seconds, &local);
  char date[48];
  std::snprintf(date, sizeof date, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  return {static_cast<std::int64_t>(seconds), date};
}

}  // namespace palvex::host
