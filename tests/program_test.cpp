// The whole program, run as a process in a directory of its own.
#include <gtest/gtest.h>

#include "board_generator.h"
#include "support/platform.h"
#include "support/process.h"
#include "support/scratch.h"

namespace palvex {
namespace {

using testing::runPalvex;
using testing::runPalvexOnTerminal;
using testing::readFile;
using testing::Scratch;

const std::string kBanner =
    "Palvex v2.0\r\n"
    "Freeware (C) 2026 The Palvex Developers\r\n";

const std::string kExampleUsers = readFile(PALVEX_EXAMPLES "/USERS.DAT");

// The example configuration as a host editor writes it: LF line ends, and an empty last line.
std::string exampleWithLfLineEnds() {
  std::string config;
  for (char c : readFile(PALVEX_EXAMPLES "/PALVEX.CFG")) {
    if (c != '\r') config += c;
  }
  return config + "\n";
}

TEST(Program, WritesTheDisplayFileByteForByte) {
  struct Case {
    std::string config;
    std::string displayFile;
    std::string golden;
  };
  const std::vector<Case> cases = {
      {readFile(PALVEX_EXAMPLES "/PALVEX.CFG"), "BULLETIN.BBS", "EXAMPLE.BBS"},
      {exampleWithLfLineEnds(), "BULLETIN.BBS", "EXAMPLE.BBS"},
      {"Empty table\r\n\r\nEMPTY\r\nno levels\r\n", "EMPTY.BBS", "EMPTY.BBS"},
      {"Wide levels\r\n\r\nWIDE\r\nlevels\r\n"
       "1234567\r\nToo wide for six\r\n-1\r\nBanned\r\n1E10\r\nExponent form\r\n"
       "20.5\r\nHalf a level matches none\r\n",
       "WIDE.BBS", "WIDE.BBS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    Scratch dir;
    dir.write("PALVEX.CFG", c.config);
    dir.write("USERS.DAT", kExampleUsers);
    dir.write(c.displayFile, std::string(5000, 'o'));
    auto result = runPalvex(dir.path());
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, kBanner);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(dir.read(c.displayFile), readFile(PALVEX_TEST_DATA "/" + c.golden));
    EXPECT_EQ(dir.read("USERS.DAT"), kExampleUsers);
    EXPECT_EQ(dir.names().size(), 3u);
  }
  EXPECT_EQ(readFile(PALVEX_TEST_DATA "/EMPTY.BBS").size(), 488u);
}

// A board laid out as a DOS emulator's drives: its configuration names its own drives and never
// changes, and Palvex is told which host directory each drive is.
TEST(Program, ServesABoardOnAnEmulatorsDrives) {
  Scratch dir;
  std::string config = readFile(PALVEX_EXAMPLES "/PALVEX.CFG");
  std::string header = "Palvex configuration for the example board\r\n\r\nBULLETIN\r\n";
  ASSERT_EQ(config.substr(0, header.size()), header);
  config.replace(0, header.size(),
                 "Palvex configuration for the example board\r\nC:\\BBS\\\r\n"
                 "D:\\DISPLAY\\LEVELS\r\n");
  dir.write("srv/bbs/PALVEX/PALVEX.CFG", config);
  dir.write("srv/bbs/bbs/users.dat", kExampleUsers);
  dir.write("srv/display/Display/LEVELS.BBS", "old bulletin");
  auto result = testing::runCommand({testing::palvexBinary(), "-C", "srv/bbs/PALVEX", "--drive", "C=..",
                                     "--drive", "d=../../display"},
                                    dir.path());
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.output, kBanner);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(dir.read("srv/display/Display/LEVELS.BBS"), readFile(PALVEX_TEST_DATA "/EXAMPLE.BBS"));
  EXPECT_EQ(dir.read("srv/bbs/bbs/users.dat"), kExampleUsers);
  EXPECT_EQ(dir.read("srv/bbs/PALVEX/PALVEX.CFG"), config);
}

// The share cell of each table row, in order: the 7 bytes after a row's last "@X1B".
std::vector<std::string> shareCells(const std::string& display) {
  std::vector<std::string> cells;
  std::size_t start = 0;
  for (auto end = display.find("\r\n"); end != std::string::npos;
       start = end + 2, end = display.find("\r\n", start)) {
    std::string line = display.substr(start, end - start);
    if (line.find("@X10\xB3") == std::string::npos) continue;  // not a row
    cells.push_back(line.substr(line.rfind("@X1B") + 4, 7));
  }
  return cells;
}

TEST(Program, SharesOfTinyBoards) {
  const std::string config = "Tiny\r\n\r\nTINY\r\nlevels\r\n10\r\nA\r\n20\r\nB\r\n";
  struct Case {
    std::vector<std::int16_t> users;
    std::string trailing;  // bytes after the last whole record
    std::vector<std::string> shares;
  };
  const std::vector<Case> cases = {
      {{10}, "", {" 100.00", "   0.00"}},
      {{}, "", {"   0.00", "   0.00"}},
      {{}, std::string(1023, '\x0A'), {"   0.00", "   0.00"}},
      {{10, 20, 20}, std::string(452, '\x0A'), {"  33.33", "  66.67"}},
  };
  for (const auto& c : cases) {
    Scratch dir;
    dir.write("PALVEX.CFG", config);
    tools::writeUserFile(dir / "USERS.DAT", c.users);
    std::string users = dir.read("USERS.DAT") + c.trailing;
    dir.write("USERS.DAT", users);
    auto result = runPalvex(dir.path());
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(shareCells(dir.read("TINY.BBS")), c.shares);
    EXPECT_EQ(dir.read("USERS.DAT"), users);
  }
}

TEST(Program, FailedRunsChangeNoFile) {
  struct Case {
    std::string prefix;
    std::string base;
    int status;
    std::string report;
  };
  const std::vector<Case> cases = {
      {"NOUSERS\\", "BULLETIN", 76, "Path not found in module PALVEX20 at address 0003:0020"},
      {"BBS", "BULLETIN", 53, "File not found in module PALVEX20 at address 0003:0020"},
      {"", "STATISTICS", 64, "Bad file name in module PALVEX20 at address 0004:0010"},
      {"", "PIPE:", 68, "Device unavailable in module PALVEX20 at address 0004:0010"},
      {"", std::string(1, testing::absentDriveLetter()) + ":\\BULLETIN", 68,
       "Device unavailable in module PALVEX20 at address 0004:0010"},
      {"", "OLD", 75, "Path/File access error in module PALVEX20 at address 0004:0020"},
      {"", "NODIR\\BULLETIN", 76, "Path not found in module PALVEX20 at address 0004:0020"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report);
    Scratch dir;
    std::string config = "x\r\n" + c.prefix + "\r\n" + c.base + "\r\nx\r\n10\r\nTen\r\n";
    dir.write("PALVEX.CFG", config);
    dir.write("USERS.DAT", kExampleUsers);
    dir.write("BULLETIN.BBS", "old bulletin");
    dir.write("OLD.BBS/KEEP", "a directory where the display file should be");
    auto before = dir.names();
    auto result = runPalvex(dir.path());
    EXPECT_EQ(result.exitStatus, c.status);
    EXPECT_EQ(result.output, kBanner + "\r\n" + c.report + "\r\n");
    EXPECT_EQ(dir.read("USERS.DAT"), kExampleUsers);
    EXPECT_EQ(dir.read("BULLETIN.BBS"), "old bulletin");
    EXPECT_EQ(dir.names(), before);
  }
}

TEST(Program, WithoutConfigurationReportsFileNotFound) {
  Scratch dir;
  dir.write("USERS.DAT", std::string(2048, '\0'));
  auto result = runPalvex(dir.path());
  EXPECT_EQ(result.exitStatus, 53);
  EXPECT_EQ(result.output,
            kBanner + "\r\nFile not found in module PALVEX20 at address 0002:0020\r\n");
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"USERS.DAT"});
}

// A program linked whole needs no descriptor to start, so even the lowest limit gets the board's
// own reports, where a loader would stop before main.
TEST(StaticProgram, UnderADescriptorLimitReportsTheFileItCannotOpen) {
  if (testing::onWindows()) GTEST_SKIP() << "descriptor limits are POSIX's";
  if (!PALVEX_LINKED_WHOLE) GTEST_SKIP() << "this build links palvex's runtime dynamically";
  struct Case {
    int limit;
    int status;
    std::string report;
  };
  // Standard input, output and error take 0 to 2; the configuration is closed before the user
  // file is opened, and the display file needs its directory and the temporary file.
  const std::vector<Case> cases = {
      {3, 53, "\r\nFile not found in module PALVEX20 at address 0002:0020\r\n"},
      {4, 67, "\r\nToo many files in module PALVEX20 at address 0004:0020\r\n"},
      {5, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    Scratch dir;
    dir.write("PALVEX.CFG", readFile(PALVEX_EXAMPLES "/PALVEX.CFG"));
    dir.write("USERS.DAT", kExampleUsers);
    auto result = testing::runCommand(
        {"/bin/sh", "-c", "ulimit -n \"$1\" && exec \"$0\"", PALVEX_BINARY,
         std::to_string(c.limit)},
        dir.path());
    EXPECT_EQ(result.exitStatus, c.status);
    EXPECT_EQ(result.output, kBanner + c.report);
    EXPECT_EQ(result.errors, "");
    if (c.status == 0) {
      EXPECT_EQ(dir.read("BULLETIN.BBS"), readFile(PALVEX_TEST_DATA "/EXAMPLE.BBS"));
    }
  }
}

TEST(Program, BadConfigurationStopsBeforeAnythingIsWritten) {
  struct Case {
    std::string config;
    int status;
    std::string report;
  };
  const std::string header = "Palvex\r\n\r\nBULLETIN\r\nlevels\r\n";
  std::string fifteen = header;
  for (int i = 1; i <= 15; ++i) fifteen += "10\r\nTen\r\n";
  const std::vector<Case> cases = {
      {"Palvex\r\n", 62, "Input past end of file in module PALVEX20 at address 0002:0070"},
      {header + "10\r\n", 62, "Input past end of file in module PALVEX20 at address 0002:0070"},
      {header + "1E39\r\nx\r\n", 6, "Overflow in module PALVEX20 at address 0002:0090"},
      {header + "1E309\r\nx\r\n", 6, "Overflow in module PALVEX20 at address 0002:0080"},
      {header + "20.5%\r\nx\r\n", 13, "Type mismatch in module PALVEX20 at address 0002:0080"},
      {header + std::string(32767, 'x') + "\r\n", 5,
       "Illegal function call in module PALVEX20 at address 0002:0070"},
      {header + "10\r\nTen\r\n\r\n" + std::string(32767, ' ') + "\r\n", 5,
       "Illegal function call in module PALVEX20 at address 0002:0070"},
      {fifteen + "\r\n\r\nx\r\n", 9, "Subscript out of range in module PALVEX20 at address 0002:00A0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report);
    Scratch dir;
    dir.write("PALVEX.CFG", c.config);
    dir.write("USERS.DAT", std::string(1024, '\x01'));
    dir.write("BULLETIN.BBS", "old bulletin");
    auto result = runPalvex(dir.path());
    EXPECT_EQ(result.exitStatus, c.status);
    EXPECT_EQ(result.output, kBanner + "\r\n" + c.report + "\r\n");
    EXPECT_EQ(dir.read("PALVEX.CFG"), c.config);
    EXPECT_EQ(dir.read("USERS.DAT"), std::string(1024, '\x01'));
    EXPECT_EQ(dir.read("BULLETIN.BBS"), "old bulletin");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"BULLETIN.BBS", "PALVEX.CFG", "USERS.DAT"}));
  }
}

TEST(Program, OnATerminalAsksForAKey) {
  if (testing::onWindows()) GTEST_SKIP() << "pseudo-terminals are POSIX's";
  Scratch dir;
  auto result = runPalvexOnTerminal(dir.path(), "Hit any key to return to system", 'x');
  EXPECT_EQ(result.exitStatus, 53);
  // Colours are set with escape sequences only on a terminal, and reset at the end.
  EXPECT_NE(result.output.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(result.output.find("File not found in module PALVEX20"), std::string::npos);
  auto prompt = result.output.find("\r\nHit any key to return to system");
  ASSERT_NE(prompt, std::string::npos);
  EXPECT_EQ(result.output.substr(result.output.size() - 6), "\r\n\x1b[0m");
  EXPECT_EQ(result.output.find('x', prompt), std::string::npos);  // the key is not echoed
}

}  // namespace
}  // namespace palvex
