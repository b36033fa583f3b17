#include "report/display_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scratch.h"

namespace palvex {
namespace {

using namespace std::string_literals;

// A whole display file, rendered in one piece.
std::string renderDisplayFile(std::string_view bytes, bool colour) {
  DisplayRenderer renderer(colour);
  std::string out = renderer.add(bytes);
  return out + renderer.finish();
}

struct ViewCase {
  std::string bytes;
  std::string plain;
  std::string colour;  // without the reset at the end
};

const std::string kReset = "\x1b[0m";
const std::string kClear = "\x1b[2J\x1b[H";

void expectView(const std::vector<ViewCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "bytes \"" << c.bytes << "\"");
    EXPECT_EQ(renderDisplayFile(c.bytes, false), c.plain);
    EXPECT_EQ(renderDisplayFile(c.bytes, true), c.colour + kReset);
  }
}

TEST(DisplayView, EmptyFile) { expectView({{"", "", ""}}); }

TEST(DisplayView, EveryLineEndBecomesOneLf) {
  expectView({
      {"A\r\nB", "A\nB", "A\nB"},
      {"A\rB", "A\nB", "A\nB"},
      {"A\nB", "A\nB", "A\nB"},
      {"A\r\nB\rC\nD\r\n", "A\nB\nC\nD\n", "A\nB\nC\nD\n"},
      {"\n\r", "\n\n", "\n\n"},    // LF then CR: two line ends
      {"\r\r\n", "\n\n", "\n\n"},  // a lone CR, then CR LF
      {"\r\n\n", "\n\n", "\n\n"},  // CR LF, then a lone LF
      {"A\r", "A\n", "A\n"},       // a CR at the very end
  });
}

TEST(DisplayView, ColourCodes) {
  expectView({
      {"@X1F", "", "\x1b[0;1;37;44m"},
      {"@X07", "", "\x1b[0;37;40m"},
      {"@X9E", "", "\x1b[0;1;5;33;44m"},
      {"@X08", "", "\x1b[0;1;30;40m"},  // bright black: dark grey
      {"@X80", "", "\x1b[0;5;30;40m"},  // blink alone
      {"@XAB", "", "\x1b[0;1;5;36;42m"},
      {"x@X1F@X07y", "xy", "x\x1b[0;1;37;44m\x1b[0;37;40my"},
  });
}

// @X00 keeps the colour of the moment and @XFF brings it back, as boards read them; before any
// @X00 the colour kept is the one a file starts in.
TEST(DisplayView, SaveAndRestoreTheColour) {
  const std::string blue = "\x1b[0;1;37;44m";
  const std::string grey = "\x1b[0;37;40m";
  expectView({
      {"@X00", "", ""},
      {"@XFF", "", grey},
      {"@X1F@X00@X07a@XFFb", "ab", blue + grey + "a" + blue + "b"},
      {"@X1F@X00@X4E@X00@X07@XFF", "", blue + "\x1b[0;1;33;41m" + grey + "\x1b[0;1;33;41m"},
      {"@XFF@XFF", "", grey + grey},
  });
}

// Every reader of display files stops at the first Ctrl-Z: what follows, such as a SAUCE record,
// is never shown.
TEST(DisplayView, CtrlZEndsTheData) {
  expectView({
      {"\x1A", "", ""},
      {"A\r\n\x1A"
       "SAUCE00 title",
       "A\n", "A\n"},
      {"@X1F\x1A@X07", "", "\x1b[0;1;37;44m"},
      {"@X1\x1A"
       "F",
       "@X1", "@X1"},  // a code the Ctrl-Z cuts short is text
      {"\r\x1A\n", "\n", "\n"},
  });
}

TEST(DisplayView, EachPcColourItsAnsiNumber) {
  // PC black, blue, green, cyan, red, magenta, brown, grey.
  const std::string ansi = "04261537";
  for (int pc = 0; pc < 16; ++pc) {
    SCOPED_TRACE(pc);
    const std::string digit(1, "0123456789ABCDEF"[pc]);
    const std::string bright = pc >= 8 ? "1;" : "";
    const std::string blink = pc >= 8 ? "5;" : "";
    const char number = ansi[static_cast<std::size_t>(pc & 7)];
    EXPECT_EQ(renderDisplayFile("@X1" + digit, true),
              "\x1b[0;" + bright + "3" + number + ";44m" + kReset);
    EXPECT_EQ(renderDisplayFile("@X" + digit + "7", true),
              "\x1b[0;" + blink + "37;4" + number + "m" + kReset);
  }
}

TEST(DisplayView, NotAColourCodeIsText) {
  expectView({
      {"@X1G", "@X1G", "@X1G"},
      {"@XG1", "@XG1", "@XG1"},
      {"@X1", "@X1", "@X1"},  // the file ends first
      {"@X", "@X", "@X"},
      {"@X1\r\nF", "@X1\nF", "@X1\nF"},
      {"@x1F", "@x1F", "@x1F"},     // the X in capitals only
      {"@X1fA", "@X1fA", "@X1fA"},  // and the hex digits: boards refuse lower case
      {"@Xab", "@Xab", "@Xab"},
      {"@X0g", "@X0g", "@X0g"},
      {"@@X07", "@", "@\x1b[0;37;40m"},
      {"@X@X07", "@X", "@X\x1b[0;37;40m"},
  });
}

TEST(DisplayView, Macros) {
  expectView({
      {"@CLS@", "", kClear},
      {"@MOREON@", "", ""},
      {"@BREAKON@", "", ""},
      {"@X0F@MOREON@@BREAKON@@CLS@\r\n", "\n", "\x1b[0;1;37;40m" + kClear + "\n"},
      {"A@CLS@B", "AB", "A" + kClear + "B"},
      {"@CLS@X1F", "X1F", kClear + "X1F"},  // the macro comes first
      // Codes are found in the bytes as they stand: leaving out a macro makes no new code.
      {"@X@CLS@1F", "@X1F", "@X" + kClear + "1F"},
  });
}

TEST(DisplayView, OtherAtSignsStay) {
  expectView({
      {"@", "@", "@"},
      {"a@b", "a@b", "a@b"},
      {"@CLS", "@CLS", "@CLS"},  // no closing @
      {"@CLS\r\n@", "@CLS\n@", "@CLS\n@"},
      {"@cls@", "@cls@", "@cls@"},  // macros in capitals only
      {"@MoreOn@", "@MoreOn@", "@MoreOn@"},
      {"@BREAK@", "@BREAK@", "@BREAK@"},
      {"@USER@", "@USER@", "@USER@"},
  });
}

TEST(DisplayView, ControlBytesShowTheirGlyphs) {
  expectView({
      {"\x00"s, " ", " "},
      {"\x01\x02\x03", "☺☻♥", "☺☻♥"},
      {"\x07\x08\x09\x0B\x0C", "•◘○♂♀", "•◘○♂♀"},
      {"\x1B[0m", "←[0m", "←[0m"},  // an ESC in the file is a glyph, never an escape
      {"\x1F\x7F", "▼⌂", "▼⌂"},
  });
}

TEST(DisplayView, CodePage437Bytes) {
  const std::vector<std::pair<unsigned char, std::string>> bytes = {
      {0xDB, "█"},      {0xDF, "▀"}, {0xDC, "▄"}, {0xDA, "┌"}, {0xBF, "┐"}, {0xC0, "└"},
      {0xD9, "┘"},      {0xC4, "─"}, {0xB3, "│"}, {0x01, "☺"}, {0x1B, "←"}, {0x7F, "⌂"},
      {0xFF, "\u00A0"}, {0x80, "Ç"}, {0xE1, "ß"}, {0xFE, "■"},
  };
  for (const auto& [byte, glyph] : bytes) {
    SCOPED_TRACE(static_cast<int>(byte));
    EXPECT_EQ(renderDisplayFile(std::string(1, static_cast<char>(byte)), false), glyph);
  }
}

TEST(DisplayView, PlainNeverWritesAnEscape) {
  std::string every;
  for (int byte = 0; byte < 256; ++byte) {
    if (byte != 0x1A) every += static_cast<char>(byte);
  }
  const std::string plain = renderDisplayFile(every, false);
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
  // 253 glyphs and the two line ends (LF, then CR alone), each glyph one code point.
  std::size_t points = 0;
  for (char c : plain) points += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  EXPECT_EQ(points, 255u);
  EXPECT_EQ(renderDisplayFile(every, true), plain + kReset);
}

// Pieces may cut a line end, a colour code or a macro anywhere; what shows is the same.
TEST(DisplayView, PiecesShowAsTheWhole) {
  const std::string bytes =
      "a\r\nb\rc\n\r\r\n@X1Fd@x1F@CLS@e@MOREON@@BREAKON@f@@X1@XZZ@CLS@BREAKO\r@X0@X00@X2E@XFFg"
      "\x1A@X1Fh";
  for (bool colour : {false, true}) {
    const std::string whole = renderDisplayFile(bytes, colour);
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
      SCOPED_TRACE(testing::Message() << "colour " << colour << ", cut at " << cut);
      DisplayRenderer renderer(colour);
      std::string shown = renderer.add(bytes.substr(0, cut));
      shown += renderer.add(bytes.substr(cut));
      EXPECT_EQ(shown + renderer.finish(), whole);
    }
    DisplayRenderer byBytes(colour);
    std::string shown;
    for (char c : bytes) shown += byBytes.add(std::string(1, c));
    EXPECT_EQ(shown + byBytes.finish(), whole);
  }
}

TEST(DisplayView, ExampleGoldens) {
  const std::string bbs = test_support::readFile(PALVEX_TEST_DATA "/EXAMPLE.BBS");
  EXPECT_EQ(renderDisplayFile(bbs, true), test_support::readFile(PALVEX_TEST_DATA "/EXAMPLE.view"));
  EXPECT_EQ(renderDisplayFile(bbs, false),
            test_support::readFile(PALVEX_TEST_DATA "/EXAMPLE.plain.view"));
}

}  // namespace
}  // namespace palvex
