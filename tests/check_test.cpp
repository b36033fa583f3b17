// palvex --check on the boards sysops get wrong: what it finds, its exit status, and that it
// leaves every file as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "board_generator.h"
#include "host/clock.h"
#include "report/check.h"
#include "report/check_json.h"
#include "support/platform.h"
#include "support/process.h"
#include "support/scratch.h"

namespace palvex {
namespace {

namespace fs = std::filesystem;
using test_support::readFile;
using test_support::Scratch;

// Every file below `root` with its bytes, and every directory with its permissions.
std::map<std::string, std::string> treeOf(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string name = fs::relative(entry.path(), root).generic_string();
    auto mode = std::to_string(static_cast<int>(fs::status(entry.path()).permissions()));
    tree[name] = entry.is_directory() ? "directory " + mode : mode + " " + readFile(entry.path());
  }
  return tree;
}

constexpr int kFindings = 3;
// What every check by root says beside its findings, without changing its status.
const std::string kRootNote =
    "checked as root, whom no permission, access list or sticky directory refuses: a run as "
    "another account may be refused what this check allows; check as that account with --check "
    "--user ACCOUNT";
const std::string kHeader = "Palvex\r\n\r\nBULLETIN\r\nlevels\r\n";

// UTF-16 as an editor saves it ("Unicode"): each byte of ASCII `text` beside a NUL.
std::string utf16(const std::string& text, bool bigEndian, bool mark) {
  std::string bytes = mark ? (bigEndian ? "\xFE\xFF" : "\xFF\xFE") : "";
  for (char c : text) bytes += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
  return bytes;
}

std::string withBoard(const std::string& text, const std::string& here) {
  return test_support::withPath(text, here, '~');
}

struct Expected {
  std::string code;
  std::string severity;
  std::size_t line;  // 0 for none
  bool operator==(const Expected&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Expected& e) {
  return out << e.code << " " << e.severity << " " << e.line;
}

// A board as a sysop got it wrong, and what the run and --check say of it.
struct Mistake {
  std::string name;
  std::string config;
  std::vector<std::int16_t> users;
  int run;                           // the run's exit status
  int check;                         // --check's
  std::string line;                  // the run's line on standard error, without "palvex: "
  std::vector<Expected> findings;    // in the order --check gives them
  std::vector<std::string> shown{};  // lines of --check's text, in order
  std::vector<std::string> arguments{};
  std::string trailing{};  // bytes after the user file's last record
  bool posixOnly = false;  // where the host's drives are C: at its root alone
};

// '~' in a case stands for the board's directory.
const std::vector<Mistake>& mistakes() {
  const std::string kNotAName =
      "not a valid file name: a drive, then names of at most 8 characters with at most 3 after a "
      "dot, between backslashes";
  // No board of the table has a display file yet.
  const std::string kNothing = "; nothing was written";
  const std::string kWrong = ", so from there on levels and descriptions pair with the wrong lines";
  const std::string five =
      "Palvex configuration\r\nC:\\BBS\\\r\nC:\\BBS\\DISPLAY\\LEVELS\r\nLevels follow\r\n"
      "10\r\nNew callers\r\n20\r\nRegular users\r\n30\r\nOld hands\r\n40\r\nStaff\r\n255\r\n"
      "Sysop\r\n";
  auto without = [&](int line) {
    std::string rest = five;
    std::size_t from = 0;
    for (int n = 1; n < line; ++n) from = rest.find("\r\n", from) + 2;
    return rest.erase(from, rest.find("\r\n", from) + 2 - from);
  };
  const std::string utf16Board = "Palvex\r\n\r\nBULLETIN\r\nlevels\r\n10\r\nTen\r\n";
  const std::string utf16Fix =
      "which palvex reads as code page 437 with a NUL byte beside each character; save it as "
      "UTF-8 with BOM (Notepad: Save as, Encoding \"UTF-8 with BOM\"), or convert it: iconv -f ";
  static const std::vector<Mistake> cases = {
      {"a clean board",
       kHeader + "10\r\nTen\r\n20\r\nTwenty\r\n",
       {10, 20, 20},
       0,
       0,
       "",
       {},
       {"Configuration: PALVEX.CFG -> ~/PALVEX.CFG", "  line ends CR LF, code page 437",
        "User file:     USERS.DAT -> ~/USERS.DAT", "  3072 bytes, 3 records",
        "Display file:  BULLETIN.BBS -> ~/BULLETIN.BBS",
        "Line   Level  Description                  Users      %",
        "   5     10  Ten                             1  33.33",
        "   7     20  Twenty                          2  66.67",
        "The run would write the display file; nothing to look at."}},
      // Levels and descriptions out of step: the first line that breaks the pairing.
      {"a blank line between the pairs",
       kHeader + "10\r\nTen\r\n\r\n20\r\nTwenty\r\n\r\n",
       {10},
       0,
       kFindings,
       "",
       {{"lines-mispaired", "warning", 7}},
       {"   7      0  20                              0   0.00",
        "   9      0                                  0   0.00", "Findings:",
        "  line 7 is blank where a level belongs and line 8, \"20\", holds one" + kWrong +
            " (a blank line too many?)"}},
      {"one stray blank line",
       kHeader + "10\r\nTen\r\n\r\n20\r\nTwenty\r\n",
       {10},
       62,
       62,
       "PALVEX.CFG line 10: the description of level 0 (line 9, \"Twenty\", holds no number) is "
       "missing (the file ends); line 7 is blank where a level belongs and line 8, \"20\", holds "
       "one" +
           kWrong + " (a blank line too many?)",
       {{"lines-mispaired", "warning", 7}},
       {"The run would stop with error 62:",
        "  Input past end of file in module PALVEX20 at address 0002:0070"}},
      {"the title line deleted",
       without(1),
       {10},
       62,
       62,
       "PALVEX.CFG line 14: the description of level 0 (line 13, \"Sysop\", holds no number) is "
       "missing (the file ends); line 4, \"10\", holds a level where the heading belongs" +
           kWrong + " (one of the four header lines missing before line 4?)",
       {{"name-refused", "error", 2},
        {"folder-without-backslash", "warning", 2},
        {"name-refused", "error", 3},
        {"lines-mispaired", "warning", 4}},
       // The table as read up to the error shows the mispairing.
       {"   5      0  20                              -      -",
        "  11      0  255                             -      -"}},
      {"the heading deleted",
       without(4),
       {10},
       62,
       62,
       "PALVEX.CFG line 14: the description of level 0 (line 13, \"Sysop\", holds no number) is "
       "missing (the file ends); line 4, \"10\", holds a level where the heading belongs" +
           kWrong + " (one of the four header lines missing before line 4?)",
       {{"lines-mispaired", "warning", 4}},
       {},
       {"--drive", "C=~"}},
      {"a description deleted",
       without(6),
       {10},
       62,
       62,
       "PALVEX.CFG line 14: the description of level 0 (line 13, \"Sysop\", holds no number) is "
       "missing (the file ends); line 6, \"20\", holds a level where the description of level 10 "
       "belongs" +
           kWrong + " (that description missing before line 6?)",
       {{"lines-mispaired", "warning", 6}},
       {},
       {"--drive", "C=~"}},
      {"a level deleted",
       without(7),
       {10},
       62,
       62,
       "PALVEX.CFG line 14: the description of level 0 (line 13, \"Sysop\", holds no number) is "
       "missing (the file ends); line 7, \"Regular users\", holds no number where a level "
       "belongs" +
           kWrong + " (a level line missing before it, or a line too many?)",
       {{"lines-mispaired", "warning", 7}},
       {},
       {"--drive", "C=~"}},
      {"a blank line where a description was",
       kHeader + "10\r\n\r\nTen\r\n20\r\nTwenty\r\n",
       {10},
       62,
       62,
       "PALVEX.CFG line 10: the description of level 0 (line 9, \"Twenty\", holds no number) is "
       "missing (the file ends); line 6 is blank and line 7, \"Ten\", holds no number where a "
       "level belongs" +
           kWrong + " (a blank line too many?)",
       {{"lines-mispaired", "warning", 6}}},
      {"a level that is a word, its pairs intact",
       kHeader + "Guests\r\nVisitors\r\n10\r\nTen\r\n",
       {0, 10},
       0,
       kFindings,
       "",
       {{"level-not-a-number", "warning", 5}},
       {"  line 5, \"Guests\", holds no number where a level belongs: it reads as level 0; put "
        "the level first on the line"}},
      {"sixteen levels",
       [] {
         std::string config = kHeader;
         for (int i = 1; i <= 16; ++i) config += std::to_string(i) + "\r\nLevel\r\n";
         return config;
       }(),
       {1},
       9,
       9,
       "PALVEX.CFG line 35: a 16th level; at most 15",
       {}},
      {"lines added with LF",
       kHeader + "10\r\nTen\r\n20\nTwenty\n",
       {10},
       62,
       62,
       "PALVEX.CFG line 8: the description of level 20 is missing (the file ends); line 7 holds "
       "an LF that ends no line: this file's lines end with CR LF, and lines added with LF alone "
       "run together",
       {{"lf-in-crlf", "warning", 7}},
       {"  line 7 holds an LF alone in a file whose lines end with CR: lines added with LF line "
        "ends run together here"}},
      {"a CR LF file whose last line has no line end",
       kHeader + "10\r\nTen",
       {10},
       0,
       0,
       "",
       {{"no-last-line-end", "info", 6}},
       {"Notes:",
        "  line 6, the last, has no line end: the run reads it all the same, but a line added "
        "after it joins it; end it with CR LF",
        "The run would write the display file; nothing to look at but the notes."}},
      {"UTF-16 with its mark",
       utf16(utf16Board, false, true),
       {10},
       64,
       64,
       "\\nUSERS.DAT: " + kNotAName +
           "; PALVEX.CFG is UTF-16 (little-endian, with its byte-order mark), " + utf16Fix +
           "UTF-16 -t CP437//TRANSLIT PALVEX.CFG > PALVEX.437 && mv PALVEX.437 PALVEX.CFG",
       {{"utf16", "warning", 0}},
       {"  line ends CR LF, UTF-16LE"}},
      {"UTF-16, big-endian, without the mark",
       utf16(utf16Board, true, false),
       {10},
       64,
       64,
       "\\nUSERS.DAT: " + kNotAName +
           "; PALVEX.CFG is UTF-16 (big-endian, without a byte-order mark), " + utf16Fix +
           "UTF-16BE -t CP437//TRANSLIT PALVEX.CFG > PALVEX.437 && mv PALVEX.437 PALVEX.CFG",
       {{"utf16", "warning", 0}},
       {"  line ends CR LF, UTF-16BE"}},
      {"UTF-16 with LF line ends, which reads",
       utf16("Palvex\n\nBULLETIN\nlevels\n10\nTen\n", false, false),
       {10},
       0,
       kFindings,
       "",
       {{"utf16", "warning", 0}},
       {"  line ends LF, UTF-16LE"}},
      {"UTF-8 without the mark",
       kHeader + "10\r\nCaf\xC3\xA9\r\n",
       {10},
       0,
       kFindings,
       "",
       {{"utf8-in-cp437", "warning", 6}},
       {"  line 6 looks like UTF-8 in a file read as code page 437 (callers see \"Caf├⌐\"); "
        "convert the file: iconv -f UTF-8 -t CP437//TRANSLIT PALVEX.CFG > PALVEX.437 && mv "
        "PALVEX.437 PALVEX.CFG"}},
      {"UTF-8 with the mark",
       "\xEF\xBB\xBF" + kHeader + "10\r\nCaf\xC3\xA9 \xE2\x99\xAA\r\n",
       {10},
       0,
       kFindings,
       "",
       {{"not-in-cp437", "warning", 6}},
       {"  line ends CR LF, UTF-8", "   5     10  Café ?                          1 100.00",
        "  line 6: characters code page 437 lacks are shown as ?: \"Café ?\""}},
      // Levels as the run's own number reading takes them.
      {"levels no user can have",
       kHeader + "20.5\r\nHalf\r\n1234567\r\nMany\r\n10\r\nTen\r\n10\r\nTen again\r\n",
       {10},
       0,
       kFindings,
       "",
       {{"level-not-whole", "warning", 5},
        {"level-out-of-range", "warning", 7},
        {"level-twice", "warning", 11}},
       {"  line 5: level 20.5 is not a whole number; no user has it",
        "  line 7: level 1234567 lies outside -32768..32767; no user has it",
        "  line 11: level 10 again (first on line 9); both rows count the same users"}},
      {"the ends of the level range",
       kHeader + "-32768\r\nLowest\r\n-32769\r\nBelow\r\n32767\r\nHighest\r\n32768\r\nAbove\r\n",
       {-32768, 32767},
       0,
       kFindings,
       "",
       {{"level-out-of-range", "warning", 7}, {"level-out-of-range", "warning", 11}},
       {"Findings:", "  line 7: level -32769 lies outside -32768..32767; no user has it",
        "  line 11: level 32768 lies outside -32768..32767; no user has it",
        "The run would write the display file."}},
      {"every number form the run reads",
       kHeader + "&H14\r\nHex\r\n&O12\r\nOctal\r\n2E1\r\nExponent\r\n 20%\r\nMarked\r\n"
                 "30: Staff\r\nColon\r\n",
       {20, 10, 10, 30},
       0,
       kFindings,
       "",
       {{"level-twice", "warning", 9}, {"level-twice", "warning", 11}},
       {"   5     20  Hex                             1  25.00",
        "   7     10  Octal                           2  50.00",
        "   9     20  Exponent                        1  25.00",
        "  11     20  Marked                          1  25.00",
        "  13     30  Colon                           1  25.00"}},
      {"numbers that read as what was not meant",
       kHeader + "1O\r\nOne\r\n2,000\r\nThousand\r\n20 E2 users\r\nMany\r\n&H 1F\r\nHex\r\n"
                 "&O39\r\nOctal\r\n",
       {1, 2000, 0},
       0,
       kFindings,
       "",
       {{"level-with-text", "warning", 5},
        {"level-with-text", "warning", 7},
        {"level-blank-inside", "warning", 9},
        {"level-not-a-number", "warning", 11},
        {"level-with-text", "warning", 13}},
       {"  line 5: \"1O\" reads as level 1: \"O\" is no digit",
        "  line 7: \"2,000\" reads as level 2: the number ends at \",\"",
        "  line 9: \"20 E2 users\" reads as level 2000: palvex passes over blanks inside a "
        "number; end the level with a blank and a word, or take the blank out",
        "  line 11, \"&H 1F\", holds no number where a level belongs: it reads as level 0 (a "
        "number after &H or &O has its digits right after it); put the level first on the line",
        "  line 13: \"&O39\" reads as level 3: \"9\" is no octal digit"}},
      {"a level too large",
       kHeader + "10\r\nTen\r\n 1e39\r\nHuge\r\n",
       {10},
       6,
       6,
       "PALVEX.CFG line 7: \"1e39\" is too large for a level",
       {}},
      // Descriptions as callers get them.
      {"a description cut",
       kHeader + "10\r\nA description, 26 letters\r\n20\r\nA description of 27 letters\r\n",
       {10, 20},
       0,
       kFindings,
       "",
       {{"description-cut", "warning", 8}},
       {"Findings:",
        "  line 8: the description is cut to 26 characters, \"A description of 27 letter\"",
        "The run would write the display file."}},
      {"a colour code and control bytes in descriptions",
       kHeader + "10\r\nHot @X0Cstuff\r\n20\r\nBell\a and \x1B[2J\r\n",
       {10, 20},
       0,
       kFindings,
       "",
       {{"description-colour-code", "warning", 6}, {"description-control", "warning", 8}},
       {"  line 6: the description holds the colour code \"@X0C\": the board colours the rest "
        "of the row with it, and it takes 4 of the 26 characters, so the box comes out crooked; "
        "leave it out",
        "  line 8: the description holds the control bytes \\x07 and \\x1B, which reach "
        "callers' terminals as they stand; leave them out"}},
      // Lines 2 and 3: the names.
      {"line 2 without its closing backslash",
       "x\r\nC:\\BBS\r\nBULLETIN\r\nx\r\n10\r\nTen\r\n",
       {10},
       53,
       53,
       "C:\\BBSUSERS.DAT (~/BBSUSERS.DAT): no such file in ~; line 2 \"C:\\BBS\" does not end "
       "with \\, so USERS.DAT is joined to its last name",
       {{"folder-without-backslash", "warning", 2}},
       {"  line 2, \"C:\\BBS\", does not end with \\: the user file is \"C:\\BBSUSERS.DAT\""},
       {"--drive", "C=~"}},
      {"line 2 without its backslash, in a directory that does not exist",
       "x\r\nNODIR\\D\r\nBULLETIN\r\nx\r\n10\r\nTen\r\n",
       {10},
       76,
       76,
       "NODIR\\DUSERS.DAT (~/NODIR/DUSERS.DAT): the directory ~/NODIR does not exist; line 2 "
       "\"NODIR\\D\" does not end with \\, so USERS.DAT is joined to its last name",
       {{"folder-without-backslash", "warning", 2}}},
      {"line 2 with a blank after its backslash",
       "x\r\nBBS\\ \r\nBULLETIN\r\nx\r\n10\r\nTen\r\n",
       {10},
       76,
       76,
       "BBS\\ USERS.DAT (~/BBS/ USERS.DAT): the directory ~/BBS does not exist; line 2 \"BBS\\ \" "
       "ends with a blank after its \\, so the user file's name starts with that blank",
       {{"folder-without-backslash", "warning", 2}},
       {"  line 2, \"BBS\\ \", ends with a blank after its \\: the user file is \"BBS\\ "
        "USERS.DAT\""}},
      {"line 2 without its backslash, too long a name",
       "x\r\nBOARDS\r\nBULLETIN\r\nx\r\n10\r\nTen\r\n",
       {10},
       64,
       64,
       "BOARDSUSERS.DAT: " + kNotAName +
           "; line 2 \"BOARDS\" does not end with \\, so USERS.DAT is joined to its last name, "
           "and \"BOARDSUSERS.DAT\" has nine or more characters before a dot, which counts as a "
           "second dot",
       {{"name-refused", "error", 2}, {"folder-without-backslash", "warning", 2}},
       {"  line 2: with USERS.DAT appended, \"BOARDSUSERS.DAT\" is a bad file name (error 64): "
        "it has nine or more characters before a dot, which counts as a second dot"}},
      {"a display directory that does not exist",
       "x\r\n\r\nNODIR\\BULLETIN\r\nx\r\n10\r\nTen\r\n",
       {10},
       76,
       76,
       "NODIR\\BULLETIN.BBS (~/NODIR/BULLETIN.BBS): the directory ~/NODIR does not exist" +
           kNothing,
       {},
       {"User file:     USERS.DAT -> ~/USERS.DAT"}},
      {"names cut to 8.3",
       "x\r\nBOARDFILES\\\r\nBULLETINS.TEXT\r\nx\r\n",
       {},
       76,
       76,
       "BOARDFILES\\USERS.DAT (~/BOARDFIL.ES/USERS.DAT): the directory ~/BOARDFIL.ES does not "
       "exist",
       {{"name-cut", "warning", 2}, {"name-refused", "error", 3}},
       {"  line 2: \"BOARDFILES\" is longer than 8.3 (8 characters, a dot and 3) and is cut to "
        "\"BOARDFIL.ES\"",
        "  line 3: with .BBS appended, \"BULLETINS.TEXT.BBS\" is a bad file name (error 64): it "
        "has nine or more characters before a dot, which counts as a second dot; give the last "
        "name of line 3 at most 8 characters and no dot"}},
      {"line 3 ending in a backslash",
       "x\r\n\r\nC:DISPLAY\\\r\nx\r\n10\r\nTen\r\n",
       {10},
       64,
       64,
       "C:DISPLAY\\.BBS: " + kNotAName +
           "; line 3 \"C:DISPLAY\\\" ends with \\ where the display file's name belongs" + kNothing,
       {{"display-without-name", "error", 3}},
       {"  line 3, \"C:DISPLAY\\\", ends with \\ where the display file's name belongs: the run "
        "would open \"C:DISPLAY\\.BBS\", a bad file name (error 64); give the name without .BBS, "
        "as C:\\BBS\\DISPLAY\\LEVELS"}},
      {"line 3 holding .BBS",
       "x\r\n\r\nLEVELS.BBS\r\nx\r\n10\r\nTen\r\n",
       {10},
       64,
       64,
       "LEVELS.BBS.BBS: " + kNotAName +
           "; line 3 \"LEVELS.BBS\" ends with .BBS, which palvex appends itself" + kNothing,
       {{"display-extension", "error", 3}},
       {"  line 3, \"LEVELS.BBS\", ends with .BBS, which palvex appends itself: the run would "
        "open \"LEVELS.BBS.BBS\", a bad file name (error 64); leave it out: \"LEVELS\""}},
      {"line 3 longer than a DOS name",
       "x\r\n\r\nSTATISTICS\r\nx\r\n10\r\nTen\r\n",
       {10},
       64,
       64,
       "STATISTICS.BBS: " + kNotAName +
           "; line 3 \"STATISTICS\" has more than 8 characters in its last name: with .BBS "
           "appended, nine or more characters before a dot count as a second dot" +
           kNothing,
       {{"name-refused", "error", 3}}},
      {"a drive the run does not map",
       "x\r\n\r\nQ:\\BBS\\LEVELS\r\nx\r\n10\r\nTen\r\n",
       {10},
       68,
       68,
       "Q:\\BBS\\LEVELS.BBS: drive Q: is not mapped; this run has C: (~); map it as well with "
       "--drive Q=DIR" +
           kNothing,
       {{"drive-not-mapped", "error", 3}},
       {"  line 3, \"Q:\\BBS\\LEVELS\": drive Q: is not mapped; this run has C: (~); map it as "
        "well with --drive Q=DIR (error 68)"},
       {"--drive", "C=~"},
       {},
       true},  // Windows has drives of its own beside C:
      {"C: as the host's root, without --drive",
       "x\r\nC:\\PALVEX-NO-SUCH-BOARD\\\r\nBULLETIN\r\nx\r\n10\r\nTen\r\n",
       {10},
       76,
       76,
       "C:\\PALVEX-NO-SUCH-BOARD\\USERS.DAT (/PALVEX-N.O-S/USERS.DAT): the directory "
       "/PALVEX-N.O-S does not exist",
       {{"drive-c-is-root", "warning", 2}, {"name-cut", "warning", 2}},
       {"  line 2, \"C:\\PALVEX-NO-SUCH-BOARD\\\", is on C:, which without --drive is the host's "
        "root: the user file is /PALVEX-N.O-S/USERS.DAT; for a board whose C: is a directory, "
        "map it with --drive C=DIR"},
       {},
       {},
       true},
      // The user file.
      {"a user file with a tail",
       kHeader + "10\r\nTen\r\n",
       {10, 5, 5, 7, 3, 5, 7},
       0,
       kFindings,
       "",
       {{"user-file-length", "warning", 2}, {"users-in-no-entry", "info", 0}},
       {"  7178 bytes, 7 records",  // the tail is no record
        "  the user file is 7178 bytes, not a multiple of 1024: the last 10 bytes are no record",
        "Notes:", "  6 users have levels in no entry; the commonest: 5 (3), 7 (2), 3 (1)"},
       {},
       std::string(10, 'x')},
      {"users at levels no entry lists",
       kHeader + "10\r\nTen\r\n",
       {10, 5, 5},
       0,
       0,
       "",
       {{"users-in-no-entry", "info", 0}}},
      {"a mistyped level",
       kHeader + "10\r\nTen\r\n50\r\nFive\r\n",
       {10, 5, 5},
       0,
       kFindings,
       "",
       {{"level-without-users", "warning", 7}, {"users-in-no-entry", "info", 0}},
       {"  line 7: level 50 has no users, while 2 users have levels in no entry; the commonest: "
        "5 (2): a mistyped level?"}},
  };
  return cases;
}

// What a run prints that is no control byte but its line ends: every message shows them escaped.
void expectNoControlBytes(const std::string& text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    EXPECT_FALSE((byte < 0x20 && c != '\n') || byte == 0x7F)
        << "byte " << static_cast<int>(byte) << " in:\n"
        << text;
  }
}

// Each case as the run and as --check, text and JSON, on the same board: --check predicts the
// run, and says the same in both forms.
TEST(Check, SysopsMistakesAsTheRunAndAsCheck) {
  using Json = nlohmann::json;
  for (const auto& c : mistakes()) {
    SCOPED_TRACE(c.name);
    if (c.posixOnly && test_support::onWindows()) continue;
    Scratch dir;
    dir.write("PALVEX.CFG", c.config);
    tools::writeUserFile(dir / "USERS.DAT", c.users);
    dir.write("USERS.DAT", dir.read("USERS.DAT") + c.trailing);
    const std::string here = fs::canonical(dir.path()).generic_string();
    std::vector<std::string> arguments;
    for (const auto& argument : c.arguments) arguments.push_back(withBoard(argument, here));
    auto palvex = [&](std::vector<std::string> options) {
      std::vector<std::string> argv = {test_support::palvexBinary()};
      argv.insert(argv.end(), options.begin(), options.end());
      argv.insert(argv.end(), arguments.begin(), arguments.end());
      return test_support::runCommand(argv, dir.path());
    };

    const auto before = treeOf(dir.path());
    auto text = palvex({"--check"});
    auto json = palvex({"--check", "--json"});
    EXPECT_EQ(treeOf(dir.path()), before);
    auto run = palvex({"-q"});

    // The run.
    EXPECT_EQ(run.exitStatus, c.run) << run.errors;
    EXPECT_EQ(run.errors, c.line.empty() ? "" : "palvex: " + withBoard(c.line, here) + "\n");
    expectNoControlBytes(run.errors);

    // --check, as text and as JSON.
    EXPECT_EQ(text.exitStatus, c.check) << text.output;
    EXPECT_EQ(json.exitStatus, c.check);
    EXPECT_EQ(text.errors, "");
    EXPECT_EQ(json.errors, "");
    expectNoControlBytes(text.output);
    expectNoControlBytes(json.output);
    Json parsed = Json::parse(json.output);
    EXPECT_EQ(parsed["status"], c.check);
    std::vector<Expected> found;
    for (const auto& finding : parsed["findings"]) {
      found.push_back({finding["code"], finding["severity"],
                       finding["line"].is_null() ? 0 : finding["line"].get<std::size_t>()});
      EXPECT_NE(finding["line"], 0) << "no line is null";
      EXPECT_EQ(finding["severity"],
                std::string(severityName(severityOf(finding["code"].get<std::string>()))));
      // The text lists each finding as the JSON gives it, above info under Findings.
      const std::string line = "\n  " + finding["text"].get<std::string>() + "\n";
      auto at = text.output.find(line);
      EXPECT_NE(at, std::string::npos) << line << "\n--- in:\n" << text.output;
      auto heading =
          text.output.rfind(finding["severity"] == "info" ? "\nNotes:\n" : "\nFindings:\n", at);
      EXPECT_NE(heading, std::string::npos) << line;
      if (heading != std::string::npos) {
        EXPECT_EQ(text.output.find("\n\n", heading + 1), text.output.find("\n\n", at));
      }
    }
    // Run as root, the check says whose answer it gives: a note beside the board's findings.
    const Expected rootNote{"checked-as-root", "info", 0};
    auto note = std::find(found.begin(), found.end(), rootNote);
    const bool noted = note != found.end();
    EXPECT_EQ(noted, test_support::runningAsRoot());
    if (noted) found.erase(note);
    EXPECT_EQ(found, c.findings);

    // They agree: a run that stops gives that error under --check, with the same line; one that
    // writes has no error and no finding that says it would stop.
    bool stops = std::any_of(found.begin(), found.end(),
                             [](const Expected& e) { return e.severity == "error"; });
    if (c.run != 0) {
      EXPECT_EQ(c.check, c.run);
      ASSERT_TRUE(parsed["error"].is_object()) << json.output;
      EXPECT_EQ(parsed["error"]["number"], c.run);
      EXPECT_EQ("palvex: " + parsed["error"]["explanation"].get<std::string>() + "\n", run.errors);
      EXPECT_NE(text.output.find(
                    "\n  palvex: " + parsed["error"]["explanation"].get<std::string>() + "\n"),
                std::string::npos);
      EXPECT_EQ(parsed["files"]["display"]["would_write"], false);
    } else {
      EXPECT_TRUE(parsed["error"].is_null());
      EXPECT_FALSE(stops) << "a finding says the run stops";
      EXPECT_EQ(parsed["files"]["display"]["would_write"], true);
      EXPECT_TRUE(dir.exists("BULLETIN.BBS"));
    }
    EXPECT_EQ(c.check, c.run != 0 ? c.run
                       : std::any_of(found.begin(), found.end(),
                                     [](const Expected& e) { return e.severity != "info"; })
                           ? kFindings
                           : 0);

    // The lines of the text a case names, in order.
    std::size_t from = 0;
    for (const std::string& shown : c.shown) {
      std::string line = withBoard(shown, here);
      if (noted && line == "The run would write the display file; nothing to look at.") {
        line = "The run would write the display file; nothing to look at but the notes.";
      }
      auto found = text.output.find("\n" + line + "\n", from == 0 ? 0 : from - 1);
      if (from == 0 && text.output.starts_with(line + "\n")) found = 0;
      EXPECT_NE(found, std::string::npos) << line << "\n--- in:\n" << text.output;
      if (found != std::string::npos) from = found + line.size() + 1;
    }
  }
}

// What the run would do to the display file, found without touching it.
TEST(Check, TellsWhatBecomesOfTheDisplayFile) {
  if (test_support::onWindows()) GTEST_SKIP() << "POSIX modes";
  Scratch dir;
  dir.write("PALVEX.CFG", kHeader + "10\r\nTen\r\n");
  tools::writeUserFile(dir / "USERS.DAT", {10});
  dir.write("BULLETIN.BBS", "old bulletin");
  fs::permissions(dir / "BULLETIN.BBS", fs::perms(0640));
  dir.write("SHARED/.keep", "");
  fs::permissions(dir / "SHARED", fs::perms(01777));
  const std::string here = fs::canonical(dir.path()).generic_string();
  const auto before = treeOf(dir.path());

  auto replaced = test_support::runCommand({test_support::palvexBinary(), "--check"}, dir.path());
  EXPECT_EQ(replaced.exitStatus, 0) << replaced.output;
  EXPECT_NE(replaced.output.find(", mode 0640, write access checked\n"), std::string::npos)
      << replaced.output;
  EXPECT_NE(replaced.output.find("\n  replaced; owner "), std::string::npos);
  EXPECT_EQ(treeOf(dir.path()), before);

  dir.write("PALVEX.CFG", "x\r\n\r\nSHARED\\BULL\r\nx\r\n10\r\nTen\r\n");
  const auto sharedBefore = treeOf(dir.path());
  auto shared = test_support::runCommand({test_support::palvexBinary(), "--check"}, dir.path());
  EXPECT_EQ(shared.exitStatus, 3);
  EXPECT_NE(shared.output.find("\n  new, in " + here + "/SHARED (owner "), std::string::npos)
      << shared.output;
  EXPECT_NE(shared.output.find("\n  others may write the display file's directory " + here +
                               "/SHARED (mode 1777): a run uses only the entries there that "
                               "belong to root, to the account that runs it, to the directory's "
                               "owner or to the configuration's owner\n"),
            std::string::npos)
      << shared.output;
  EXPECT_EQ(treeOf(dir.path()), sharedBefore);
  EXPECT_EQ(dir.read("BULLETIN.BBS"), "old bulletin");
}

TEST(Check, WithoutConfigurationNamesTheDirectorySearched) {
  Scratch dir;
  auto result = test_support::runCommand({test_support::palvexBinary(), "--check"}, dir.path());
  const std::string here = fs::canonical(dir.path()).generic_string();
  EXPECT_EQ(result.exitStatus, 53);
  const std::string note = test_support::runningAsRoot() ? "Notes:\n  " + kRootNote + "\n\n" : "";
  EXPECT_EQ(result.output, "Configuration: PALVEX.CFG -> " + here + "/PALVEX.CFG\n\n" + note +
                               "The run would stop with error 53:\n"
                               "  File not found in module PALVEX20 at address 0002:0020\n"
                               "  palvex: PALVEX.CFG (" +
                               here + "/PALVEX.CFG): no such file in " + here + "\n");
  EXPECT_TRUE(test_support::allNames(dir.path()).empty());
}

// A link another user planted in a shared directory: the run and --check both say which link,
// whose it is and why it is refused.
TEST(Check, NamesARefusedLinkAndItsRule) {
  if (test_support::onWindows()) GTEST_SKIP() << "sticky directories are POSIX's";
  if (!test_support::runningAsRoot()) GTEST_SKIP() << "needs root to give a link to another user";
  Scratch dir;
  fs::permissions(dir.path(), fs::perms(0755));
  dir.write("PALVEX.CFG", "x\r\n\r\nSPOOL\\LEVELS\r\nx\r\n10\r\nTen\r\n");
  tools::writeUserFile(dir / "USERS.DAT", {10});
  dir.write("secret", "root's own file");
  fs::create_directory(dir / "SPOOL");
  fs::permissions(dir / "SPOOL", fs::perms(01777));
  fs::create_symlink(dir / "secret", dir / "SPOOL/LEVELS.BBS");
  test_support::changeOwner(dir / "SPOOL/LEVELS.BBS", 65534, 65534);
  const std::string here = fs::canonical(dir.path()).generic_string();
  const std::string explanation = "palvex: SPOOL\\LEVELS.BBS (" + here +
                                  "/SPOOL/LEVELS.BBS): belongs to " +
                                  test_support::userNameOf(65534) + ", and others may write " +
                                  here + "/SPOOL; refused; nothing was written";
  const auto before = treeOf(dir.path());
  auto run = test_support::runCommand({test_support::palvexBinary(), "-q"}, dir.path());
  EXPECT_EQ(run.exitStatus, 75);
  EXPECT_EQ(run.errors, explanation + "\n");
  auto check = test_support::runCommand({test_support::palvexBinary(), "--check"}, dir.path());
  EXPECT_EQ(check.exitStatus, 75);
  EXPECT_NE(check.output.find("\n  " + explanation + "\n"), std::string::npos) << check.output;
  EXPECT_EQ(treeOf(dir.path()), before);
}

// Whoever may write the configuration, or the directories above it, may send the display file
// anywhere the run may write: --check says who, and says nothing where only the running user
// and root may.
TEST(Check, SaysWhoElseMayChangeTheConfiguration) {
  if (test_support::onWindows()) GTEST_SKIP() << "owners and mode bits are POSIX's";
  if (!test_support::runningAsRoot()) GTEST_SKIP() << "needs root to give files to other accounts";
  constexpr std::uint32_t kBoardAccount = 4545;
  struct Case {
    const char* name;
    std::uint32_t owner;  // of the configuration
    unsigned mode;        // of the configuration
    unsigned boardMode;   // of its directory, root's, of group 4242
    std::string who;      // what the finding says, '@' the board's directory; empty for none
  };
  const std::vector<Case> cases = {
      {"root's configuration in root's directory", 0, 0644, 0755, ""},
      {"in root's sticky directory that others may write", 0, 0644, 01777, ""},
      {"another account's configuration", kBoardAccount, 0644, 0755,
       "@/PALVEX.CFG belongs to " + test_support::userNameOf(kBoardAccount)},
      {"a configuration others may write", 0, 0666, 0755, "others may write @/PALVEX.CFG"},
      {"a configuration its group may write", 0, 0664, 0755,
       "members of " + test_support::groupNameOf(4242) + " may write @/PALVEX.CFG"},
      {"in a directory its group may write", 0, 0644, 02775,
       "members of " + test_support::groupNameOf(4242) + " may write @"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch dir;
    fs::permissions(dir.path(), fs::perms(0755));
    dir.write("board/PALVEX.CFG", kHeader + "10\r\nTen\r\n");
    tools::writeUserFile(dir / "board/USERS.DAT", {10});
    test_support::changeOwner(dir / "board", 0, 4242);
    fs::permissions(dir / "board", fs::perms(c.boardMode));
    test_support::changeOwner(dir / "board/PALVEX.CFG", c.owner, 4242);
    fs::permissions(dir / "board/PALVEX.CFG", fs::perms(c.mode));
    auto result = test_support::runCommand({test_support::palvexBinary(), "--check", "--json"},
                                           dir / "board");
    auto parsed = nlohmann::json::parse(result.output);
    std::string said;
    for (const auto& finding : parsed["findings"]) {
      if (finding["code"] == "configuration-writers") said = finding["text"];
    }
    std::string who = c.who;
    if (auto at = who.find('@'); at != std::string::npos) {
      who.replace(at, 1, fs::canonical(dir / "board").generic_string());
    }
    if (who.empty()) {
      EXPECT_EQ(said, "") << result.output;
    } else {
      EXPECT_EQ(said, who +
                          ": anyone who may write PALVEX.CFG may send the display file "
                          "anywhere this run may write; keep it and the directories above it "
                          "writable by the account that runs palvex alone, or run palvex as "
                          "the board's account");
    }
  }
}

// The JSON a web page or a monitor reads: parsed, and checked member by member.
TEST(Check, JsonSaysTheSame) {
  using Json = nlohmann::json;
  auto check = [](const std::string& config, const std::vector<std::int16_t>& users,
                  const std::string& display = "") {
    Scratch dir;
    dir.write("PALVEX.CFG", config);
    tools::writeUserFile(dir / "USERS.DAT", users);
    if (!display.empty()) {
      dir.write("BULLETIN.BBS", display);
      if (!test_support::onWindows()) fs::permissions(dir / "BULLETIN.BBS", fs::perms(0640));
      // 2026-12-22 03:30:00 UTC, last night's run.
      fs::last_write_time(dir / "BULLETIN.BBS",
                          std::chrono::file_clock::from_sys(
                              std::chrono::sys_seconds(std::chrono::seconds(1797910200))));
    }
    const auto before = treeOf(dir.path());
    const std::string earliest = host::rfc3339(host::secondsSinceEpoch());
    auto result =
        test_support::runCommand({test_support::palvexBinary(), "--check", "--json"}, dir.path());
    const std::string latest = host::rfc3339(host::secondsSinceEpoch());
    EXPECT_EQ(treeOf(dir.path()), before);
    EXPECT_EQ(result.errors, "");
    Json parsed = Json::parse(result.output);
    EXPECT_EQ(parsed["status"], result.exitStatus);
    Json& findings = parsed["findings"];
    auto note = std::find(findings.begin(), findings.end(),
                          Json{{"code", "checked-as-root"},
                               {"severity", "info"},
                               {"line", nullptr},
                               {"text", kRootNote}});
    EXPECT_EQ(note != findings.end(), test_support::runningAsRoot());
    if (note != findings.end()) findings.erase(note);
    EXPECT_EQ(parsed["schema"], 1);
    EXPECT_EQ(parsed["version"], PALVEX_VERSION_TEXT);
    // The format sorts as the times do.
    EXPECT_LE(earliest, parsed["checked_at"].get<std::string>());
    EXPECT_GE(latest, parsed["checked_at"].get<std::string>());
    return std::make_pair(parsed, fs::canonical(dir.path()).generic_string());
  };

  auto [marked, here] =
      check("\xEF\xBB\xBF" + kHeader + "10\r\n Caf\xC3\xA9 \xE2\x99\xAA\r\n20\r\nTwenty\r\n",
            {10, 20, 20, 5}, "old bulletin");
  EXPECT_EQ(marked["status"], 3);
  EXPECT_EQ(marked["files"]["configuration"], (Json{{"name", "PALVEX.CFG"},
                                                    {"name_hex", nullptr},
                                                    {"host_path", here + "/PALVEX.CFG"},
                                                    {"host_path_hex", nullptr},
                                                    {"line_ends", "CR LF"},
                                                    {"encoding", "UTF-8"}}));
  EXPECT_EQ(marked["files"]["users"], (Json{{"name", "USERS.DAT"},
                                            {"name_hex", nullptr},
                                            {"host_path", here + "/USERS.DAT"},
                                            {"host_path_hex", nullptr},
                                            {"size", 4096},
                                            {"records", 4}}));
  const Json& current = marked["files"]["display"];
  EXPECT_EQ(current["host_path"], here + "/BULLETIN.BBS");
  EXPECT_EQ(current["exists"], true);
  EXPECT_EQ(current["size"], 12);
  EXPECT_EQ(current["modified"], "2026-12-22T03:30:00Z");
  EXPECT_EQ(current["directory"], here);
  EXPECT_EQ(current["would_write"], true);
  if (test_support::onWindows()) {
    // Windows keeps no owner or mode bits: access lists guard its files.
    for (const char* key : {"owner", "group", "mode", "directory_owner", "directory_mode"}) {
      EXPECT_TRUE(current[key].is_null()) << key;
    }
  } else {
    EXPECT_EQ(current["mode"], "0640");
    EXPECT_TRUE(current["owner"].is_number_integer());
    EXPECT_TRUE(current["group"].is_number_integer());
    EXPECT_TRUE(current["directory_owner"].is_number_integer());
    EXPECT_TRUE(current["directory_group"].is_number_integer());
    EXPECT_EQ(current["directory_mode"].get<std::string>().size(), 4u);
  }
  ASSERT_EQ(marked["levels"].size(), 2u);
  EXPECT_EQ(marked["levels"][0], (Json{{"line", 5},
                                       {"level", 10},
                                       {"description", "Café ?"},
                                       {"field", " Café ?" + std::string(19, ' ')},
                                       {"users", 1},
                                       {"share", 25}}));
  // A whole level is an integer, not 10.0, which the comparison above would take for it.
  EXPECT_TRUE(marked["levels"][0]["level"].is_number_integer());
  EXPECT_EQ(marked["levels"][1]["users"], 2);
  EXPECT_EQ(marked["levels"][1]["share"], 50);
  EXPECT_EQ(marked["totals"],
            (Json{{"records", 4}, {"users_counted", 3}, {"users_in_no_entry", 1}}));
  EXPECT_EQ(marked["findings"],
            (Json::array(
                {{{"code", "not-in-cp437"},
                  {"severity", "warning"},
                  {"line", 6},
                  {"text", "line 6: characters code page 437 lacks are shown as ?: \" Café ?\""}},
                 {{"code", "users-in-no-entry"},
                  {"severity", "info"},
                  {"line", nullptr},
                  {"text", "1 user has a level in no entry; the commonest: 5 (1)"}}})));
  EXPECT_TRUE(marked["error"].is_null());

  // A name that is not UTF-8 is readable, with its bytes beside it; the run would fail.
  auto [failing, there] = check("x\r\n\r\nNODIR\\CAF\x90\r\nx\r\n20.5\r\nHalf\r\n", {10});
  EXPECT_EQ(failing["status"], 76);
  const Json& display = failing["files"]["display"];
  EXPECT_EQ(display["name"], "NODIR\\CAF\uFFFD.BBS");
  EXPECT_EQ(display["name_hex"], "4E4F4449525C434146902E424253");
  EXPECT_EQ(display["exists"], nullptr);
  EXPECT_EQ(display["would_write"], false);
  EXPECT_EQ(failing["levels"][0]["level"], 20.5);
  EXPECT_TRUE(failing["levels"][0]["level"].is_number_float());
  EXPECT_EQ(failing["levels"][0]["share"], 0);
  EXPECT_EQ(failing["error"]["number"], 76);
  EXPECT_EQ(failing["error"]["report"], "Path not found in module PALVEX20 at address 0004:0020");
  // The explanation is the line the run prints, host text shown safely.
  EXPECT_EQ(failing["error"]["explanation"], "NODIR\\CAF\u00C9.BBS (" + there +
                                                 "/NODIR/CAF\\x90.BBS): the directory " + there +
                                                 "/NODIR does not exist; nothing was written");

  // Stopped in the configuration: what was not reached is null, the table is what was read.
  auto [early, where] = check(kHeader + "10\r\nTen\r\n20\r\n", {10});
  EXPECT_EQ(early["status"], 62);
  EXPECT_EQ(early["files"]["users"]["name"], nullptr);
  EXPECT_EQ(early["files"]["users"]["records"], nullptr);
  EXPECT_EQ(early["files"]["display"]["name"], nullptr);
  EXPECT_EQ(early["totals"]["records"], nullptr);
  ASSERT_EQ(early["levels"].size(), 1u);
  EXPECT_EQ(early["levels"][0]["users"], nullptr);
  EXPECT_EQ(early["levels"][0]["share"], nullptr);
}

// The manual's lists of a section: each ".It Li NAME Pq WHAT" as NAME and WHAT.
std::map<std::string, std::string> manualList(const std::string& section) {
  std::map<std::string, std::string> listed;
  std::istringstream page(readFile(PALVEX_MAN_PAGE_SOURCE));
  bool inside = false;
  for (std::string line; std::getline(page, line);) {
    if (line.starts_with(".Sh ")) inside = line == ".Sh " + section;
    const std::string item = ".It Li ";
    if (!inside || !line.starts_with(item)) continue;
    auto mark = line.find(" Pq ");
    if (mark == std::string::npos) continue;
    EXPECT_TRUE(
        listed.emplace(line.substr(item.size(), mark - item.size()), line.substr(mark + 4)).second)
        << line;
  }
  return listed;
}

// The JSON's members as paths ("files.users.size", "levels[].line"), each with the types seen.
void membersOf(const nlohmann::json& value, const std::string& path,
               std::map<std::string, std::set<std::string>>& seen) {
  std::string type = value.is_number_integer() ? "integer" : value.type_name();
  // An array's elements are described by their members.
  if (!path.empty() && !path.ends_with("[]")) seen[path].insert(type);
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      membersOf(member, path.empty() ? key : path + "." + key, seen);
    }
  } else if (value.is_array()) {
    for (const auto& element : value) membersOf(element, path + "[]", seen);
  }
}

// The manual lists every code with the severity the program gives it, and every member of the
// JSON with its type; the boards of the mistakes show every member.
TEST(Check, ManualListsEveryCodeAndMember) {
  std::map<std::string, std::string> codes;
  for (const auto& code : findingCodes()) {
    EXPECT_TRUE(codes.emplace(code.code, severityName(code.severity)).second) << code.code;
  }
  EXPECT_EQ(manualList("CHECK FINDINGS"), codes);

  std::map<std::string, std::set<std::string>> seen;
  auto look = [&](const std::string& config, const std::vector<std::string>& arguments,
                  const std::string& display) {
    Scratch dir;
    dir.write("PALVEX.CFG", config);
    tools::writeUserFile(dir / "USERS.DAT", {10, 20});
    if (!display.empty()) dir.write("BULLETIN.BBS", display);
    std::vector<std::string> argv = {test_support::palvexBinary(), "--check", "--json"};
    for (const auto& argument : arguments) {
      argv.push_back(withBoard(argument, fs::canonical(dir.path()).generic_string()));
    }
    membersOf(nlohmann::json::parse(test_support::runCommand(argv, dir.path()).output), "", seen);
  };
  for (const auto& c : mistakes()) look(c.config, c.arguments, "");
  look(kHeader + "10\r\nTen\r\n", {}, "old bulletin");
  look(kHeader + "10\r\nTen\r\n", {"--also=ans,html=levels.html"}, "old bulletin");
  look("x\r\n\r\nNODIR\\CAF\x90\r\nx\r\n20.5\r\nHalf\r\n", {}, "");

  std::map<std::string, std::set<std::string>> documented;
  for (const auto& [member, types] : manualList("JSON OUTPUT")) {
    std::istringstream words(types);
    for (std::string word; words >> word;) {
      if (word != "or") documented[member].insert(word);
    }
  }
  for (const auto& [member, types] : seen) {
    SCOPED_TRACE(member);
    ASSERT_TRUE(documented.count(member)) << "the manual does not list it";
    for (const auto& type : types) {
      const auto& allowed = documented[member];
      bool number = type == "integer" && allowed.count("number");
      EXPECT_TRUE(allowed.count(type) || number) << type << " is not among its types";
    }
  }
  for (const auto& [member, types] : documented) {
    EXPECT_TRUE(seen.count(member)) << member << ": the manual lists it, no board shows it";
  }
}

}  // namespace
}  // namespace palvex
