#include "report/bulletin_formats.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "report/code_page_437.h"
#include "support/scratch.h"

namespace palvex {
namespace {

using namespace std::string_literals;

const ConversionFacts kFacts{"Callers By Level", "20261222"};
const std::string kStart = "\x1b[0m";

// The UTF-8 twin of ANSI text: every byte its glyph, but the escape sequences and line ends.
std::string inUtf8(std::string_view ans) {
  std::string out;
  for (std::size_t i = 0; i < ans.size(); ++i) {
    if (ans[i] == '\x1b') {
      const std::size_t end = ans.find_first_of("mHJ", i);
      out += ans.substr(i, end + 1 - i);
      i = end;
    } else if (ans[i] == '\r' || ans[i] == '\n') {
      out += ans[i];
    } else {
      appendGlyph(out, ans[i]);
    }
  }
  return out;
}

// The ANSI conversion's bytes before its Ctrl-Z, after the ESC[0m it starts with.
std::string ansBody(std::string_view bytes) {
  const std::string ans = convertDisplayFile(BulletinFormat::Ans, bytes, kFacts);
  EXPECT_TRUE(ans.starts_with(kStart));
  EXPECT_GE(ans.size(), kStart.size() + 129);
  if (ans.size() < kStart.size() + 129) return ans;
  EXPECT_EQ(ans[ans.size() - 129], '\x1A');
  return ans.substr(kStart.size(), ans.size() - kStart.size() - 129);
}

struct Case {
  std::string bytes;
  std::string ans;  // ansBody
  std::string asc;
};

// The three text formats read every file as --view reads it and write the same codes.
TEST(BulletinFormats, CodesMacrosAndLineEnds) {
  const std::vector<Case> cases = {
      {"", "", ""},
      {"A", "A", "A"},
      // Each colour code: the bright half of the foreground, the blinking half of the background,
      // the PC colours in ANSI's order.
      {"@X07A", "\x1b[0;37;40mA", "A"},
      {"@X08A", "\x1b[0;1;30;40mA", "A"},
      {"@X70A", "\x1b[0;30;47mA", "A"},
      {"@X80A", "\x1b[0;5;30;40mA", "A"},
      {"@X8FA", "\x1b[0;1;5;37;40mA", "A"},
      {"@X1FA", "\x1b[0;1;37;44mA", "A"},
      {"@X4EA", "\x1b[0;1;33;41mA", "A"},
      {"@X62A", "\x1b[0;32;43mA", "A"},
      {"@X35A", "\x1b[0;35;46mA", "A"},
      {"@XE9A", "\x1b[0;1;5;34;43mA", "A"},
      // Codes with nothing between them are the last of them; macros left out are nothing.
      {"@X1F@X2E@X07A", "\x1b[0;37;40mA", "A"},
      {"@X1F@MOREON@@BREAKON@@X4EA", "\x1b[0;1;33;41mA", "A"},
      {"@X1FA@X07B", "\x1b[0;1;37;44mA\x1b[0;37;40mB", "AB"},
      {"@X1F\r\n@X07B", "\x1b[0;1;37;44m\r\n\x1b[0;37;40mB", "\r\nB"},
      {"A@X1F", "A\x1b[0;1;37;44m", "A"},
      {"@CLS@A", "\x1b[2J\x1b[1;1HA", "A"},
      {"@X0F@MOREON@@BREAKON@@CLS@\r\n", "\x1b[0;1;37;40m\x1b[2J\x1b[1;1H\r\n", "\r\n"},
      // @X00 keeps the colour, @XFF brings it back; at first the kept colour is @X07.
      {"@X1F@X00@X07A@XFFB", "\x1b[0;37;40mA\x1b[0;1;37;44mB", "AB"},
      {"@XFFA", "\x1b[0;37;40mA", "A"},
      {"@X00A", "A", "A"},
      // What is no code is text, as it stands.
      {"@X1fA", "@X1fA", "@X1fA"},
      {"@Xa0", "@Xa0", "@Xa0"},
      {"@X1", "@X1", "@X1"},
      {"@XG1@", "@XG1@", "@XG1@"},
      {"@cls@@MOREON", "@cls@@MOREON", "@cls@@MOREON"},
      // Every line end is CR LF; the data end at the first Ctrl-Z.
      {"A\rB\nC\r\nD", "A\r\nB\r\nC\r\nD", "A\r\nB\r\nC\r\nD"},
      {"A\x1A"
       "SAUCE00 an old record",
       "A", "A"},
      {"@X1\x1A"
       "F",
       "@X1", "@X1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "bytes \"" << c.bytes << "\"");
    EXPECT_EQ(ansBody(c.bytes), c.ans);
    EXPECT_EQ(convertDisplayFile(BulletinFormat::Utf8Ans, c.bytes, kFacts), kStart + inUtf8(c.ans));
    EXPECT_EQ(convertDisplayFile(BulletinFormat::Asc, c.bytes, kFacts), c.asc);
  }
}

// Every byte but the line ends, the Ctrl-Z and the @ is text: code page 437 as it stands in ans
// and asc, the PC's glyph in utf8ans and on the page.
TEST(BulletinFormats, EveryCodePage437Byte) {
  for (int byte = 0; byte < 256; ++byte) {
    if (byte == '\r' || byte == '\n' || byte == 0x1A || byte == '@') continue;
    SCOPED_TRACE(byte);
    const std::string one(1, static_cast<char>(byte));
    std::string glyph;
    appendGlyph(glyph, one[0]);
    EXPECT_EQ(ansBody(one), one);
    EXPECT_EQ(convertDisplayFile(BulletinFormat::Utf8Ans, one, kFacts), kStart + glyph);
    EXPECT_EQ(convertDisplayFile(BulletinFormat::Asc, one, kFacts), one);
    const std::string page = convertDisplayFile(BulletinFormat::Html, one, kFacts);
    const std::string escaped = byte == '<'   ? "&lt;"
                                : byte == '>' ? "&gt;"
                                : byte == '&' ? "&amp;"
                                : byte == '"' ? "&quot;"
                                              : glyph;
    EXPECT_NE(page.find("<pre>\n<span class=\"f7 b0\">" + escaped + "</span></pre>"),
              std::string::npos);
  }
}

// The record after the Ctrl-Z, field by field: 128 bytes, no comment block.
TEST(BulletinFormats, TheSauceRecord) {
  struct SauceCase {
    std::string bytes;
    std::string title;
    std::uint32_t size;  // of the file before its Ctrl-Z
    std::uint16_t lines;
    char flags;
  };
  const std::vector<SauceCase> cases = {
      {"", "Callers By Level", 4, 0, 0},
      {"AB\r\nC", "Callers By Level", 9, 2, 0},
      {"AB\r\n", "Callers By Level", 8, 1, 0},
      {"@X1FA\r\n\r\n", "Callers By Level", 21, 2, 0},
      // A background of 8 and up is a bright one, as the iCE flag says.
      {"@X9EA", "Callers By Level", 19, 1, 1},
      {"@X7FA", "", 17, 1, 0},
      {"A", std::string(34, 'T') + "\x82", 5, 1, 0},
      {"A", std::string(35, 'T') + "cut", 5, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "bytes \"" << c.bytes << "\", title " << c.title);
    const std::string ans = convertDisplayFile(BulletinFormat::Ans, c.bytes, {c.title, "20261222"});
    ASSERT_EQ(ans.size(), c.size + 1 + 128);
    EXPECT_EQ(ans[c.size], '\x1A');
    const std::string sauce = ans.substr(c.size + 1);
    auto number = [&](std::size_t at, int bytes) {
      std::uint32_t value = 0;
      for (int i = bytes - 1; i >= 0; --i) {
        value = value * 256 + static_cast<unsigned char>(sauce[at + static_cast<std::size_t>(i)]);
      }
      return value;
    };
    EXPECT_EQ(sauce.substr(0, 7), "SAUCE00");
    std::string title = c.title.substr(0, 35);
    EXPECT_EQ(sauce.substr(7, 35), title + std::string(35 - title.size(), ' '));
    EXPECT_EQ(sauce.substr(42, 40), std::string(40, ' '));  // author and group
    EXPECT_EQ(sauce.substr(82, 8), "20261222");
    EXPECT_EQ(number(90, 4), c.size);
    EXPECT_EQ(number(94, 1), 1u);  // character data
    EXPECT_EQ(number(95, 1), 1u);  // ANSI
    EXPECT_EQ(number(96, 2), 80u);
    EXPECT_EQ(number(98, 2), c.lines);
    EXPECT_EQ(number(100, 4), 0u);
    EXPECT_EQ(sauce[104], '\0');  // comments
    EXPECT_EQ(sauce[105], c.flags);
    EXPECT_EQ(sauce.substr(106), "IBM VGA"s + std::string(15, '\0'));
  }
}

TEST(BulletinFormats, TheWebPage) {
  const std::string page = convertDisplayFile(
      BulletinFormat::Html, "@CLS@\r\n@X1FA<&@X1F\"B@X9E>\r\n\r\nC@X00@X07D@XFFE", {"T<&>", ""});
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n")) << page;
  EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
  EXPECT_NE(page.find("<title>T&lt;&amp;&gt;</title>"), std::string::npos);
  EXPECT_NE(page.find("font-family: monospace; font-size: 16px; line-height: 1;"),
            std::string::npos);
  // Runs of one colour are one span; a line end closes it; a bright background is its colour.
  EXPECT_NE(
      page.find("<pre>\n\n<span class=\"f15 b1\">A&lt;&amp;&quot;B</span><span "
                "class=\"f14 b9\">&gt;</span>\n\n<span class=\"f14 b9\">C</span><span class=\"f7 "
                "b0\">D</span><span class=\"f14 b9\">E</span></pre>"),
      std::string::npos)
      << page;
  const std::vector<std::string> palette = {
      "#000000", "#0000AA", "#00AA00", "#00AAAA", "#AA0000", "#AA00AA", "#AA5500", "#AAAAAA",
      "#555555", "#5555FF", "#55FF55", "#55FFFF", "#FF5555", "#FF55FF", "#FFFF55", "#FFFFFF"};
  for (std::size_t c = 0; c < 16; ++c) {
    const std::string n = std::to_string(c);
    EXPECT_NE(page.find(".f" + n + " { color: " + palette[c] + "; }"), std::string::npos) << c;
    EXPECT_NE(page.find(".b" + n + " { background-color: " + palette[c] + "; }"), std::string::npos)
        << c;
  }
  // Nothing runs, and nothing is asked for outside the page.
  for (const char* outside : {"<script", "http", "url(", "@import", "src="}) {
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  }
}

// Any piece of a file converts as the whole does.
TEST(BulletinFormats, PiecesConvertAsTheWhole) {
  const std::string bytes =
      "@X0F@MOREON@@BREAKON@@CLS@\r\na\rb\n@X1F@X00@X2Ec@XFF@X1@x1F<\r\n@\x1A@X07tail";
  for (BulletinFormat format :
       {BulletinFormat::Ans, BulletinFormat::Utf8Ans, BulletinFormat::Asc, BulletinFormat::Html}) {
    const std::string whole = convertDisplayFile(format, bytes, kFacts);
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
      SCOPED_TRACE(testing::Message() << formatName(format) << ", cut at " << cut);
      DisplayConverter converter(format, kFacts);
      std::string out = converter.add(bytes.substr(0, cut));
      out += converter.add(bytes.substr(cut));
      EXPECT_EQ(out + converter.finish(), whole);
    }
  }
}

TEST(BulletinFormats, SiblingNames) {
  struct NameCase {
    std::string display;
    BulletinFormat format;
    std::string sibling;
  };
  const std::vector<NameCase> cases = {
      {"BULLETIN.BBS", BulletinFormat::Ans, "BULLETIN.ANS"},
      {"BULLETIN.BBS", BulletinFormat::Utf8Ans, "BULLETIN.UTF8ANS"},
      {"bulletin.bbs", BulletinFormat::Html, "bulletin.html"},
      {"Bulletin.Bbs", BulletinFormat::Json, "Bulletin.Json"},
      {"levels.BBS", BulletinFormat::Asc, "levels.ASC"},
      {"levels", BulletinFormat::Asc, "levels.ASC"},
      {"levels.1", BulletinFormat::Ans, "levels.ANS"},
      {"a.b.bbs", BulletinFormat::Utf8Ans, "a.b.utf8ans"},
      {"A LONG NAME OF MANY WORDS.bbs", BulletinFormat::Json, "A LONG NAME OF MANY WORDS.json"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(siblingName(c.display, c.format), c.sibling) << c.display;
  }
}

TEST(BulletinFormats, TheTableAsJson) {
  std::vector<LevelEntry> levels = {
      {10, "Caf\x82 callers             ", 3},
      {20.5f, "  \"Quoted\" \\ slash        ", 0},
      {-1, std::string(26, ' '), 1},
      {1e10f, "Exponent                  ", 0},
  };
  const auto json =
      nlohmann::json::parse(bulletinJson("T\x82tle", levels, 9, "2026-12-22T03:30:00Z"));
  EXPECT_EQ(json["schema"], 1);
  EXPECT_EQ(json["generated"], "2026-12-22T03:30:00Z");
  EXPECT_EQ(json["title"], "T\xC3\xA9tle");
  EXPECT_EQ(json["records"], 9);
  ASSERT_EQ(json["levels"].size(), 4u);
  EXPECT_EQ(json["levels"][0]["level"], 10);
  EXPECT_EQ(json["levels"][0]["description"], "Caf\xC3\xA9 callers");
  EXPECT_EQ(json["levels"][0]["users"], 3);
  EXPECT_EQ(json["levels"][1]["level"], 20.5);
  EXPECT_EQ(json["levels"][1]["description"], "\"Quoted\" \\ slash");
  EXPECT_EQ(json["levels"][2]["level"], -1);
  EXPECT_EQ(json["levels"][2]["description"], "");
  EXPECT_EQ(json["levels"][3]["level"], 1e10);
  // The share is the number the bulletin prints: 3 of 9 is 33.33, not 33.333332.
  const std::string text = bulletinJson("T", levels, 9, "x");
  EXPECT_NE(text.find("\"users\": 3, \"share\": 33.33}"), std::string::npos) << text;
  EXPECT_NE(text.find("\"users\": 1, \"share\": 11.11}"), std::string::npos) << text;
  EXPECT_NE(text.find("\"users\": 0, \"share\": 0.00}"), std::string::npos) << text;
  EXPECT_EQ(nlohmann::json::parse(bulletinJson("", {}, 0, "x"))["levels"].size(), 0u);
}

// The example board's display file, converted, against the files committed beside it.
TEST(BulletinFormats, ExampleGoldens) {
  const std::string bbs = test_support::readFile(PALVEX_TEST_DATA "/EXAMPLE.BBS");
  for (BulletinFormat format :
       {BulletinFormat::Ans, BulletinFormat::Utf8Ans, BulletinFormat::Asc, BulletinFormat::Html}) {
    SCOPED_TRACE(formatName(format));
    EXPECT_EQ(convertDisplayFile(format, bbs, kFacts),
              test_support::readFile(PALVEX_TEST_DATA "/EXAMPLE." +
                                     std::string(formatExtension(format))));
  }
}

}  // namespace
}  // namespace palvex
