#include "runtime/line_reader.h"

#include <gtest/gtest.h>

#include "support/errors.h"
#include "support/pass_through_host.h"
#include "support/scratch.h"

namespace palvex {
namespace {

using testing::errorOf;

struct LineCase {
  std::string bytes;
  std::vector<std::string> lines;  // then the end of the data
};

// Counts the block reads of the channel layer.
class ReadLog : public testing::PassThroughHost {
 public:
  std::vector<std::size_t> reads;
  host::Result<std::size_t> read(host::Handle file, void* buffer, std::size_t size) override {
    auto got = PassThroughHost::read(file, buffer, size);
    reads.push_back(got.value);
    return got;
  }
};

void expectLines(const LineCase& c) {
  testing::Scratch dir;
  dir.write("TEXT.CFG", c.bytes);
  FileTable files(host::systemHost());
  files.openFile("TEXT.CFG", 1, kDefaultRecordLength, OpenMode::Input);
  for (const auto& expected : c.lines) {
    EXPECT_FALSE(atEndOfFile(files, 1));
    EXPECT_EQ(readLine(files, 1), expected);
  }
  EXPECT_TRUE(atEndOfFile(files, 1));
  EXPECT_EQ(errorOf([&] { readLine(files, 1); }), kInputPastEnd);
  EXPECT_TRUE(atEndOfFile(files, 1));
}

TEST(ReadLine, LineEndsNulsAndCtrlZ) {
  std::string high;
  for (int b = 128; b < 256; ++b) high += static_cast<char>(b);
  const std::vector<LineCase> cases = {
      {"A\r\nB\rC", {"A", "B", "C"}},
      {"A\r\n", {"A"}},
      {"A\r\n\x1a", {"A"}},
      {"A\r\n\r\n", {"A", ""}},
      {"A\nB\n", {"A\nB\n"}},
      {"A\n\rB\r\n", {"A\n\rB"}},
      {"A\n\n\rB\r", {"A\n\n\rB"}},
      {"A\n\r\r", {"A\n\r"}},
      {std::string("A\n\0\rB", 5), {"A\n", "B"}},  // the NUL comes between: the CR ends the line
      {"A\r\r\nB\r\n", {"A", "", "B"}},
      {std::string("A\0B\r\n", 5), {"AB"}},
      {std::string("\0\0\0\r\n", 5), {""}},
      {std::string("\0", 1), {""}},
      {"AB\x1a" "CD\r\n", {"AB"}},
      {"\x1a", {}},
      {"", {}},
      {"\r", {""}},
      {"\t \"a,b\" \x0c\x1b" + high + "\r\n", {"\t \"a,b\" \x0c\x1b" + high}},
      {std::string(300, 'x') + "\r\n", {std::string(300, 'x')}},
      // A CR LF split across two blocks is one line end; so is a CR whose next byte is the first
      // of a new block, which is then put back.
      {std::string(511, 'x') + "\r\nB", {std::string(511, 'x'), "B"}},
      {std::string(511, 'x') + "\rB", {std::string(511, 'x'), "B"}},
      {std::string(512, 'x') + "\r\n", {std::string(512, 'x')}},
      {std::string(kMaxLineLength, 'x'), {std::string(kMaxLineLength, 'x')}},
      {std::string(kMaxLineLength, 'x') + std::string(10, '\0') + "\r", {std::string(kMaxLineLength, 'x')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes.substr(0, 40)));
    expectLines(c);
  }
}

TEST(ReadLine, LineOfMaximumLengthPlusOneIsRefused) {
  testing::Scratch dir;
  dir.write("TEXT.CFG", std::string(kMaxLineLength + 1, 'x') + "\r\n");
  FileTable files(host::systemHost());
  files.openFile("TEXT.CFG", 1, kDefaultRecordLength, OpenMode::Input);
  EXPECT_EQ(errorOf([&] { readLine(files, 1); }), kIllegalFunctionCall);
}

TEST(ReadLine, ReadsBlocksOf512) {
  testing::Scratch dir;
  dir.write("TEXT.CFG", std::string(1200, 'x'));
  ReadLog log;
  FileTable files(log);
  files.openFile("TEXT.CFG", 1, kDefaultRecordLength, OpenMode::Input);
  EXPECT_EQ(readLine(files, 1).size(), 1200u);
  EXPECT_EQ(log.reads, (std::vector<std::size_t>{512, 512, 176, 0}));
  EXPECT_TRUE(atEndOfFile(files, 1));
  EXPECT_EQ(log.reads.size(), 4u);  // the end, once met, is not read again
}

}  // namespace
}  // namespace palvex
