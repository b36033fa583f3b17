#include "host/utf8.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace palvex::host {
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
      {"\x80", false},      // a continuation byte alone
      {"\xC1\xBF", false},  // overlong
      {"\xC2\x80", true},
      {"\xDF\xBF", true},
      {"\xC2", false},  // unfinished
      {"\xC2\x7F", false},
      {"\xC2\xC0", false},
      {"\xE0\x9F\xBF", false},  // overlong
      {"\xE0\xA0\x80", true},
      {"\xED\x9F\xBF", true},
      {"\xED\xA0\x80", false},  // a surrogate
      {"\xEF\xBF\xBF", true},
      {"\xF0\x8F\xBF\xBF", false},  // overlong
      {"\xF0\x90\x80\x80", true},
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xF4\x90\x80\x80", false},  // past it
      {"\xF5\x80\x80\x80", false},
      {"\xEF\xBB\277Caf\xC3\xA9", true},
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

// Every length at its ends, a pair, and the unpaired surrogates that only WTF-8 carries: each
// goes to bytes and comes back to the same units.
TEST(Wtf8, UnitsComeBackExactly) {
  struct Case {
    std::u16string units;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {u"", ""},
      {u"BBS", "BBS"},
      {u"\u007F", "\x7F"},
      {u"\u0080", "\xC2\x80"},
      {u"\u07FF", "\xDF\xBF"},
      {u"\u0800", "\xE0\xA0\x80"},
      {u"\uFFFF", "\xEF\xBF\xBF"},
      {u"\U00010000", "\xF0\x90\x80\x80"},
      {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
      {u"\u00C9T\u00C9", "\xC3\x89T\xC3\x89"},
      {std::u16string(1, char16_t(0xD800)), "\xED\xA0\x80"},  // a high surrogate alone
      {std::u16string(1, char16_t(0xDFFF)), "\xED\xBF\xBF"},  // a low one alone
      {std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xED\xB0\x80\xED\xA0\x80"},  // reversed
      {std::u16string{char16_t(0xD83D), u'A'}, "\xED\xA0\275A"},  // a high one before no low
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(wtf8FromUtf16(c.units), c.bytes);
    auto back = utf16FromWtf8(c.bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.units);
  }
}

// What no WTF-8 encoder makes is refused, so that a name never reaches Windows as other units.
TEST(Wtf8, BytesThatAreNotWtf8AreRefused) {
  for (std::string_view bytes :
       {"\x80", "A\xBF", "\xC3", "\xE0\xA0", "\xF0\x90\x80", "\xC3(", "\xE0\xA0(", "\xC0\x80",
        "\xC1\xBF", "\xE0\x9F\xBF", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80",
        "\xFF"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(bytes)));
    EXPECT_FALSE(utf16FromWtf8(bytes).has_value());
  }
}

}  // namespace
}  // namespace palvex::host
