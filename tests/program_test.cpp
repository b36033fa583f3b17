// The whole program, run as a process in a directory of its own.
#include <gtest/gtest.h>

#include <filesystem>

#include "board_generator.h"
#include "runtime/runtime_error.h"
#include "support/platform.h"
#include "support/process.h"
#include "support/scratch.h"

namespace palvex {
namespace {

using test_support::readFile;
using test_support::runPalvex;
using test_support::runPalvexOnTerminal;
using test_support::Scratch;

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
  auto result = test_support::runCommand({test_support::palvexBinary(), "-C", "srv/bbs/PALVEX",
                                          "--drive", "C=..", "--drive", "d=../../display"},
                                         dir.path());
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.output, kBanner);
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(dir.read("srv/display/Display/LEVELS.BBS"), readFile(PALVEX_TEST_DATA "/EXAMPLE.BBS"));
  EXPECT_EQ(dir.read("srv/bbs/bbs/users.dat"), kExampleUsers);
  EXPECT_EQ(dir.read("srv/bbs/PALVEX/PALVEX.CFG"), config);
}

// -v says on standard error what the run wrote, for a log: the display file as the configuration
// names it, the host file it came to, and the records and levels it counted; a quiet run says it
// too, and a failed one says only its error.
TEST(Program, VerboseSaysWhatTheRunWrote) {
  struct Case {
    const char* name;
    std::string config;
    std::vector<std::int16_t> users;
    std::string trailing;  // bytes after the last whole record
    std::vector<std::string> arguments;
    std::string line;  // what follows "palvex: wrote ", @ for the scratch directory
  };
  const std::string oneLevel = "One\r\nC:\\BBS\\\r\nC:\\BBS\\DISPLAY\\Levels\r\nx\r\n10\r\nA\r\n";
  const std::vector<Case> cases = {
      {"one record and one level, on a drive",
       oneLevel,
       {10},
       std::string(1023, '\x0A'),
       {"-v", "-q", "--drive", "C=."},
       "C:\\BBS\\DISPLAY\\Levels.BBS (@/BBS/DISPLAY/LEVELS.BBS): 1 record, 1 level"},
      {"no records and no levels",
       "None\r\n\r\nEMPTY\r\nx\r\n",
       {},
       "",
       {"--verbose"},
       "EMPTY.BBS (@/EMPTY.BBS): 0 records, 0 levels"},
      {"three records, two levels",
       "Two\r\n\r\nTWO\r\nx\r\n10\r\nA\r\n20\r\nB\r\n",
       {10, 20, 20},
       "",
       {"-qv"},
       "TWO.BBS (@/TWO.BBS): 3 records, 2 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch dir;
    std::filesystem::create_directories(dir / "BBS" / "DISPLAY");
    dir.write("PALVEX.CFG", c.config);
    tools::writeUserFile(dir / (c.config == oneLevel ? "BBS/USERS.DAT" : "USERS.DAT"), c.users);
    if (!c.trailing.empty()) {
      dir.write("BBS/USERS.DAT", dir.read("BBS/USERS.DAT") + c.trailing);
    }
    std::vector<std::string> argv = {test_support::palvexBinary()};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    auto result = test_support::runCommand(argv, dir.path());
    EXPECT_EQ(result.exitStatus, 0) << result.errors;
    std::string line = "palvex: wrote " + c.line + "\n";
    line.replace(line.find('@'), 1, std::filesystem::canonical(dir.path()).generic_string());
    EXPECT_EQ(result.errors, line);
  }
  // A display file behind a link: the file the run replaced, where the link leads.
  if (!test_support::onWindows()) {
    Scratch dir;
    dir.write("PALVEX.CFG", "Link\r\n\r\nLINKED\r\nx\r\n");
    tools::writeUserFile(dir / "USERS.DAT", {});
    dir.write("REAL/TARGET.BBS", "old");
    std::filesystem::create_symlink("REAL/TARGET.BBS", dir / "LINKED.BBS");
    auto result = test_support::runCommand({test_support::palvexBinary(), "-qv"}, dir.path());
    EXPECT_EQ(result.errors, "palvex: wrote LINKED.BBS (" +
                                 std::filesystem::canonical(dir.path()).generic_string() +
                                 "/REAL/TARGET.BBS): 0 records, 0 levels\n");
  }
  Scratch empty;
  auto failed = test_support::runCommand({test_support::palvexBinary(), "-qv"}, empty.path());
  EXPECT_EQ(failed.exitStatus, 53);
  EXPECT_EQ(failed.errors.find("wrote"), std::string::npos) << failed.errors;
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
      {"", std::string(1, test_support::absentDriveLetter()) + ":\\BULLETIN", 68,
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
  // The directory searched is the one the run started in.
  std::string here = std::filesystem::canonical(dir.path()).generic_string();
  EXPECT_EQ(result.errors,
            "palvex: PALVEX.CFG (" + here + "/PALVEX.CFG): no such file in " + here + "\n");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"USERS.DAT"});
}

// A program linked whole needs no descriptor to start, so even the lowest limit gets the board's
// own reports, where a loader would stop before main.
TEST(StaticProgram, UnderADescriptorLimitReportsTheFileItCannotOpen) {
  if (test_support::onWindows()) GTEST_SKIP() << "descriptor limits are POSIX's";
  if (!PALVEX_LINKED_WHOLE) GTEST_SKIP() << "this build links palvex's runtime dynamically";
  struct Case {
    int limit;
    int status;
    std::string report;
  };
  // Standard input, output and error take 0 to 2; each file is opened from the directory the
  // walk holds, the configuration is closed before the user file is opened, and the display file
  // needs its directory and the temporary file.
  const std::vector<Case> cases = {
      {3, 53, "\r\nFile not found in module PALVEX20 at address 0002:0020\r\n"},
      {4, 53, "\r\nFile not found in module PALVEX20 at address 0002:0020\r\n"},
      {5, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    Scratch dir;
    dir.write("PALVEX.CFG", readFile(PALVEX_EXAMPLES "/PALVEX.CFG"));
    dir.write("USERS.DAT", kExampleUsers);
    auto result = test_support::runCommand({"/bin/sh", "-c", "ulimit -n \"$1\" && exec \"$0\"",
                                            PALVEX_BINARY, std::to_string(c.limit)},
                                           dir.path());
    EXPECT_EQ(result.exitStatus, c.status);
    EXPECT_EQ(result.output, kBanner + c.report);
    if (c.status == 0) {
      EXPECT_EQ(result.errors, "");
      EXPECT_EQ(dir.read("BULLETIN.BBS"), readFile(PALVEX_TEST_DATA "/EXAMPLE.BBS"));
    } else {
      EXPECT_TRUE(result.errors.starts_with("palvex: PALVEX.CFG (")) << result.errors;
      EXPECT_TRUE(result.errors.ends_with("): no file handle is free: too many files are open\n"))
          << result.errors;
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
      {fifteen + "\r\n\r\nx\r\n", 9,
       "Subscript out of range in module PALVEX20 at address 0002:00A0"},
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

// A configuration saved in UTF-8 with the byte-order mark writes the display file its code page
// 437 twin writes; every other line, and every file without the mark, is read byte for byte.
TEST(Program, DescriptionsSavedInUtf8WithTheMark) {
  const std::string mark = "\xEF\xBB\xBF";
  auto config = [](const std::string& first, const std::string& base, const std::string& ends,
                   const std::vector<std::string>& descriptions, const std::string& tail = "") {
    std::string text = first + ends + ends + base + ends + "levels" + ends;
    int level = 10;
    for (const auto& d : descriptions) {
      text += std::to_string(level) + ends + d + ends;
      level += 10;
    }
    return text + tail;
  };
  struct Case {
    std::string name;
    std::string config;
    std::string twin;
  };
  const std::vector<Case> cases = {
      {"CR LF", config(mark + "x", "B", "\r\n", {"Caf\xC3\xA9", "\xC3\x86sir \xC2\xBD"}),
       config("x", "B", "\r\n", {"Caf\x82", "\x92sir \xAB"})},
      {"LF", config(mark + "x", "B", "\n", {"Caf\xC3\xA9", "Stra\xC3\237e"}),
       config("x", "B", "\n", {"Caf\x82", "Stra\341e"})},
      // A glyph the PC shows for a control byte is no control byte here: U+266A is no CR.
      {"outside code page 437",
       config(mark + "x", "B", "\r\n", {"\xE2\x82\xAC 5 \xE2\x99\xAA", "\xF0\x9F\x98\x80!"}),
       config("x", "B", "\r\n", {"? 5 ?", "?!"})},
      {"cut to 26 after decoding",
       config(mark + "x", "B", "\r\n", {"Cr\xC3\xA8me br\xC3\xBBl\xC3\251e for everyone!!"}),
       config("x", "B", "\r\n", {"Cr\x8Ame br\x96l\202e for everyone!!"})},
      // Only the data before the first Ctrl-Z must be UTF-8.
      {"after Ctrl-Z", config(mark + "x", "B", "\r\n", {"Caf\xC3\xA9"}, "\x1A\xFF"),
       config("x", "B", "\r\n", {"Caf\x82"})},
      {"not UTF-8 after the mark", config(mark + "x", "B", "\r\n", {"Caf\x82", "Caf\xC3\xA9"}),
       config("x", "B", "\r\n", {"Caf\x82", "Caf\xC3\xA9"})},
      {"a surrogate is not UTF-8", config(mark + "x", "B", "\r\n", {"\xED\xA0\x80"}),
       config("x", "B", "\r\n", {"\xED\xA0\x80"})},
      // The name lines are names, read as they stand.
      {"a name line in UTF-8", config(mark + "x", "CAF\xC3\x89", "\r\n", {"Caf\xC3\xA9"}),
       config("x", "CAF\xC3\x89", "\r\n", {"Caf\x82"})},
      // Without the mark nothing is guessed: the bytes are code page 437.
      {"no mark", config("x", "B", "\n", {"Caf\xC3\xA9"}), config("x", "B", "\n", {"Caf\xC3\xA9"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string written[2];
    for (int i = 0; i < 2; ++i) {
      Scratch dir;
      dir.write("PALVEX.CFG", i == 0 ? c.config : c.twin);
      dir.write("USERS.DAT", kExampleUsers);
      auto result = runPalvex(dir.path());
      EXPECT_EQ(result.exitStatus, 0) << result.errors;
      // By path, not by name: Windows gives the file a name in its own characters.
      for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        auto name = entry.path().filename();
        if (name == "PALVEX.CFG" || name == "USERS.DAT") continue;
        EXPECT_TRUE(written[i].empty());
        auto chars = name.u8string();
        written[i] = std::string(chars.begin(), chars.end()) + "\n" + readFile(entry.path());
      }
    }
    if (c.name == "no mark") {
      EXPECT_NE(written[0].find("Caf\xC3\xA9                    "), std::string::npos);
    } else {
      EXPECT_EQ(written[0], written[1]);
    }
  }
}

// The mistakes sysops make, each named on standard error with its line or path; the console gets
// the board's own report, unchanged.
TEST(Program, FailedRunsExplainThemselves) {
  struct Case {
    std::string config;
    int status;
    std::string report;
    std::string explanation;  // '@' stands for the board's directory
  };
  const std::string header = "Palvex\r\n\r\nBULLETIN\r\nlevels\r\n";
  std::string sixteen = header;
  for (int i = 1; i <= 16; ++i) sixteen += std::to_string(i) + "\r\nLevel\r\n";
  const std::vector<Case> cases = {
      {"Palvex\r\n\r\n", 62, "0002:0070",
       "PALVEX.CFG line 3: line 3, the display file's name, is missing (the file ends)"},
      {header + "10\r\nTen\r\n\r\n20\r\nTwenty\r\n", 62, "0002:0070",
       "PALVEX.CFG line 10: the description of level 0 (line 9, \"Twenty\", holds no number) is "
       "missing (the file ends); line 7 is blank where a level belongs and line 8, \"20\", holds "
       "one, so from there on levels and descriptions pair with the wrong lines (a blank line "
       "too many?)"},
      {header + "10\r\nTen\r\n20\nTwenty\n", 62, "0002:0070",
       "PALVEX.CFG line 8: the description of level 20 is missing (the file ends); "
       "line 7 holds an LF that ends no line: this file's lines end with CR LF, and lines added "
       "with LF alone run together"},
      {header + "30\r\n", 62, "0002:0070",
       "PALVEX.CFG line 6: the description of level 30 is missing (the file ends)"},
      {header + "10\r\nTen\r\n 1e39\r\nHuge\r\n", 6, "0002:0090",
       "PALVEX.CFG line 7: \"1e39\" is too large for a level"},
      {header + "1E309\r\nx\r\n", 6, "0002:0080",
       "PALVEX.CFG line 5: \"1E309\" is too large for a number"},
      {header + "20.5%\r\nx\r\n", 13, "0002:0080",
       "PALVEX.CFG line 5: \"20.5%\": its type mark does not fit the number"},
      {header + std::string(32767, 'x') + "\r\n", 5, "0002:0070",
       "PALVEX.CFG line 5: the line is longer than 32766 bytes"},
      {sixteen, 9, "0002:00A0", "PALVEX.CFG line 35: a 16th level; at most 15"},
      {"x\r\nBBS\r\nBULLETIN\r\nx\r\n", 53, "0003:0020",
       "BBSUSERS.DAT (@/BBSUSERS.DAT): no such file in @; line 2 \"BBS\" does not end with \\, "
       "so USERS.DAT is joined to its last name"},
      {"x\r\nNOUSERS\\\r\nBULLETIN\r\nx\r\n", 76, "0003:0020",
       "NOUSERS\\USERS.DAT (@/NOUSERS/USERS.DAT): the directory @/NOUSERS does not exist"},
      {"x\r\n\r\nDISPLAY\\LEVELS\r\nx\r\n", 76, "0004:0020",
       "DISPLAY\\LEVELS.BBS (@/DISPLAY/LEVELS.BBS): the directory @/DISPLAY does not exist; "
       "nothing was written"},
      {"x\r\n\r\nPLAIN\\LEVELS\r\nx\r\n", 76, "0004:0020",
       "PLAIN\\LEVELS.BBS (@/PLAIN/LEVELS.BBS): @/PLAIN is not a directory; nothing was written"},
      {"x\r\n\r\nOLD\r\nx\r\n", 75, "0004:0020",
       "OLD.BBS (@/OLD.BBS): it is a directory; nothing was written"},
      {"x\r\n\r\nSTATISTICS\r\nx\r\n", 64, "0004:0010",
       "STATISTICS.BBS: not a valid file name: a drive, then names of at most 8 characters with "
       "at most 3 after a dot, between backslashes; line 3 \"STATISTICS\" has more than 8 "
       "characters in its last name: with .BBS appended, nine or more characters before a dot "
       "count as a second dot; nothing was written"},
      {"x\r\n\r\nPIPE:\r\nx\r\n", 68, "0004:0010",
       "PIPE:.BBS: a device, or a drive that does not exist; nothing was written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.explanation);
    Scratch dir;
    dir.write("PALVEX.CFG", c.config);
    dir.write("USERS.DAT", std::string(1024, '\x01'));
    dir.write("BULLETIN.BBS", "old bulletin");
    dir.write("PLAIN", "a file where a directory should be");
    dir.write("OLD.BBS/KEEP", "a directory where the display file should be");
    const auto before = test_support::allNames(dir.path());
    for (bool quiet : {false, true}) {
      auto result = test_support::runCommand(
          quiet ? std::vector<std::string>{test_support::palvexBinary(), "-q"}
                : std::vector<std::string>{test_support::palvexBinary()},
          dir.path());
      EXPECT_EQ(result.exitStatus, c.status);
      std::string report = "\r\n" + std::string(errorMessage(c.status)) +
                           " in module PALVEX20 at address " + c.report + "\r\n";
      EXPECT_EQ(result.output, (quiet ? "" : kBanner) + report);
      std::string explanation = "palvex: " + c.explanation + "\n";
      const std::string here = std::filesystem::canonical(dir.path()).generic_string();
      explanation = test_support::withPath(explanation, here);
      EXPECT_EQ(result.errors, explanation);
    }
    EXPECT_EQ(test_support::allNames(dir.path()), before);
    EXPECT_EQ(dir.read("BULLETIN.BBS"), "old bulletin");
  }
}

TEST(Program, OnATerminalAsksForAKey) {
  if (test_support::onWindows()) GTEST_SKIP() << "pseudo-terminals are POSIX's";
  Scratch dir;
  auto result = runPalvexOnTerminal(dir.path(), {.waitFor = "Hit any key to return to system"});
  EXPECT_EQ(result.exitStatus, 53);
  // Colours are set with escape sequences only on a terminal, and reset at the end.
  EXPECT_NE(result.output.find("\x1b[2J"), std::string::npos);
  auto report = result.output.find("File not found in module PALVEX20");
  EXPECT_NE(report, std::string::npos);
  auto prompt = result.output.find("\r\nHit any key to return to system");
  ASSERT_NE(prompt, std::string::npos);
  // The explanation comes between the report and the prompt.
  auto explained = result.output.find("palvex: PALVEX.CFG (");
  EXPECT_GT(explained, report);
  EXPECT_LT(explained, prompt);
  EXPECT_EQ(result.output.substr(result.output.size() - 6), "\r\n\x1b[0m");
  EXPECT_EQ(result.output.find('x', prompt), std::string::npos);  // the key is not echoed
}

// A quiet run is an unattended one: on a terminal (a scheduled run inside screen, tmux, script or
// a container's terminal) it reports and explains its error and ends at once, with no key typed.
TEST(Program, AQuietRunOnATerminalNeverWaitsForAKey) {
  if (test_support::onWindows()) GTEST_SKIP() << "pseudo-terminals are POSIX's";
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"-q"}, {"--quiet", "--color=always"}, {"-qv"}}) {
    SCOPED_TRACE(arguments.front());
    Scratch dir;
    auto result = runPalvexOnTerminal(dir.path(), {.waitFor = "File not found in module",
                                                   .key = '\0',
                                                   .arguments = arguments,
                                                   .timeoutSeconds = 10});
    EXPECT_EQ(result.signal, 0) << "still waiting: " << result.output;
    EXPECT_EQ(result.exitStatus, 53);
    EXPECT_NE(result.output.find("palvex: PALVEX.CFG ("), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("Hit any key"), std::string::npos);
    EXPECT_EQ(result.modesAfter, result.modesBefore);
  }
}

// Keys typed before the prompt appears (a key held down when the error came, keys typed ahead)
// are not taken for the answer: the prompt waits for a key typed after it.
TEST(Program, AKeyTypedBeforeThePromptLeavesItWaiting) {
  if (test_support::onWindows()) GTEST_SKIP() << "pseudo-terminals are POSIX's";
  Scratch dir;
  // A whole line and a line begun: the two ways the terminal holds what was typed ahead.
  auto result = runPalvexOnTerminal(
      dir.path(), {.waitFor = "Hit any key to return to system", .typedFirst = "x\ry"});
  EXPECT_TRUE(result.waitedForKey) << result.output;
  EXPECT_EQ(result.exitStatus, 53);
  EXPECT_EQ(result.modesAfter, result.modesBefore);
}

// Every signal from outside that would end the run at the key prompt gives the terminal its echo
// and colours back, and the run ends as the signal ends it; one that the run was started with
// ignored stays ignored, and the prompt goes on waiting.
TEST(Program, ASignalAtTheKeyPromptGivesTheTerminalBack) {
  if (test_support::onWindows()) GTEST_SKIP() << "pseudo-terminals and POSIX signals are POSIX's";
  using test_support::Signal;
  struct Case {
    const char* name;
    Signal signal;
    bool typed = false;    // ^C or ^\ typed at the terminal
    bool ignored = false;  // palvex started with the signal ignored
  };
  const std::vector<Case> cases = {
      {"SIGINT", Signal::Interrupt},
      {"SIGTERM", Signal::Terminate},
      {"SIGHUP", Signal::HangUp},
      {"SIGQUIT", Signal::Quit},
      {"SIGUSR1", Signal::User1},
      {"SIGUSR2", Signal::User2},
      {"SIGALRM", Signal::Alarm},
      {"SIGVTALRM", Signal::VirtualAlarm},
      {"SIGPROF", Signal::Profile},
      {"SIGPOLL", Signal::Poll},
      {"^C typed", Signal::Interrupt, true},
      {"^\\ typed", Signal::Quit, true},
      {"^\\ typed, SIGQUIT ignored", Signal::Quit, true, true},
      {"SIGALRM ignored", Signal::Alarm, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch dir;
    auto result = runPalvexOnTerminal(
        dir.path(), {.waitFor = "Hit any key to return to system",
                     .key = c.ignored ? 'x' : '\0',
                     .signal = c.signal,
                     .signalTyped = c.typed,
                     .ignored = c.ignored ? std::optional(c.signal) : std::nullopt});
    ASSERT_NE(result.modesBefore, "");
    EXPECT_EQ(result.modesAfter, result.modesBefore);
    EXPECT_TRUE(result.output.ends_with("\x1b[0m")) << result.output;
    if (c.ignored) {
      EXPECT_TRUE(result.waitedForKey);
      EXPECT_EQ(result.exitStatus, 53);
    } else {
      EXPECT_EQ(result.signal, test_support::signalNumber(c.signal));
    }
  }
}

}  // namespace
}  // namespace palvex
