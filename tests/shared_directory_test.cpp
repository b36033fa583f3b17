// The display file in a directory that others share: links planted there, a directory swapped
// during the run, and a root run that must leave the board able to read its bulletin.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "report/run.h"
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

constexpr int kNobody = 65534;
const std::string kGolden = readFile(PALVEX_TEST_DATA "/EXAMPLE.BBS");

// A run on `files` whose console output goes nowhere.
int runQuietly(host::Files& files) {
  test_support::MemoryTerminal terminal;
  host::Console console(terminal);
  return palvex::run(files, console);
}

bool canDropPrivileges() {
  return test_support::runningAsRoot() && runCommand({"setpriv", "--version"}, "/").exitStatus == 0;
}

TEST(SharedDirectory, LinksAreFollowedOnlyWhereNoOtherAccountCouldHavePlantedThem) {
  if (test_support::onWindows()) GTEST_SKIP() << "sticky directories and setpriv are POSIX's";
  if (!canDropPrivileges())
    GTEST_SKIP() << "needs root and setpriv to plant a link as another user";
  struct Case {
    std::string name;
    fs::perms directoryMode;
    bool plantedByNobody;
    int status;
  };
  const std::vector<Case> cases = {
      {"planted in a sticky world-writable directory", fs::perms(01777), true, 75},
      {"made by root in a sticky world-writable directory", fs::perms(01777), false, 0},
      {"planted in a world-writable directory", fs::perms(0777), true, 75},
      {"made by root in a world-writable directory", fs::perms(0777), false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch dir;
    fs::permissions(dir.path(), fs::perms(0755));
    test_support::writeExampleBoard(dir, "SPOOL\\LEVELS");
    dir.write("secret", "root's own file");
    fs::create_directory(dir / "SPOOL");
    fs::permissions(dir / "SPOOL", c.directoryMode);
    std::vector<std::string> link = {"ln", "-s", (dir / "secret").string(),
                                     (dir / "SPOOL/LEVELS.BBS").string()};
    if (c.plantedByNobody) {
      link.insert(link.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    ASSERT_EQ(runCommand(link, dir.path()).exitStatus, 0);
    auto result = test_support::runPalvex(dir.path());
    EXPECT_EQ(result.exitStatus, c.status) << result.output;
    if (c.status != 0) {
      EXPECT_NE(
          result.output.find("Path/File access error in module PALVEX20 at address 0004:0020"),
          std::string::npos)
          << result.output;
    }
    EXPECT_EQ(dir.read("secret"), c.status == 0 ? kGolden : "root's own file");
    EXPECT_TRUE(fs::is_symlink(dir / "SPOOL/LEVELS.BBS"));
    EXPECT_EQ(dir.names(),
              (std::vector<std::string>{"PALVEX.CFG", "SPOOL", "USERS.DAT", "secret"}));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "SPOOL"), fs::directory_iterator()), 1);
  }
}

TEST(SharedDirectory, ARootRunKeepsOwnerGroupAndModeButNoSetIdBits) {
  if (test_support::onWindows()) GTEST_SKIP() << "owners and mode bits are POSIX's";
  if (!test_support::runningAsRoot()) GTEST_SKIP() << "needs root to give a file to another user";
  struct Case {
    unsigned mode;
    unsigned expected;
  };
  for (const Case& c :
       {Case{0640, 0640}, Case{04755, 0755}, Case{06775, 0775}, Case{01644, 0644}}) {
    SCOPED_TRACE(c.mode);
    Scratch dir;
    test_support::writeExampleBoard(dir, "BULLETIN");
    dir.write("BULLETIN.BBS", "the old bulletin");
    test_support::changeOwner(dir / "BULLETIN.BBS", kNobody, kNobody);
    fs::permissions(dir / "BULLETIN.BBS", fs::perms(c.mode));
    auto result = test_support::runPalvex(dir.path());
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_EQ(dir.read("BULLETIN.BBS"), kGolden);
    EXPECT_EQ(test_support::ownerOf(dir / "BULLETIN.BBS"),
              (std::pair<std::uint32_t, std::uint32_t>(kNobody, kNobody)));
    EXPECT_EQ(fs::symlink_status(dir / "BULLETIN.BBS").permissions(), fs::perms(c.expected));
  }
}

// Between the open of the display file and its replace, the display directory is renamed and a
// link to another directory put in its place, where the rename is allowed.
class SwappingHost : public test_support::PassThroughFiles {
 public:
  explicit SwappingHost(fs::path board) : board_(std::move(board)) {}
  host::Fault commitTemporary(host::Handle temporary, host::Handle directory,
                              const std::string& name) override {
    std::error_code refused;
    fs::rename(board_ / "DISPLAY", board_ / "MOVED", refused);
    renamed_ = !refused;
    if (renamed_) {
      fs::create_directory(board_ / "ELSEWHERE");
      fs::create_directory_symlink("ELSEWHERE", board_ / "DISPLAY");
    }
    return inner_.commitTemporary(temporary, directory, name);
  }
  bool renamed() const { return renamed_; }

 private:
  fs::path board_;
  bool renamed_ = false;
};

// POSIX lets the directory be renamed and the write follows it through the descriptor; Windows
// refuses the rename while the run holds the directory, and the write lands where it was.
TEST(SharedDirectory, ASwappedDirectoryCannotMoveTheWrite) {
  for (bool previous : {true, false}) {
    SCOPED_TRACE(previous ? "with an old display file" : "without one");
    Scratch dir;
    test_support::writeExampleBoard(dir, "DISPLAY\\LEVELS");
    fs::create_directory(dir / "DISPLAY");
    if (previous) dir.write("DISPLAY/LEVELS.BBS", "the old bulletin");
    SwappingHost host(dir.path());
    EXPECT_EQ(runQuietly(host), 0);
    EXPECT_EQ(host.renamed(), !test_support::onWindows());
    const std::string landed = host.renamed() ? "MOVED" : "DISPLAY";
    EXPECT_EQ(dir.read(landed + "/LEVELS.BBS"), kGolden);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / landed), fs::directory_iterator()), 1);
    if (host.renamed()) {
      EXPECT_TRUE(fs::is_empty(dir / "ELSEWHERE"));
    } else {
      EXPECT_EQ(dir.names(), (std::vector<std::string>{"DISPLAY", "PALVEX.CFG", "USERS.DAT"}));
    }
  }
}

// Swaps a name, right after the walk looked at it and before it is opened, for a link to a
// victim that another account planted (which the kernel's rule would not follow: this host says
// so for it) or for another name of the user file. What the look saw is what must be opened, so
// the run looks again, and then refuses what it finds.
class SwapAfterLookHost : public test_support::PassThroughFiles {
 public:
  SwapAfterLookHost(fs::path board, std::string name, fs::path victim, bool hardLink)
      : board_(std::move(board)),
        name_(std::move(name)),
        victim_(std::move(victim)),
        hardLink_(hardLink) {}
  host::Result<host::Handle> openForWritingAt(host::Handle directory, const std::string& name,
                                              const host::EntryInfo& looked) override {
    swap(name);
    return inner_.openForWritingAt(directory, name, looked);
  }
  host::Result<host::Handle> openDirectoryAt(host::Handle directory, const std::string& name,
                                             const host::EntryInfo& looked) override {
    swap(name);
    return inner_.openDirectoryAt(directory, name, looked);
  }
  host::Result<host::Link> readLink(host::Handle directory, const std::string& name,
                                    const host::EntryInfo& looked) override {
    auto link = inner_.readLink(directory, name, looked);
    if (swapped_ && name == name_) link.value.mayFollow = false;
    return link;
  }
  bool swapped() const { return swapped_; }

 private:
  void swap(const std::string& name) {
    if (name != name_ || swapped_) return;
    fs::rename(board_ / name_, board_ / "MOVED");
    if (hardLink_) {
      fs::create_hard_link(victim_, board_ / name_);
    } else {
      fs::create_symlink(victim_, board_ / name_);
    }
    swapped_ = true;
  }
  fs::path board_;
  std::string name_;
  fs::path victim_;
  bool hardLink_;
  bool swapped_ = false;
};

TEST(SharedDirectory, ANameSwappedBetweenItsLookAndItsOpenIsNeverFollowed) {
  if (test_support::onWindows())
    GTEST_SKIP() << "MinGW-w64's std::filesystem makes no symbolic link";
  struct Case {
    const char* what;
    std::string displayBase;
    std::string swapped;  // the board's name that is swapped
    std::string victim;
    bool hardLink;  // another name of the victim, where a link is no link
  };
  const std::vector<Case> cases = {
      {"the display file swapped for a planted link", "BULLETIN", "BULLETIN.BBS", "victim.txt",
       false},
      {"the display file swapped for another name of the user file", "BULLETIN", "BULLETIN.BBS",
       "USERS.DAT", true},
      {"its directory swapped for a planted link", "DISPLAY\\LEVELS", "DISPLAY", "victim", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch dir;
    test_support::writeExampleBoard(dir, c.displayBase);
    const std::string users = dir.read("USERS.DAT");
    fs::create_directory(dir / "DISPLAY");
    dir.write("BULLETIN.BBS", "the old bulletin");
    dir.write("DISPLAY/LEVELS.BBS", "the old bulletin");
    dir.write("victim/LEVELS.BBS", "the victim");
    dir.write("victim.txt", "the victim");
    SwapAfterLookHost host(dir.path(), c.swapped, dir / c.victim, c.hardLink);
    EXPECT_EQ(runQuietly(host), 75);
    EXPECT_TRUE(host.swapped());
    EXPECT_EQ(dir.read("victim.txt"), "the victim");
    EXPECT_EQ(dir.read("victim/LEVELS.BBS"), "the victim");
    EXPECT_EQ(dir.read("USERS.DAT"), users);
    EXPECT_EQ(test_support::allNames(dir / "victim"), (std::set<std::string>{"LEVELS.BBS"}));
  }
}

// Another run replaces the display file between this run's look and its write probe: this run
// looks again and replaces the new one, as overlapping runs must.
class ReplacedAfterLookHost : public test_support::PassThroughFiles {
 public:
  explicit ReplacedAfterLookHost(fs::path board) : board_(std::move(board)) {}
  host::Result<host::Handle> openForWritingAt(host::Handle directory, const std::string& name,
                                              const host::EntryInfo& looked) override {
    if (replacements_ < 3) {
      ++replacements_;
      test_support::writeFile(board_ / "other", "another run's bulletin");
      fs::rename(board_ / "other", board_ / name);
    }
    return inner_.openForWritingAt(directory, name, looked);
  }

 private:
  fs::path board_;
  int replacements_ = 0;
};

TEST(SharedDirectory, ADisplayFileReplacedByAnotherRunIsLookedAtAgain) {
  Scratch dir;
  test_support::writeExampleBoard(dir, "BULLETIN");
  dir.write("BULLETIN.BBS", "the old bulletin");
  ReplacedAfterLookHost host(dir.path());
  EXPECT_EQ(runQuietly(host), 0);
  EXPECT_EQ(dir.read("BULLETIN.BBS"), kGolden);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"BULLETIN.BBS", "PALVEX.CFG", "USERS.DAT"}));
}

// Moves the directory a walk holds elsewhere just before the walk steps up out of it, so that its
// ".." is a directory the walk never judged.
class MovedBeforeUpHost : public test_support::PassThroughFiles {
 public:
  explicit MovedBeforeUpHost(fs::path board) : board_(std::move(board)) {}
  host::Result<host::EntryInfo> lookAt(host::Handle directory, const std::string& name) override {
    if (name == ".." && !moved_) {
      fs::rename(board_ / "real", board_ / "other/deep/real");
      moved_ = true;
    }
    return inner_.lookAt(directory, name);
  }
  bool moved() const { return moved_; }

 private:
  fs::path board_;
  bool moved_ = false;
};

TEST(SharedDirectory, AStepUpLeadsOnlyWhereTheWalkCameFrom) {
  if (test_support::onWindows())
    GTEST_SKIP() << "MinGW-w64's std::filesystem makes no symbolic link";
  Scratch dir;
  test_support::writeExampleBoard(dir, "BULLETIN");
  fs::create_directories(dir / "real");
  fs::create_directories(dir / "other/deep");
  fs::create_symlink("real/../LEVELS.BBS", dir / "BULLETIN.BBS");
  MovedBeforeUpHost host(dir.path());
  EXPECT_EQ(runQuietly(host), 76);
  EXPECT_TRUE(host.moved());
  EXPECT_FALSE(dir.exists("LEVELS.BBS"));
  EXPECT_EQ(test_support::allNames(dir / "other"), (std::set<std::string>{"deep", "deep/real"}));
}

}  // namespace
}  // namespace palvex
