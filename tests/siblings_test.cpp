// The bulletin's siblings from a whole run: every format beside the display file or where the
// sysop names it, the board's own words in each, and every failure the display file has, with
// exactly which files are new after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "report/code_page_437.h"
#include "report/run.h"
#include "runtime/ascii.h"
#include "support/example_board.h"
#include "support/memory_terminal.h"
#include "support/pass_through_files.h"
#include "support/platform.h"
#include "support/process.h"
#include "support/scratch.h"

namespace palvex {
namespace {

namespace fs = std::filesystem;
using test_support::readFile;
using test_support::runCommand;
using test_support::Scratch;

const std::string kGolden = readFile(PALVEX_TEST_DATA "/EXAMPLE.BBS");
const std::vector<std::string> kEvery = {"--also", "ans,utf8ans,asc,html,json"};
const std::vector<std::string> kExtensions = {"ANS", "UTF8ANS", "ASC", "HTML", "JSON"};

test_support::ProcessResult palvex(const Scratch& dir, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), test_support::palvexBinary());
  return runCommand(arguments, dir.path());
}

std::string here(const Scratch& dir) { return fs::canonical(dir.path()).generic_string(); }

// What a terminal shows of ANSI text: everything but the escape sequences.
std::string withoutEscapes(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b') {
      i = text.find_first_of("mHJ", i);
      continue;
    }
    out += text[i];
  }
  return out;
}

std::string lfOnly(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '\r') out += c;
  }
  return out;
}

// Code page 437 text with CR LF line ends as a UTF-8 terminal shows it.
std::string glyphLines(std::string_view text) {
  std::string out;
  for (char c : lfOnly(text)) {
    if (c == '\n') {
      out += c;
    } else {
      appendGlyph(out, c);
    }
  }
  return out;
}

// The SAUCE record's date is the run's: everything else is the golden's.
std::string withGoldenDate(std::string ans) {
  if (ans.size() >= 128) ans.replace(ans.size() - 128 + 82, 8, "20261222");
  return ans;
}

// Each row's three numbers as the bulletin prints them.
std::vector<std::vector<std::string>> rowNumbers(const std::string& display) {
  std::vector<std::vector<std::string>> rows;
  std::size_t start = 0;
  for (auto end = display.find("\r\n"); end != std::string::npos;
       start = end + 2, end = display.find("\r\n", start)) {
    std::string line = display.substr(start, end - start);
    if (line.find("@X10\xB3") == std::string::npos) continue;
    std::vector<std::string> cells;
    for (auto at = line.find("@X1B"); at != std::string::npos; at = line.find("@X1B", at + 1)) {
      cells.emplace_back(trimmed(line.substr(at + 4, line.find("@X19", at) - at - 4)));
    }
    rows.push_back({cells[0], cells[2], cells[3]});
  }
  return rows;
}

TEST(Siblings, EveryFormatBesideTheDisplayFile) {
  Scratch dir;
  test_support::writeExampleBoard(dir, "BULLETIN");
  auto result = palvex(dir, kEvery);
  EXPECT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"BULLETIN.ANS", "BULLETIN.ASC", "BULLETIN.BBS",
                                                   "BULLETIN.HTML", "BULLETIN.JSON",
                                                   "BULLETIN.UTF8ANS", "PALVEX.CFG", "USERS.DAT"}));
  EXPECT_EQ(dir.read("BULLETIN.BBS"), kGolden);
  EXPECT_EQ(withGoldenDate(dir.read("BULLETIN.ANS")), readFile(PALVEX_TEST_DATA "/EXAMPLE.ANS"));
  for (const char* same : {"UTF8ANS", "ASC", "HTML"}) {
    EXPECT_EQ(dir.read("BULLETIN." + std::string(same)),
              readFile(PALVEX_TEST_DATA "/EXAMPLE." + std::string(same)))
        << same;
  }
  // The UTF-8 ANSI shows what --view shows, with CR LF; the plain text is the bulletin's text.
  auto view = palvex(dir, {"--view", "BULLETIN.BBS", "--color=always"});
  EXPECT_EQ(lfOnly(withoutEscapes(dir.read("BULLETIN.UTF8ANS"))), withoutEscapes(view.output));
  auto plain = palvex(dir, {"--view", "BULLETIN.BBS", "--color=never"});
  EXPECT_EQ(glyphLines(dir.read("BULLETIN.ASC")), plain.output);

  // The JSON carries the bulletin's own numbers.
  auto json = nlohmann::json::parse(dir.read("BULLETIN.JSON"));
  EXPECT_EQ(json["schema"], 1);
  EXPECT_EQ(json["title"], "Callers By Level");
  EXPECT_EQ(json["records"], 40);
  const std::string generated = json["generated"];
  EXPECT_EQ(generated.size(), 20u) << generated;
  EXPECT_TRUE(generated[4] == '-' && generated[10] == 'T' && generated.ends_with('Z'));
  const auto rows = rowNumbers(kGolden);
  ASSERT_EQ(json["levels"].size(), rows.size());
  const std::vector<std::string> descriptions = {
      "New callers",      "Regular users",         "Contributors", "Co-sysops",
      "Level nobody has", "Regular users (again)", "Sysop"};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& level = json["levels"][i];
    EXPECT_EQ(level["level"].dump(), rows[i][0]);
    EXPECT_EQ(level["description"], descriptions[i]);
    EXPECT_EQ(level["users"].dump(), rows[i][1]);
    EXPECT_EQ(level["share"].get<double>(), std::stod(rows[i][2]));
  }
  const std::string text = dir.read("BULLETIN.JSON");
  EXPECT_NE(text.find("\"share\": 35.00}"), std::string::npos) << text;
  EXPECT_EQ(text.find(here(dir)), std::string::npos);  // no host paths
}

// Without a path a sibling is the display file's final host name with the extension in that
// name's letter case; with one it is that host path, from the working directory after -C.
TEST(Siblings, NamesAndPaths) {
  Scratch dir;
  test_support::writeExampleBoard(dir, "BULLETIN");
  dir.write("board/x", "");
  fs::rename(dir / "PALVEX.CFG", dir / "board/PALVEX.CFG");
  fs::rename(dir / "USERS.DAT", dir / "board/USERS.DAT");
  dir.write("board/bulletin.bbs", "old");
  dir.write("www/old", "");
  const std::string absolute = (dir / "www/levels.json").generic_string();
  auto result = palvex(dir, {"-C", "board", "-q", "--also=asc,html=../www/levels.html", "--also",
                             "json=" + absolute});
  EXPECT_EQ(result.exitStatus, 0) << result.errors;
  // Windows finds a name without regard to letter case and tells nothing of it: its walk ends
  // at the name the configuration gives.
  const std::string asc = test_support::onWindows() ? "board/BULLETIN.ASC" : "board/bulletin.asc";
  std::set<std::string> names;
  for (std::string name : test_support::allNames(dir.path())) {
    std::replace(name.begin(), name.end(), '\\', '/');
    names.insert(name);
  }
  EXPECT_EQ(names, (std::set<std::string>{"board", "board/PALVEX.CFG", "board/USERS.DAT", asc,
                                          "board/bulletin.bbs", "board/x", "www", "www/levels.html",
                                          "www/levels.json", "www/old"}));
  EXPECT_EQ(dir.read("board/bulletin.bbs"), kGolden);
  EXPECT_EQ(dir.read(asc), readFile(PALVEX_TEST_DATA "/EXAMPLE.ASC"));
  EXPECT_EQ(dir.read("www/levels.html"), readFile(PALVEX_TEST_DATA "/EXAMPLE.HTML"));
  EXPECT_EQ(nlohmann::json::parse(dir.read("www/levels.json"))["records"], 40);
}

// The board's own words in the title bar and the credit line, and in every format after them.
TEST(Siblings, TheBoardsOwnWords) {
  struct Case {
    std::string title;
    std::string credit;
    std::string titleBar;  // between the end blocks, without their codes
    std::string creditLine;
  };
  const std::string upper = "\xDF", lower = "\xDC";
  auto times = [](int n, const std::string& s) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string fiftyNine(59, 'n');
  const std::string sixty(60, 's');
  const std::vector<Case> cases = {
      {"", "", "@X7F" + times(62, upper), "@X78" + times(62, lower)},
      {"Caf\xC3\xA9 du Nord", "Odd",
       "@X7F" + times(24, upper) + "@X71 Caf\x82 du Nord @X7F" + times(24, upper),
       "@X78" + times(28, lower) + "@X70 Odd @X78" + times(29, lower)},
      {fiftyNine, sixty, "@X7F@X71 " + fiftyNine + " @X7F" + upper, "@X78@X70 " + sixty + " @X78"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    Scratch dir;
    test_support::writeExampleBoard(dir, "BULLETIN");
    auto result =
        palvex(dir, {"-q", "--title=" + c.title, "--credit", c.credit, "--also=ans,html,json"});
    EXPECT_EQ(result.exitStatus, 0) << result.errors;
    const std::string bbs = dir.read("BULLETIN.BBS");
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = bbs.find("\r\n", start)) != std::string::npos;
         start = end + 2) {
      lines.push_back(bbs.substr(start, end - start));
    }
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[1], "      @X0F\xDB" + c.titleBar + "@X08\xDB");
    EXPECT_EQ(lines[11], "      @X0F\xDB" + c.creditLine + "@X08\xDB");
    // The rest is today's.
    std::string golden = kGolden;
    for (std::size_t start = 0, end, n = 0; (end = golden.find("\r\n", start)) != std::string::npos;
         start = end + 2, ++n) {
      if (n == 1 || n == 11) continue;
      EXPECT_EQ(golden.substr(start, end - start), lines[n]) << n;
    }
    const std::string title = nlohmann::json::parse(dir.read("BULLETIN.JSON"))["title"];
    EXPECT_EQ(title, c.title);
    EXPECT_NE(dir.read("BULLETIN.HTML").find("<title>" + c.title + "</title>"), std::string::npos);
    const std::string ans = dir.read("BULLETIN.ANS");
    std::string sauceTitle = utf8ToCodePage437(c.title).substr(0, 35);
    sauceTitle.resize(35, ' ');
    EXPECT_EQ(ans.substr(ans.size() - 128 + 7, 35), sauceTitle);
  }
}

std::vector<SiblingRequest> everySibling() {
  std::vector<SiblingRequest> siblings;
  for (BulletinFormat format : allFormats()) siblings.push_back({format, std::nullopt, {}});
  return siblings;
}

// Makes the third file's writes find the disk full, or one of the renames fail.
class FailingFiles : public test_support::PassThroughFiles {
 public:
  int fullAt = 0;    // the temporary, from 1, whose writes fail
  int renameAt = 0;  // the rename, from 1, that fails
  int syncAt = 0;    // the flush of a directory after a rename, from 1, that fails
  host::Result<host::Handle> createTemporary(host::Handle directory,
                                             std::optional<host::Handle> like) override {
    auto made = inner_.createTemporary(directory, like);
    if (made.ok() && ++temporaries_ == fullAt) full_ = made.value;
    return made;
  }
  host::Result<std::size_t> write(host::Handle file, const void* data, std::size_t size) override {
    if (file == full_) return {0, host::Fault::NoSpace};
    return inner_.write(file, data, size);
  }
  host::Fault commitTemporary(host::Handle temporary, host::Handle directory,
                              const std::string& name) override {
    if (++renames_ == renameAt) return host::Fault::Io;
    return inner_.commitTemporary(temporary, directory, name);
  }
  host::Fault syncDirectory(host::Handle directory) override {
    if (++syncs_ == syncAt) return host::Fault::Io;
    return inner_.syncDirectory(directory);
  }

 private:
  int temporaries_ = 0;
  int renames_ = 0;
  int syncs_ = 0;
  host::Handle full_ = -1;
};

// The display file's failures, met by a sibling or among the renames: the display file's error
// and report, a line that names the file, and exactly the files that are new.
TEST(Siblings, FailuresWhileWritingAndRenaming) {
  struct Case {
    const char* name;
    int fullAt;
    int renameAt;
    int syncAt;
    int status;
    std::string report;
    std::string errors;  // '@' stands for the board's directory
    std::set<std::string> fresh;
  };
  const std::vector<Case> cases = {
      {"the third file's disk full",
       3,
       0,
       0,
       61,
       "Disk full in module PALVEX20 at address 0004:0050",
       "palvex: BULLETIN.UTF8ANS (@/BULLETIN.UTF8ANS): the disk is full; the old display file "
       "is kept\n",
       {}},
      {"the display file's disk full",
       1,
       0,
       0,
       61,
       "Disk full in module PALVEX20 at address 0004:0050",
       // As a run without siblings says it: the display file's own writes are today's.
       "palvex: BULLETIN.BBS (@/BULLETIN.BBS): the disk is full; the old display file is kept\n",
       {}},
      {"the display file's rename",
       0,
       1,
       0,
       57,
       "Device I/O error in module PALVEX20 at address 0004:0060",
       "palvex: BULLETIN.BBS (@/BULLETIN.BBS): the device reported an input/output error; the old "
       "display file is kept\npalvex: new: none; as they were: BULLETIN.BBS, BULLETIN.ANS, "
       "BULLETIN.UTF8ANS, BULLETIN.ASC, BULLETIN.HTML, BULLETIN.JSON\n",
       {}},
      {"the third rename",
       0,
       3,
       0,
       57,
       "Device I/O error in module PALVEX20 at address 0004:0060",
       "palvex: BULLETIN.UTF8ANS (@/BULLETIN.UTF8ANS): the device reported an input/output "
       "error\npalvex: new: BULLETIN.BBS, BULLETIN.ANS; as they were: BULLETIN.UTF8ANS, "
       "BULLETIN.ASC, BULLETIN.HTML, BULLETIN.JSON\n",
       {"BULLETIN.BBS", "BULLETIN.ANS"}},
      {"the last rename",
       0,
       6,
       0,
       57,
       "Device I/O error in module PALVEX20 at address 0004:0060",
       "palvex: BULLETIN.JSON (@/BULLETIN.JSON): the device reported an input/output "
       "error\npalvex: new: BULLETIN.BBS, BULLETIN.ANS, BULLETIN.UTF8ANS, BULLETIN.ASC, "
       "BULLETIN.HTML; as they were: BULLETIN.JSON\n",
       {"BULLETIN.BBS", "BULLETIN.ANS", "BULLETIN.UTF8ANS", "BULLETIN.ASC", "BULLETIN.HTML"}},
      // Renamed, but its directory not flushed: the file is new, and the renames stop there.
      {"the second directory flush",
       0,
       0,
       2,
       57,
       "Device I/O error in module PALVEX20 at address 0004:0060",
       "palvex: BULLETIN.ANS (@/BULLETIN.ANS): the device reported an input/output "
       "error\npalvex: new: BULLETIN.BBS, BULLETIN.ANS; as they were: BULLETIN.UTF8ANS, "
       "BULLETIN.ASC, BULLETIN.HTML, BULLETIN.JSON\n",
       {"BULLETIN.BBS", "BULLETIN.ANS"}},
  };
  {
    // One failed run before any count: a C++ runtime may make objects of its own at the first
    // exception of the process, and keep them (MinGW-w64's does).
    Scratch dir;
    FailingFiles files;
    test_support::MemoryTerminal terminal;
    host::Console console(terminal);
    RunOptions quiet;
    quiet.quiet = true;
    palvex::run(files, console, quiet);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch dir;
    test_support::writeExampleBoard(dir, "BULLETIN");
    // Half the siblings are there from before, half are new.
    for (const char* old : {"BBS", "UTF8ANS", "HTML"})
      dir.write("BULLETIN." + std::string(old), "old");
    const int descriptors = test_support::openHandleCount();
    FailingFiles files;
    files.fullAt = c.fullAt;
    files.renameAt = c.renameAt;
    files.syncAt = c.syncAt;
    test_support::MemoryTerminal terminal;
    host::Console console(terminal);
    RunOptions options;
    options.quiet = true;
    options.siblings = everySibling();
    EXPECT_EQ(palvex::run(files, console, options), c.status);
    EXPECT_EQ(terminal.output, "\r\n" + c.report + "\r\n");
    EXPECT_EQ(terminal.errors, test_support::withPath(c.errors, here(dir)));
    std::set<std::string> names;
    for (const auto& name : dir.names()) {
      if (name == "PALVEX.CFG" || name == "USERS.DAT") continue;
      names.insert(name);
      const bool old =
          name == "BULLETIN.BBS" || name == "BULLETIN.UTF8ANS" || name == "BULLETIN.HTML";
      EXPECT_EQ(dir.read(name) == "old", old && !c.fresh.count(name)) << name;
      EXPECT_TRUE(old || c.fresh.count(name)) << name << " is there";
    }
    for (const auto& name : c.fresh) EXPECT_TRUE(names.count(name)) << name;
    EXPECT_EQ(test_support::openHandleCount(), descriptors);
  }
}

// A sibling is refused as the display file is, before anything is written.
TEST(Siblings, RefusedSiblingsChangeNoFile) {
  struct Case {
    std::vector<std::string> also;
    int status;
    std::string report;
    std::string explanation;  // '@' stands for the board's directory
  };
  const std::vector<Case> cases = {
      {{"--also=html=www/levels.html"},
       76,
       "Path not found in module PALVEX20 at address 0004:0020",
       "www/levels.html (@/www/levels.html): the directory @/www does not exist"},
      {{"--also=html=OLD"},
       75,
       "Path/File access error in module PALVEX20 at address 0004:0020",
       "OLD (@/OLD): it is a directory"},
      {{"--also=asc=PALVEX.CFG"},
       75,
       "Path/File access error in module PALVEX20 at address 0004:0020",
       "PALVEX.CFG (@/PALVEX.CFG): it is the configuration, the user file or the run's own console "
       "output, which palvex never writes over"},
      {{"--also=asc=bulletin.bbs"},
       75,
       "Path/File access error in module PALVEX20 at address 0004:0020",
       "bulletin.bbs (@/bulletin.bbs): it is also BULLETIN.BBS, which this run writes as well"},
      {{"--also=ans,asc=./BULLETIN.ANS"},
       75,
       "Path/File access error in module PALVEX20 at address 0004:0020",
       "./BULLETIN.ANS (@/BULLETIN.ANS): it is also BULLETIN.ANS, which this run writes as well"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.explanation);
    Scratch dir;
    test_support::writeExampleBoard(dir, "BULLETIN");
    dir.write("BULLETIN.BBS", "old bulletin");
    dir.write("OLD/KEEP", "a directory where a sibling should be");
    const auto before = test_support::allNames(dir.path());
    auto arguments = c.also;
    arguments.insert(arguments.begin(), "-q");
    auto result = palvex(dir, arguments);
    EXPECT_EQ(result.exitStatus, c.status);
    EXPECT_EQ(result.output, "\r\n" + c.report + "\r\n");
    std::string explanation = "palvex: " + c.explanation + "; the old display file is kept\n";
    explanation = test_support::withPath(explanation, here(dir));
    EXPECT_EQ(result.errors, explanation);
    EXPECT_EQ(test_support::allNames(dir.path()), before);
    EXPECT_EQ(dir.read("BULLETIN.BBS"), "old bulletin");
  }
}

// In a directory others may write, a sibling, or a directory on its way, that another account put
// there is refused as the display file would be.
TEST(Siblings, PlantedSiblingsAreRefused) {
  if (test_support::onWindows()) GTEST_SKIP() << "accounts as uids are POSIX's";
  if (!test_support::runningAsRoot())
    GTEST_SKIP() << "needs root to give entries to another account";
  constexpr std::uint32_t kOther = 65534;
  const std::string other = test_support::userNameOf(kOther);
  struct Case {
    std::string also;
    std::string planted;  // owned by the other account
    std::string explanation;
  };
  const std::vector<Case> cases = {
      {"--also=ans", "BULLETIN.ANS",
       "BULLETIN.ANS (@/BULLETIN.ANS): belongs to " + other + ", and others may write @; refused"},
      {"--also=html=www/levels.html", "www",
       "www/levels.html (@/www/levels.html): @/www belongs to " + other +
           ", and others may write @; refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.also);
    Scratch dir;
    test_support::writeExampleBoard(dir, "BULLETIN");
    dir.write("BULLETIN.BBS", "old bulletin");
    if (c.planted == "www") {
      fs::create_directory(dir / "www");
    } else {
      dir.write(c.planted, "planted");
    }
    test_support::changeOwner(dir / c.planted, kOther, kOther);
    fs::permissions(dir.path(), fs::perms::all);
    const auto before = test_support::allNames(dir.path());
    auto result = palvex(dir, {"-q", c.also});
    EXPECT_EQ(result.exitStatus, 75);
    std::string explanation = "palvex: " + c.explanation + ": for this run to use it, give " +
                              "PALVEX.CFG to " + other + " as well; the old display file is kept\n";
    explanation = test_support::withPath(explanation, here(dir));
    EXPECT_EQ(result.errors, explanation);
    EXPECT_EQ(test_support::allNames(dir.path()), before);
    EXPECT_EQ(dir.read("BULLETIN.BBS"), "old bulletin");
    // --check predicts the same stop.
    auto check = palvex(dir, {"--check", c.also});
    EXPECT_EQ(check.exitStatus, 75);
    EXPECT_NE(check.output.find(explanation.substr(0, explanation.size() - 1)), std::string::npos)
        << check.output;
    EXPECT_EQ(test_support::allNames(dir.path()), before);
  }
}

// --check names every sibling, where it leads and whether it is new, and writes nothing.
TEST(Siblings, CheckPredictsThem) {
  Scratch dir;
  test_support::writeExampleBoard(dir, "BULLETIN");
  dir.write("BULLETIN.ANS", "old");
  dir.write("www/x", "");
  const auto before = test_support::allNames(dir.path());
  auto result = palvex(dir, {"--check", "--also=ans,json=www/levels.json"});
  EXPECT_EQ(result.exitStatus, 3) << result.output;  // the example board has findings
  const std::string at = here(dir);
  EXPECT_NE(
      result.output.find("Also ans:      BULLETIN.ANS -> " + at + "/BULLETIN.ANS\n  replaced;"),
      std::string::npos)
      << result.output;
  EXPECT_NE(
      result.output.find("Also json:     www/levels.json -> " + at + "/www/levels.json\n  new"),
      std::string::npos)
      << result.output;
  auto json = nlohmann::json::parse(
      palvex(dir, {"--check", "--json", "--also=ans,json=www/levels.json"}).output);
  ASSERT_EQ(json["files"]["siblings"].size(), 2u);
  EXPECT_EQ(json["files"]["siblings"][0]["format"], "ans");
  EXPECT_EQ(json["files"]["siblings"][0]["exists"], true);
  EXPECT_EQ(json["files"]["siblings"][0]["size"], 3);
  EXPECT_EQ(json["files"]["siblings"][0]["would_write"], true);
  EXPECT_EQ(json["files"]["siblings"][1]["host_path"], at + "/www/levels.json");
  EXPECT_EQ(json["files"]["siblings"][1]["exists"], false);
  auto twice = palvex(dir, {"--check", "--also=asc=BULLETIN.BBS"});
  EXPECT_EQ(twice.exitStatus, 75);
  EXPECT_NE(twice.output.find("it is also BULLETIN.BBS, which this run writes as well"),
            std::string::npos)
      << twice.output;
  EXPECT_EQ(test_support::allNames(dir.path()), before);
}

}  // namespace
}  // namespace palvex
