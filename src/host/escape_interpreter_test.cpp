#include "host/escape_interpreter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/console.h"

namespace palvex::host {
namespace {

class Recorder : public EscapeSink {
 public:
  std::vector<std::string> pieces;
  void text(std::string_view bytes) override { pieces.push_back("text " + std::string(bytes)); }
  void sequence(std::string_view parameters, char command) override {
    pieces.push_back("sequence " + std::string(parameters) + " " + command);
  }
};

TEST(EscapeInterpreter, TextAndSequencesInOrder) {
  struct Case {
    std::string bytes;
    std::vector<std::string> pieces;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"plain", {"text plain"}},
      {"ab\x1b[0;1;33;40mcd\x1b[2J\x1b[H",
       {"text ab", "sequence 0;1;33;40 m", "text cd", "sequence 2 J", "text ", "sequence  H"}},
      {"\x1b[mx", {"text ", "sequence  m", "text x"}},
      // Unfinished at the end: the sequence goes, the text before it stays.
      {"x\x1b[12", {"text x"}},
      {"x\x1b[", {"text x"}},
      // An escape without its bracket, or a command after other bytes, is text.
      {"\33A", {"text \33A"}},
      {"\x1b[1 m", {"text ", "sequence 1  ", "text m"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    Recorder recorder;
    interpretEscapes(c.bytes, recorder);
    EXPECT_EQ(recorder.pieces, c.pieces);
  }
}

// Each parameter at the ends of its range and one step past them.
TEST(EscapeInterpreter, AttributesOfEachParameter) {
  struct Case {
    std::string parameters;
    std::uint16_t current;
    std::uint16_t after;
  };
  constexpr std::uint16_t kDefaults = 0x07;
  const std::vector<Case> cases = {
      {"0", 0x1E, kDefaults},    {"", 0x1E, kDefaults},     {"1", 0x07, 0x0F},
      {"5", 0x07, 0x87},         {"2", 0x1E, 0x1E},         {"29", 0x1E, 0x1E},
      {"30", 0x1E, 0x18},        {"31", 0x17, 0x14},        {"37", 0x10, 0x17},
      {"38", 0x1E, 0x1E},        {"39", 0x1E, 0x1E},        {"40", 0x1E, 0x0E},
      {"41", 0x07, 0x47},        {"47", 0x07, 0x77},        {"48", 0x1E, 0x1E},
      {"0;1;33;44", 0x70, 0x1E}, {"33;0", 0x70, kDefaults}, {"00031", 0x07, 0x04},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parameters);
    EXPECT_EQ(attributesAfter(c.parameters, c.current, kDefaults), c.after);
  }
}

// What the console writes for each PC colour pair comes out as that pair on a legacy console.
TEST(EscapeInterpreter, EveryBannerColourComesBackAsThePcColour) {
  for (int foreground = 0; foreground < 16; ++foreground) {
    for (int background = 0; background < 8; ++background) {
      SCOPED_TRACE(testing::Message() << foreground << " on " << background);
      std::string parameters;
      class Sequence : public EscapeSink {
       public:
        std::string& parameters;
        explicit Sequence(std::string& into) : parameters(into) {}
        void text(std::string_view) override {}
        void sequence(std::string_view given, char) override { parameters = given; }
      } sink(parameters);
      interpretEscapes(colourSequence(foreground, background), sink);
      EXPECT_EQ(attributesAfter(parameters, 0x4F, 0x07), foreground | (background << 4));
    }
  }
}

}  // namespace
}  // namespace palvex::host
