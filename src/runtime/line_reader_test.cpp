#include "runtime/line_reader.h"

#include <gtest/gtest.h>

#include "support/errors.h"
#include "support/pass_through_files.h"
#include "support/scratch.h"

namespace palvex {
namespace {

using test_support::errorOf;

// Stated here rather than taken from the reader, so that a moved limit shows.
constexpr std::size_t kLongestLine = 32766;

struct LineCase {
  std::string bytes;
  std::vector<std::string> lines;  // then the end of the data
};

// Counts the block reads of the channel layer, and notes where the positioned reads begin.
class ReadLog : public test_support::PassThroughFiles {
 public:
  std::vector<std::size_t> reads;
  std::vector<std::uint64_t> readsAt;
  host::Result<std::size_t> read(host::Handle file, void* buffer, std::size_t size) override {
    auto got = PassThroughFiles::read(file, buffer, size);
    reads.push_back(got.value);
    return got;
  }
  host::Result<std::size_t> readAt(host::Handle file, void* buffer, std::size_t size,
                                   std::uint64_t offset) override {
    readsAt.push_back(offset);
    return PassThroughFiles::readAt(file, buffer, size, offset);
  }
};

void expectLines(const LineCase& c) {
  test_support::Scratch dir;
  dir.write("TEXT.CFG", c.bytes);
  FileTable files(host::systemFiles());
  files.openFile("TEXT.CFG", 1, kDefaultRecordLength, OpenMode::Input);
  LineReader reader(files, 1);
  reader.chooseLineEnds();
  for (const auto& expected : c.lines) {
    EXPECT_FALSE(reader.atEndOfFile());
    EXPECT_EQ(reader.readLine(), expected);
  }
  EXPECT_TRUE(reader.atEndOfFile());
  EXPECT_EQ(errorOf([&] { reader.readLine(); }), kInputPastEnd);
  EXPECT_TRUE(reader.atEndOfFile());
}

// Every byte but NUL, the line ends and Ctrl-Z, in order.
std::string keptBytes(bool withLf) {
  std::string bytes;
  for (int b = 1; b < 256; ++b) {
    if (b != 13 && b != 26 && (withLf || b != 10)) bytes += static_cast<char>(b);
  }
  return bytes;
}

TEST(ReadLine, CrEndsTheLinesOfDataThatHoldOne) {
  std::string high;
  for (int b = 128; b < 256; ++b) high += static_cast<char>(b);
  const std::vector<LineCase> cases = {
      {"A\r\nB\rC", {"A", "B", "C"}},
      {"A\r\n", {"A"}},
      {"A\r\n\x1a", {"A"}},
      {"A\r\n\r\n", {"A", ""}},
      {"A\nB\nC\r", {"A\nB\nC"}},
      {"\rA\nB\n", {"", "A\nB\n"}},
      {std::string(600, 'x') + "\nB\r",
       {std::string(600, 'x') + "\nB"}},  // a CR in the second block
      {"A\n\rB\r\n", {"A\n\rB"}},
      {"A\n\n\rB\r", {"A\n\n\rB"}},
      {"A\n\r\r", {"A\n\r"}},
      {std::string("A\n\0\rB", 5), {"A\n", "B"}},  // the NUL comes between: the CR ends the line
      {"A\r\r\nB\r\n", {"A", "", "B"}},
      {std::string("A\0B\r\n", 5), {"AB"}},
      {std::string("\0\0\0\r\n", 5), {""}},
      {"\r", {""}},
      {"\t \"a,b\" \x0c\x1b" + high + "\r\n", {"\t \"a,b\" \x0c\x1b" + high}},
      {std::string(300, 'x') + "\r\n", {std::string(300, 'x')}},
      {keptBytes(true) + "\r\n", {keptBytes(true)}},
      // A CR LF split across two blocks is one line end; so is a CR whose next byte is the first
      // of a new block, which is then put back.
      {std::string(511, 'x') + "\r\nB", {std::string(511, 'x'), "B"}},
      {std::string(511, 'x') + "\rB", {std::string(511, 'x'), "B"}},
      {std::string(512, 'x') + "\r\n", {std::string(512, 'x')}},
      {std::string(kLongestLine, 'x') + std::string(10, '\0') + "\r",
       {std::string(kLongestLine, 'x')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes.substr(0, 40)));
    expectLines(c);
  }
}

TEST(ReadLine, LfEndsTheLinesOfDataWithoutCr) {
  const std::vector<LineCase> cases = {
      {"A\nB\n", {"A", "B"}},
      {"A\nB", {"A", "B"}},
      {"A\n\nB\n\n", {"A", "", "B", ""}},
      {"\n", {""}},
      {"A\nB\n\032C\rD\n", {"A", "B"}},  // a CR after the Ctrl-Z does not count
      {"A\nB\x1a\r\n", {"A", "B"}},
      {"AB\032CD\r\n", {"AB"}},
      {"\x1a", {}},
      {"", {}},
      {std::string("\0", 1), {""}},
      {std::string("A\0B\n\0\nC", 8), {"AB", "", "C"}},
      {"\t A \x0c\n", {"\t A \x0c"}},
      {keptBytes(false) + "\n", {keptBytes(false)}},
      {std::string(511, 'x') + "\nB", {std::string(511, 'x'), "B"}},
      {std::string(512, 'x') + "\nB\n", {std::string(512, 'x'), "B"}},
      {std::string(kLongestLine, 'x') + "\nB", {std::string(kLongestLine, 'x'), "B"}},
      {std::string(kLongestLine, 'x') + std::string(10, '\0') + "\n",
       {std::string(kLongestLine, 'x')}},
      {std::string(kLongestLine, 'x'), {std::string(kLongestLine, 'x')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes.substr(0, 40)));
    expectLines(c);
  }
}

// UTF-16 is told from the first block and changes nothing of the reading: NULs are dropped, so
// each line after the first of a CR LF file starts with the LF that followed its CR's NUL.
TEST(ReadLine, TellsUtf16AndReadsItAsItAlwaysDid) {
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<Utf16Form> form;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"little-endian with its mark",
       std::string("\xFF\xFEP\0\r\0\n\0Q\0", 10),
       Utf16Form{false, true},
       {"\xFF\xFEP", "\nQ"}},
      {"big-endian with its mark",
       std::string("\xFE\xFF\0P\0\r\0\n\0Q", 10),
       Utf16Form{true, true},
       {"\xFE\xFFP", "\nQ"}},
      {"little-endian without",
       std::string("P\0a\0l\0\n\0Q\0", 10),
       Utf16Form{false, false},
       {"Pal", "Q"}},
      {"big-endian without",
       std::string("\0P\0a\0l\0\n\0Q", 10),
       Utf16Form{true, false},
       {"Pal", "Q"}},
      {"code page 437", "Palvex\r\nQ", std::nullopt, {"Palvex", "Q"}},
      {"a stray NUL", std::string("Pal\0vex\r\n", 9), std::nullopt, {"Palvex"}},
      {"one character", std::string("P\0", 2), std::nullopt, {"P"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::Scratch dir;
    dir.write("TEXT.CFG", c.bytes);
    FileTable files(host::systemFiles());
    files.openFile("TEXT.CFG", 1, kDefaultRecordLength, OpenMode::Input);
    LineReader reader(files, 1);
    reader.chooseLineEnds();
    EXPECT_EQ(reader.utf16().has_value(), c.form.has_value());
    if (c.form && reader.utf16()) {
      EXPECT_EQ(reader.utf16()->bigEndian, c.form->bigEndian);
      EXPECT_EQ(reader.utf16()->mark, c.form->mark);
    }
    for (const auto& expected : c.lines) EXPECT_EQ(reader.readLine(), expected);
    EXPECT_TRUE(reader.atEndOfFile());
  }
}

TEST(ReadLine, LineOfMaximumLengthPlusOneIsRefused) {
  for (const std::string lineEnd : {"\r\n", "\n"}) {
    SCOPED_TRACE(testing::PrintToString(lineEnd));
    test_support::Scratch dir;
    dir.write("TEXT.CFG", std::string(kLongestLine + 1, 'x') + lineEnd);
    FileTable files(host::systemFiles());
    files.openFile("TEXT.CFG", 1, kDefaultRecordLength, OpenMode::Input);
    LineReader reader(files, 1);
    reader.chooseLineEnds();
    EXPECT_EQ(errorOf([&] { reader.readLine(); }), kIllegalFunctionCall);
  }
}

// The choice of line ends reads ahead with positioned reads only, up to the first CR or Ctrl-Z,
// so the block reads of the lines are the same in either mode.
TEST(ReadLine, ReadsBlocksOf512) {
  struct Case {
    std::string bytes;
    std::vector<std::uint64_t> scanned;
    std::vector<std::size_t> reads;
  };
  const std::vector<Case> cases = {
      {std::string(1200, 'x'), {0, 512, 1024}, {512, 512, 176, 0}},
      {std::string(1024, 'x'), {0, 512, 1024}, {512, 512, 0}},
      {"x\r" + std::string(1198, 'x'), {0}, {512, 512, 176, 0}},
      {std::string(600, 'x') + "\x1a" + std::string(599, '\r'), {0, 512}, {512, 512}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    test_support::Scratch dir;
    dir.write("TEXT.CFG", c.bytes);
    ReadLog log;
    FileTable files(log);
    files.openFile("TEXT.CFG", 1, kDefaultRecordLength, OpenMode::Input);
    LineReader reader(files, 1);
    reader.chooseLineEnds();
    EXPECT_EQ(log.readsAt, c.scanned);
    while (!reader.atEndOfFile()) reader.readLine();
    EXPECT_EQ(log.reads, c.reads);
    EXPECT_TRUE(reader.atEndOfFile());
    EXPECT_EQ(log.reads, c.reads);  // the end, once met, is not read again
  }
}

// A positioned read that fails while the line ends are chosen is a failed read of the lines.
TEST(ReadLine, FailedChoiceOfLineEndsIsAReadFailure) {
  class FailingReadAt : public test_support::PassThroughFiles {
   public:
    host::Result<std::size_t> readAt(host::Handle, void*, std::size_t, std::uint64_t) override {
      return {0, host::Fault::Io};
    }
  } host;
  test_support::Scratch dir;
  dir.write("TEXT.CFG", "A\r\n");
  FileTable files(host);
  files.openFile("TEXT.CFG", 1, kDefaultRecordLength, OpenMode::Input);
  LineReader reader(files, 1);
  try {
    reader.chooseLineEnds();
    ADD_FAILURE() << "no error";
  } catch (const RuntimeError& error) {
    EXPECT_EQ(error.number(), kDeviceIoError);
    EXPECT_EQ(error.operation(), Operation::ReadLine);
  }
}

}  // namespace
}  // namespace palvex
