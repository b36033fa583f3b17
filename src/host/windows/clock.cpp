#include <windows.h>

#include "host/clock.h"

namespace palvex::host {

Now now() {
  SYSTEMTIME utc;
  GetSystemTime(&utc);
  SYSTEMTIME local;
  GetLocalTime(&local);
  return nowOf(utc.wYear, utc.wMonth, utc.wDay, utc.wHour, utc.wMinute, utc.wSecond, local.wYear,
               local.wMonth, local.wDay);
}

}  // namespace palvex::host
