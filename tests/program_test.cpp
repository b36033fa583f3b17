// The whole program, run as a process in a directory of its own.
#include <gtest/gtest.h>

#include "support/process.h"
#include "support/scratch.h"

namespace palvex {
namespace {

using testing::runPalvex;
using testing::runPalvexOnTerminal;
using testing::Scratch;

const std::string kBanner =
    "Palvex v2.0\r\n"
    "Freeware (C) 2026 The Palvex Developers\r\n";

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

TEST(Program, BadConfigurationStopsBeforeAnythingIsWritten) {
  struct Case {
    std::string config;
    int status;
    std::string report;
  };
  const std::string header = "Palvex\r\n\r\nBULLETIN\r\nlevels\r\n";
  const std::vector<Case> cases = {
      {"Palvex\r\n", 62, "Input past end of file in module PALVEX20 at address 0002:0070"},
      {header + "10\r\n", 62, "Input past end of file in module PALVEX20 at address 0002:0070"},
      {header + "1E39\r\nx\r\n", 6, "Overflow in module PALVEX20 at address 0002:0090"},
      {header + "1E309\r\nx\r\n", 6, "Overflow in module PALVEX20 at address 0002:0080"},
      {header + "20.5%\r\nx\r\n", 13, "Type mismatch in module PALVEX20 at address 0002:0080"},
      {header + std::string(32767, 'x') + "\r\n", 5,
       "Illegal function call in module PALVEX20 at address 0002:0070"},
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
