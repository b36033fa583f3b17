// palvex --check on the boards sysops get wrong: what it finds, its exit status, and that it
// leaves every file as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include <nlohmann/json.hpp>

#include "board_generator.h"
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

struct Case {
  std::string name;
  std::string config;
  std::vector<std::int16_t> users;
  int status;
  std::vector<std::string> shown;  // lines of the output, in order; '@' is the board's directory
  std::vector<std::string> arguments = {};
  std::string trailing = "";  // bytes after the user file's last record
};

TEST(Check, FindsWhatLooksWrongAndWritesNothing) {
  const std::vector<Case> cases = {
      {"a clean board",
       kHeader + "10\r\nTen\r\n20\r\nTwenty\r\n",
       {10, 20, 20},
       0,
       {"Configuration: PALVEX.CFG -> @/PALVEX.CFG", "  line ends CR LF, code page 437",
        "User file:     USERS.DAT -> @/USERS.DAT", "  3072 bytes, 3 records",
        "Display file:  BULLETIN.BBS -> @/BULLETIN.BBS",
        "Line   Level  Description                  Users      %",
        "   5     10  Ten                             1  33.33",
        "   7     20  Twenty                          2  66.67",
        "The run would write the display file; nothing to look at."}},
      {"a blank line between the pairs",
       kHeader + "10\r\nTen\r\n\r\n20\r\nTwenty\r\n\r\n",
       {10},
       kFindings,
       {"   7      0  20                              0   0.00",
        "   9      0                                  0   0.00", "Findings:",
        "  line 7 is blank where a level belongs: it reads as level 0, and the lines after it "
        "pair with the wrong partners",
        "  line 9, \"Twenty\", holds no number where a level belongs: it reads as level 0, and the "
        "lines after it pair with the wrong partners"}},
      {"one stray blank line",
       kHeader + "10\r\nTen\r\n\r\n20\r\nTwenty\r\n",
       {10},
       62,
       {"  line 7 is blank where a level belongs: it reads as level 0, and the lines after it "
        "pair with the wrong partners",
        "The run would stop with error 62:",
        "  Input past end of file in module PALVEX20 at address 0002:0070",
        "  palvex: PALVEX.CFG line 10: the description of level 0 (line 9, \"Twenty\", holds no "
        "number) is missing (the file ends); line 7 holds no number, so from there on levels and "
        "descriptions pair with the wrong lines (a blank line too many?)"}},
      {"lines added with LF",
       kHeader + "10\r\nTen\r\n20\nTwenty\n",
       {10},
       62,
       {"  line 7 holds an LF alone in a file whose lines end with CR: lines added with LF line "
        "ends run together here"}},
      {"line 2 without its closing backslash",
       "x\r\nC:\\BBS\r\nBULLETIN\r\nx\r\n10\r\nTen\r\n",
       {10},
       53,
       {"  line 2, \"C:\\BBS\", does not end with \\: the user file is \"C:\\BBSUSERS.DAT\"",
        "  palvex: C:\\BBSUSERS.DAT (@/BBSUSERS.DAT): no such file in @; line 2 \"C:\\BBS\" does "
        "not end with \\, so USERS.DAT is joined to its last name"},
       {"--drive", "C=."}},
      {"a display directory that does not exist",
       "x\r\n\r\nNODIR\\BULLETIN\r\nx\r\n10\r\nTen\r\n",
       {10},
       76,
       {"User file:     USERS.DAT -> @/USERS.DAT",
        "  palvex: NODIR\\BULLETIN.BBS (@/NODIR/BULLETIN.BBS): the directory @/NODIR does not "
        "exist; nothing was written"}},
      {"UTF-8 without the mark",
       kHeader + "10\r\nCaf\xC3\xA9\r\n",
       {10},
       kFindings,
       {"  line 6 looks like UTF-8 in a file read as code page 437 (callers see \"Caf├⌐\"); "
        "convert the file: iconv -f UTF-8 -t CP437//TRANSLIT PALVEX.CFG > PALVEX.437 && mv "
        "PALVEX.437 PALVEX.CFG"}},
      {"UTF-8 with the mark",
       "\xEF\xBB\xBF" + kHeader + "10\r\nCaf\xC3\xA9 \xE2\x99\xAA\r\n",
       {10},
       kFindings,
       {"  line ends CR LF, UTF-8", "   5     10  Café ?                          1 100.00",
        "  line 6: characters code page 437 lacks are shown as ?: \"Café ?\""}},
      {"levels no user can have",
       kHeader + "20.5\r\nHalf\r\n1234567\r\nMany\r\n10\r\nTen\r\n10\r\nTen again\r\n",
       {10},
       kFindings,
       {"  line 5: level 20.5 is not a whole number; no user has it",
        "  line 7: level 1234567 lies outside -32768..32767; no user has it",
        "  line 11: level 10 again (first on line 9); both rows count the same users"}},
      {"the ends of the level range",
       kHeader + "-32768\r\nLowest\r\n-32769\r\nBelow\r\n32767\r\nHighest\r\n32768\r\nAbove\r\n",
       {-32768, 32767},
       kFindings,
       {"Findings:", "  line 7: level -32769 lies outside -32768..32767; no user has it",
        "  line 11: level 32768 lies outside -32768..32767; no user has it",
        "The run would write the display file."}},
      {"a description cut",
       kHeader + "10\r\nA description, 26 letters\r\n20\r\nA description of 27 letters\r\n",
       {10, 20},
       kFindings,
       {"Findings:",
        "  line 8: the description is cut to 26 characters, \"A description of 27 letter\"",
        "The run would write the display file."}},
      {"names cut to 8.3",
       "x\r\nBOARDFILES\\\r\nBULLETINS.TEXT\r\nx\r\n",
       {},
       76,
       {"  line 2: \"BOARDFILES\" is longer than 8.3 (8 characters, a dot and 3) and is cut",
        "  line 3: \"BULLETINS.TEXT\" is longer than 8.3 (8 characters, a dot and 3) and is cut"}},
      {"a user file with a tail",
       kHeader + "10\r\nTen\r\n",
       {10, 5, 5, 7, 3, 5, 7},
       kFindings,
       {"  7178 bytes, 7 records",  // the tail is no record
        "  the user file is 7178 bytes, not a multiple of 1024: the last 10 bytes are no record",
        "  6 users have levels in no entry; the commonest: 5 (3), 7 (2), 3 (1)"},
       {},
       std::string(10, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch dir;
    dir.write("PALVEX.CFG", c.config);
    tools::writeUserFile(dir / "USERS.DAT", c.users);
    dir.write("USERS.DAT", dir.read("USERS.DAT") + c.trailing);
    const auto before = treeOf(dir.path());
    std::vector<std::string> argv = {test_support::palvexBinary(), "--check"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    auto result = test_support::runCommand(argv, dir.path());
    EXPECT_EQ(result.exitStatus, c.status);
    EXPECT_EQ(result.errors, "");
    const std::string here = fs::canonical(dir.path()).generic_string();
    std::vector<std::string> shown;
    for (std::string line : c.shown) {
      for (auto at = line.find('@'); at != std::string::npos; at = line.find('@', at)) {
        line.replace(at, 1, here);
      }
      shown.push_back(line);
    }
    // Every finding is one the case expects: none more.
    if (auto start = result.output.find("\nFindings:\n"); start != std::string::npos) {
      start += 11;
      for (auto end = result.output.find('\n', start); end != start && end != std::string::npos;
           start = end + 1, end = result.output.find('\n', start)) {
        std::string finding = result.output.substr(start, end - start);
        if (test_support::runningAsRoot() && finding == "  " + kRootNote) continue;
        EXPECT_NE(std::find(shown.begin(), shown.end(), finding), shown.end()) << finding;
      }
    }
    std::size_t from = 0;
    for (const std::string& line : shown) {
      auto found = result.output.find("\n" + line + "\n", from == 0 ? 0 : from - 1);
      if (from == 0 && result.output.starts_with(line + "\n")) found = 0;
      EXPECT_NE(found, std::string::npos) << line << "\n--- in:\n" << result.output;
      if (found != std::string::npos) from = found + line.size() + 1;
    }
    EXPECT_EQ(treeOf(dir.path()), before);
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
  const std::string note =
      test_support::runningAsRoot() ? "Findings:\n  " + kRootNote + "\n\n" : "";
  EXPECT_EQ(result.output, "Configuration: PALVEX.CFG\n\n" + note +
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
  auto check = [](const std::string& config, const std::vector<std::int16_t>& users) {
    Scratch dir;
    dir.write("PALVEX.CFG", config);
    tools::writeUserFile(dir / "USERS.DAT", users);
    const auto before = treeOf(dir.path());
    auto result =
        test_support::runCommand({test_support::palvexBinary(), "--check", "--json"}, dir.path());
    EXPECT_EQ(treeOf(dir.path()), before);
    EXPECT_EQ(result.errors, "");
    Json parsed = Json::parse(result.output);
    EXPECT_EQ(parsed["status"], result.exitStatus);
    Json& findings = parsed["findings"];
    auto note = std::find(findings.begin(), findings.end(),
                          Json{{"code", "checked-as-root"}, {"line", 0}, {"text", kRootNote}});
    EXPECT_EQ(note != findings.end(), test_support::runningAsRoot());
    if (note != findings.end()) findings.erase(note);
    return std::make_pair(parsed, fs::canonical(dir.path()).generic_string());
  };

  auto [marked, here] =
      check("\xEF\xBB\xBF" + kHeader + "10\r\nCaf\xC3\xA9 \xE2\x99\xAA\r\n20\r\nTwenty\r\n",
            {10, 20, 20});
  EXPECT_EQ(marked["status"], 3);
  EXPECT_EQ(marked["files"]["configuration"], (Json{{"name", "PALVEX.CFG"},
                                                    {"host_path", here + "/PALVEX.CFG"},
                                                    {"line_ends", "CR LF"},
                                                    {"encoding", "UTF-8"}}));
  EXPECT_EQ(marked["files"]["users"]["records"], 3);
  EXPECT_EQ(marked["files"]["users"]["size"], 3072);
  EXPECT_EQ(marked["files"]["display"]["replaced"], false);
  EXPECT_EQ(marked["files"]["display"]["host_path"], here + "/BULLETIN.BBS");
  ASSERT_EQ(marked["levels"].size(), 2u);
  EXPECT_EQ(marked["levels"][0], (Json{{"line", 5},
                                       {"level", 10.0},
                                       {"description", "Café ?" + std::string(20, ' ')},
                                       {"users", 1},
                                       {"share", 33.33}}));
  EXPECT_EQ(marked["levels"][1]["users"], 2);
  EXPECT_EQ(marked["levels"][1]["share"], 66.67);
  EXPECT_EQ(marked["findings"],
            (Json::array({{{"code", "not-in-cp437"},
                           {"line", 6},
                           {"text",
                            "line 6: characters code page 437 lacks are shown as ?: "
                            "\"Café ?\""}}})));
  EXPECT_TRUE(marked["error"].is_null());

  // A name that is not UTF-8 is readable, with its bytes beside it; the run would fail.
  auto [failing, there] = check("x\r\n\r\nNODIR\\CAF\x90\r\nx\r\n10\r\nTen\r\n", {10});
  EXPECT_EQ(failing["status"], 76);
  const Json& display = failing["files"]["display"];
  EXPECT_EQ(display["name"], "NODIR\\CAF\uFFFD.BBS");
  EXPECT_EQ(display["name_hex"], "4E4F4449525C434146902E424253");
  EXPECT_EQ(failing["error"]["number"], 76);
  EXPECT_EQ(failing["error"]["report"], "Path not found in module PALVEX20 at address 0004:0020");
  // The explanation is the line the run prints, host text shown safely.
  EXPECT_EQ(failing["error"]["explanation"], "NODIR\\CAF\u00C9.BBS (" + there +
                                                 "/NODIR/CAF\\x90.BBS): the directory " + there +
                                                 "/NODIR does not exist; nothing was written");
}

}  // namespace
}  // namespace palvex
