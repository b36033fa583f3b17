#include "host/wtf8.h"

#include <gtest/gtest.h>

#include <vector>

namespace palvex::host {
namespace {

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
      {std::u16string(1, char16_t(0xD800)), "\xED\xA0\x80"},         // a high surrogate alone
      {std::u16string(1, char16_t(0xDFFF)), "\xED\xBF\xBF"},         // a low one alone
      {std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xED\xB0\x80\xED\xA0\x80"},  // reversed
      {std::u16string{char16_t(0xD83D), u'A'}, "\xED\xA0\xBD" "A"},  // a high one before no low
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
    SCOPED_TRACE(::testing::PrintToString(std::string(bytes)));
    EXPECT_FALSE(utf16FromWtf8(bytes).has_value());
  }
}

}  // namespace
}  // namespace palvex::host
