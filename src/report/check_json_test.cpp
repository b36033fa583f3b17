#include "report/check_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace palvex {
namespace {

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
