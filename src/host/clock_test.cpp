#include "host/clock.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace palvex::host {
namespace {

TEST(Clock, TimesInRfc3339) {
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {951782400, "2000-02-29T00:00:00Z"},  // a leap day of a century
      {951868799, "2000-02-29T23:59:59Z"},
      {4107542399, "2100-02-28T23:59:59Z"},  // and a century without one
      {4107542400, "2100-03-01T00:00:00Z"},
      {1797910200, "2026-12-22T03:30:00Z"},
      {2147483648, "2038-01-19T03:14:08Z"},  // past 32 bits
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(rfc3339(seconds), text) << seconds;
}

}  // namespace
}  // namespace palvex::host
