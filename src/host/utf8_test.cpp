#include "host/utf8.h"

#include <gtest/gtest.h>

#include <string_view>

namespace palvex {
namespace {

// Each rule at its ends: the first and last valid second bytes, and one step past each.
TEST(Utf8, ValidExactlyAsTheStandardSays) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"plain", true},
      {"\x7F", true},
      {"\x80", false},                // a continuation byte alone
      {"\xC1\xBF", false},            // overlong
      {"\xC2\x80", true},
      {"\xDF\xBF", true},
      {"\xC2", false},                // unfinished
      {"\xC2\x7F", false},
      {"\xC2\xC0", false},
      {"\xE0\x9F\xBF", false},        // overlong
      {"\xE0\xA0\x80", true},
      {"\xED\x9F\xBF", true},
      {"\xED\xA0\x80", false},        // a surrogate
      {"\xEF\xBF\xBF", true},
      {"\xF0\x8F\xBF\xBF", false},    // overlong
      {"\xF0\x90\x80\x80", true},
      {"\xF4\x8F\xBF\xBF", true},     // U+10FFFF
      {"\xF4\x90\x80\x80", false},    // past it
      {"\xF5\x80\x80\x80", false},
      {"\xEF\xBB\xBF" "Caf\xC3\xA9", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(isValidUtf8(c.bytes), c.valid);
  }
  EXPECT_FALSE(looksLikeUtf8("plain ASCII"));
  EXPECT_TRUE(looksLikeUtf8("Caf\xC3\xA9"));
  EXPECT_FALSE(looksLikeUtf8("Caf\x82"));
}

TEST(Utf8, DecodesWithOneReplacementForEachStrayByte) {
  EXPECT_EQ(decodeUtf8("a\xC3\xA9\xE2\x99\xAA\xF0\x9F\x98\x80"), U"a\u00E9\u266A\U0001F600");
  EXPECT_EQ(decodeUtf8("\xC3"), U"\uFFFD");
  EXPECT_EQ(decodeUtf8("\xE2\x99x"), U"\uFFFD\uFFFDx");
  EXPECT_EQ(decodeUtf8("\xED\xA0\x80"), U"\uFFFD\uFFFD\uFFFD");
  std::string encoded;
  for (char32_t point : std::u32string_view(U"a\u00E9\u266A\U0001F600")) {
    appendUtf8(encoded, point);
  }
  EXPECT_EQ(encoded, "a\xC3\xA9\xE2\x99\xAA\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace palvex
