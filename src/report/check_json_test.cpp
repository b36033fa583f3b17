#include "report/check_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace palvex {
namespace {

TEST(CheckJson, TimesInRfc3339) {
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

// The time and version are the caller's, so that a check can be given any.
TEST(CheckJson, StampedWithWhatTheCallerGives) {
  BoardCheck check;
  check.configuration.name = "PALVEX.CFG";
  auto parsed = nlohmann::json::parse(checkJson(check, "9.8.7", 1797910200));
  EXPECT_EQ(parsed["schema"], 1);
  EXPECT_EQ(parsed["version"], "9.8.7");
  EXPECT_EQ(parsed["checked_at"], "2026-12-22T03:30:00Z");
  EXPECT_EQ(parsed["status"], 0);
  EXPECT_EQ(parsed["files"]["configuration"]["host_path"], nullptr);
  EXPECT_EQ(parsed["files"]["users"]["name"], nullptr);
  EXPECT_EQ(parsed["files"]["display"]["would_write"], true);
}

}  // namespace
}  // namespace palvex
