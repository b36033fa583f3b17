#include "host/host_text.h"

#include <gtest/gtest.h>

namespace palvex::host {
namespace {

TEST(HostText, ShowsUtf8AsItIsAndEscapesWhatCouldDriveATerminal) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"/srv/bbs/LEVELS.BBS", "/srv/bbs/LEVELS.BBS"},
      {"caf\xC3\xA9 \xE2\x99\xAA \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x99\xAA \xF0\x9F\x98\x80"},
      // C0 at both ends, the first printable byte, DEL and the last ASCII byte before it.
      {std::string("\x00\x1F", 2) + " ~\x7F", "\\x00\\x1F ~\\x7F"},
      {"\x1B]0;title\x07", "\\x1B]0;title\\x07"},
      // U+0080 and U+009F are C1 controls, a terminal's CSI among them; U+00A0 is not.
      {"\xC2\x80\xC2\x9B\xC2\x9F\xC2\xA0", "\\xC2\\x80\\xC2\\x9B\\xC2\\x9F\xC2\xA0"},
      // Invalid: a stray continuation, a lead without its follower, overlong forms, past U+10FFFF.
      {"\x80", "\\x80"},
      {"\xE2\x82", "\\xE2\\x82"},
      {"\xC0\xAF\xE0\x80\xAF", "\\xC0\\xAF\\xE0\\x80\\xAF"},
      {"\xF4\x8F\xBF\xBF\xF4\x90\x80\x80", "\xF4\x8F\xBF\xBF\\xF4\\x90\\x80\\x80"},
      {"\377a", "\\xFFa"},
      // A lead byte whose follower is ASCII: the ASCII byte stands on its own.
      {"\303A", "\\xC3A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(escapedHostText(c.text, false), c.shown);
    EXPECT_EQ(escapedHostText(c.text, true), c.shown);
  }
}

TEST(HostText, AnUnpairedSurrogateIsTextOnlyWhereNamesAreWtf8) {
  const std::string low = "\xED\x9F\xBF";   // U+D7FF, the last point before the surrogates
  const std::string high = "\xED\xA0\x80";  // U+D800
  const std::string last = "\xED\xBF\xBF";  // U+DFFF
  EXPECT_EQ(escapedHostText(low + high + last, true), low + high + last);
  EXPECT_EQ(escapedHostText(low + high + last, false), low + "\\xED\\xA0\\x80\\xED\\xBF\\xBF");
}

// Valid UTF-8 is shown as it is; a control of either set, DEL, and every byte of no valid
// character (a stray continuation, an overlong form, a surrogate, past U+10FFFF, a sequence cut
// short) is written byte by byte, so nothing reaches the terminal to act on.
TEST(HostText, AnAttributesNameOrAPathIsShownNotSent) {
  struct Case {
    std::string bytes;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"/srv/bbs/LEVELS.BBS", "/srv/bbs/LEVELS.BBS"},
      {"user.caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x9C \xC2\xA0",
       "user.caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x9C \xC2\xA0"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x1B[2J\x1F~\x7F", "\\x1B[2J\\x1F~\\x7F"},
      {"\xC2\x80|\xC2\x9B|\xC2\x9F", "\\xC2\\x80|\\xC2\\x9B|\\xC2\\x9F"},
      {"\x80\xBF", "\\x80\\xBF"},
      {"\xC0\xAF \xC1\xBF", "\\xC0\\xAF \\xC1\\xBF"},
      {"\xE0\x80\xAF", "\\xE0\\x80\\xAF"},
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"\xF4\x90\x80\x80 \xF5", "\\xF4\\x90\\x80\\x80 \\xF5"},
      {"x\xE2\x82", "x\\xE2\\x82"},
      {"\xFF\xFE", "\\xFF\\xFE"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapedHostText(c.bytes, false), c.shown) << c.shown;
}

}  // namespace
}  // namespace palvex::host
