// Entries another account put where it may write, as an attacker would put them against a root
// run: a directory on the way, a file, a link, a letter-case twin, a hard link, a moved board
// directory. Each is refused with 75 and nothing is written; the sysop's own entries in the same
// places are used. POSIX only: the accounts are uids, set with setpriv.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/example_board.h"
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
const std::string kVictim = "root's own file";

// Accounts of the tests; none needs a name.
constexpr std::uint32_t kAttacker = 65534;
constexpr std::uint32_t kBoardGroup = 4242;  // the attacker is a member
constexpr std::uint32_t kRunner = 4343;      // the account a run acts as, where it is not root
constexpr std::uint32_t kDirectoryOwner = 4444;
constexpr std::uint32_t kBoardAccount = 4545;  // owns the configuration

bool canDropPrivileges() {
  return test_support::runningAsRoot() && runCommand({"setpriv", "--version"}, "/").exitStatus == 0;
}

bool have(const std::string& tool) {
  return runCommand({"sh", "-c", "command -v \"$0\"", tool}, "/").exitStatus == 0;
}

// `argv` as `user`, a member of the board's group and of `groups`.
std::vector<std::string> as(std::uint32_t user, std::vector<std::string> argv,
                            const std::string& groups = "") {
  std::vector<std::string> command = {
      "setpriv", "--reuid=" + std::to_string(user), "--regid=" + std::to_string(user),
      "--groups=" + std::to_string(kBoardGroup) + (groups.empty() ? "" : "," + groups)};
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

void asAttacker(const std::vector<std::string>& argv, const fs::path& where) {
  auto result = runCommand(as(kAttacker, argv), where);
  ASSERT_EQ(result.exitStatus, 0) << argv[0] << ": " << result.errors;
}

// Every regular file below `root`, with its bytes: what a run must leave as it was.
std::map<std::string, std::string> contents(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && !entry.is_symlink()) {
      files[fs::relative(entry.path(), root).generic_string()] = readFile(entry.path());
    }
  }
  return files;
}

std::string realPath(const fs::path& path) { return fs::canonical(path).generic_string(); }

// A layout an attacker can reach: the board in `board` (its working directory), the victim
// beside it, and what the attacker (or, for the sysop's own case, root) then puts there.
struct Layout {
  const char* name;
  std::function<void(const Scratch&)> build;  // as root
  std::function<void(const Scratch&, bool attacker)> plant;
  std::vector<std::string> arguments;  // palvex's, with "@" for the scratch directory
  std::string board = ".";             // the working directory, below the scratch directory
  std::string refused;                 // the entry the line names, below the scratch directory
  bool sysopsOwnRuns = true;           // the same entries made by the sysop are used
  std::string written = "victim";      // where the sysop's own run writes the bulletin
};

// The one way each entry is put there: by the attacker, or by root as the sysop.
void put(const Scratch& dir, bool attacker, std::vector<std::string> argv) {
  if (attacker) {
    asAttacker(argv, dir.path());
  } else {
    ASSERT_EQ(runCommand(argv, dir.path()).exitStatus, 0) << argv[0];
  }
}

void link(const Scratch& dir, bool attacker, const std::string& target, const std::string& at) {
  put(dir, attacker, {"ln", "-s", (dir / target).string(), at});
}

void board(const Scratch& dir, const std::string& where, const std::string& displayBase) {
  dir.write(where + "/PALVEX.CFG", test_support::exampleConfigFor(displayBase));
  dir.write(where + "/USERS.DAT", readFile(PALVEX_EXAMPLES "/USERS.DAT"));
}

// The example configuration with its user file in `folder` and its display file at
// `displayBase`.
std::string configFor(const std::string& folder, const std::string& displayBase) {
  std::string config = test_support::exampleConfigFor(displayBase);
  return config.insert(config.find("\r\n") + 2, folder);
}

void mode(const Scratch& dir, const std::string& name, unsigned bits, std::uint32_t group = 0) {
  test_support::changeOwner(dir / name, 0, group);
  fs::permissions(dir / name, fs::perms(bits));
}

std::vector<Layout> layouts() {
  return {
      {"a directory the display file's way lacks, made in a sticky world-writable directory",
       [](const Scratch& dir) {
         board(dir, "board", "BBS\\LEVELS");
         mode(dir, "board", 01777);
       },
       [](const Scratch& dir, bool attacker) {
         put(dir, attacker, {"mkdir", "board/BBS"});
         link(dir, attacker, "victim", "board/BBS/LEVELS.BBS");
       },
       {},
       "board",
       "board/BBS"},
      {"a twin of the sysop's directory in a sticky world-writable directory",
       [](const Scratch& dir) {
         board(dir, "board", "BBS\\LEVELS");
         dir.write("board/bbs/LEVELS.BBS", "the old bulletin");
         mode(dir, "board", 01777);
       },
       [](const Scratch& dir, bool attacker) {
         put(dir, attacker, {"mkdir", "board/BBS"});
         link(dir, attacker, "victim", "board/BBS/LEVELS.BBS");
       },
       {},
       "board",
       "board/BBS",
       false},
      {"a twin of the configuration",
       [](const Scratch& dir) {
         board(dir, "board", "BULLETIN");
         mode(dir, "board", 01777);
       },
       [](const Scratch& dir, bool attacker) {
         put(dir, attacker, {"cp", "board/PALVEX.CFG", "board/palvex.cfg"});
       },
       {},
       "board",
       "board/PALVEX.CFG",
       false},
      {"a twin of the user file",
       [](const Scratch& dir) {
         board(dir, "board", "BULLETIN");
         mode(dir, "board", 01777);
       },
       [](const Scratch& dir, bool attacker) {
         put(dir, attacker, {"sh", "-c", "printf x > board/users.dat"});
       },
       {},
       "board",
       "board/USERS.DAT",
       false},
      {"a twin of the display file",
       [](const Scratch& dir) {
         board(dir, "board", "BULLETIN");
         dir.write("board/BULLETIN.BBS", "the old bulletin");
         mode(dir, "board", 01777);
       },
       [](const Scratch& dir, bool attacker) {
         link(dir, attacker, "victim", "board/bulletin.bbs");
       },
       {},
       "board",
       "board/BULLETIN.BBS",
       false},
      {"a group member's link in a group-writable board directory",
       [](const Scratch& dir) {
         board(dir, "board", "BULLETIN");
         mode(dir, "board", 02775, kBoardGroup);
       },
       [](const Scratch& dir, bool attacker) {
         link(dir, attacker, "victim", "board/BULLETIN.BBS");
       },
       {},
       "board",
       "board/BULLETIN.BBS"},
      {"a group member's configuration in place of the sysop's",
       [](const Scratch& dir) {
         board(dir, "board", "BULLETIN");
         mode(dir, "board", 02775, kBoardGroup);
       },
       [](const Scratch& dir, bool attacker) {
         put(dir, attacker, {"mv", "board/PALVEX.CFG", "board/OLD.CFG"});
         put(dir, attacker, {"cp", "board/OLD.CFG", "board/PALVEX.CFG"});
       },
       {},
       "board",
       "board/PALVEX.CFG",
       true,
       "board/BULLETIN.BBS"},
      {"a group member's link in a sticky group-writable board directory",
       [](const Scratch& dir) {
         board(dir, "board", "BULLETIN");
         mode(dir, "board", 01775, kBoardGroup);
       },
       [](const Scratch& dir, bool attacker) {
         link(dir, attacker, "victim", "board/BULLETIN.BBS");
       },
       {},
       "board",
       "board/BULLETIN.BBS"},
      {"a group member's board directory in place of the sysop's, run with -C and --drive",
       [](const Scratch& dir) {
         dir.write("bbs/PALVEX/PALVEX.CFG",
                   "Palvex\r\nC:\\BBS\\\r\nC:\\BBS\\LEVELS\r\nx\r\n"
                   "10\r\nTen\r\n");
         dir.write("bbs/BBS/USERS.DAT", readFile(PALVEX_EXAMPLES "/USERS.DAT"));
         mode(dir, "bbs", 02775, kBoardGroup);
       },
       [](const Scratch& dir, bool attacker) {
         put(dir, attacker, {"mv", "bbs/PALVEX", "bbs/OLD"});
         put(dir, attacker, {"mkdir", "bbs/PALVEX"});
         put(dir, attacker, {"cp", "bbs/OLD/PALVEX.CFG", "bbs/PALVEX/PALVEX.CFG"});
       },
       {"--drive", "C=@/bbs", "-C", "@/bbs/PALVEX"},
       ".",
       "bbs/PALVEX",
       true,
       "bbs/BBS/LEVELS.BBS"},
      {"a link where only an access list lets another account write",
       [](const Scratch& dir) {
         board(dir, "board", "BULLETIN");
         mode(dir, "board", 0755);
         ASSERT_EQ(runCommand({"setfacl", "-m", "u:" + std::to_string(kAttacker) + ":rwx",
                               (dir / "board").string()},
                              "/")
                       .exitStatus,
                   0);
       },
       [](const Scratch& dir, bool attacker) {
         link(dir, attacker, "victim", "board/BULLETIN.BBS");
       },
       {},
       "board",
       "board/BULLETIN.BBS"},
  };
}

// `arguments` with "@" at the start of an argument standing for `base`.
std::vector<std::string> withBase(std::vector<std::string> arguments, const fs::path& base) {
  for (auto& argument : arguments) {
    if (argument.find('@') != std::string::npos) {
      argument.replace(argument.find('@'), 1, realPath(base));
    }
  }
  return arguments;
}

TEST(PlantedEntries, AnotherAccountsEntryIsRefusedAndTheSysopsIsUsed) {
  if (!canDropPrivileges()) GTEST_SKIP() << "needs root and setpriv to act as another account";
  for (const auto& layout : layouts()) {
    if (std::string(layout.name).find("access list") != std::string::npos && !have("setfacl")) {
      std::cout << "not tried, " << layout.name << ": no setfacl (Debian: acl)" << std::endl;
      continue;
    }
    for (bool attacker : {true, false}) {
      if (!attacker && !layout.sysopsOwnRuns) continue;
      SCOPED_TRACE(std::string(layout.name) + (attacker ? ", planted" : ", the sysop's own"));
      Scratch dir;
      mode(dir, ".", 0755);
      dir.write("victim", kVictim);
      fs::permissions(dir / "victim", fs::perms(0600));
      layout.build(dir);
      layout.plant(dir, attacker);
      if (testing::Test::HasFatalFailure()) return;
      const auto before = contents(dir.path());
      std::vector<std::string> argv = {test_support::palvexBinary(), "-q"};
      for (const auto& argument : withBase(layout.arguments, dir.path())) argv.push_back(argument);
      auto result = runCommand(argv, dir / layout.board);
      if (attacker) {
        EXPECT_EQ(result.exitStatus, 75) << result.errors;
        EXPECT_EQ(contents(dir.path()), before);
        const std::string entry = realPath(dir.path()) + "/" + layout.refused;
        EXPECT_NE(result.errors.find(entry), std::string::npos) << result.errors;
        EXPECT_NE(result.errors.find("; refused"), std::string::npos) << result.errors;
        bool twin = std::string(layout.name).find("twin") != std::string::npos;
        EXPECT_NE(result.errors.find(twin ? "the name is both"
                                          : "belongs to " + test_support::userNameOf(kAttacker)),
                  std::string::npos)
            << result.errors;
        EXPECT_EQ(dir.read("victim"), kVictim);
      } else {
        EXPECT_EQ(result.exitStatus, 0) << result.errors;
        EXPECT_TRUE(dir.exists(layout.written));
        if (layout.written == "victim") {
          EXPECT_EQ(dir.read("victim"), kGolden);
        }
      }
    }
  }
}

// With fs.protected_hardlinks off, any account may give a second name to a link of root's: a root
// run must not take it for root's own.
TEST(PlantedEntries, AHardLinkToRootsLinkIsRefused) {
  if (!canDropPrivileges()) GTEST_SKIP() << "needs root and setpriv to act as another account";
  const fs::path setting = "/proc/sys/fs/protected_hardlinks";
  const std::string saved = fs::exists(setting) ? readFile(setting) : "";
  if (saved.empty() || runCommand({"sh", "-c", "echo 0 > " + setting.string()}, "/").exitStatus) {
    GTEST_SKIP() << "cannot turn fs.protected_hardlinks off here";
  }
  Scratch dir;
  mode(dir, ".", 0755);
  dir.write("victim", kVictim);
  fs::permissions(dir / "victim", fs::perms(0600));
  board(dir, "board", "BULLETIN");
  mode(dir, "board", 01777);
  fs::create_directory(dir / "links");
  fs::create_symlink(dir / "victim", dir / "links/root-link");
  auto made = runCommand(as(kAttacker, {"ln", "-P", (dir / "links/root-link").string(),
                                        (dir / "board/BULLETIN.BBS").string()}),
                         dir.path());
  test_support::writeFile(setting, saved);
  ASSERT_EQ(made.exitStatus, 0) << made.errors;
  ASSERT_EQ(test_support::ownerOf(dir / "board/BULLETIN.BBS").first, 0u);
  auto result = runCommand({test_support::palvexBinary(), "-q"}, dir / "board");
  EXPECT_EQ(result.exitStatus, 75) << result.errors;
  EXPECT_NE(result.errors.find("belongs to " + test_support::userNameOf(0) + " and has 2 names"),
            std::string::npos)
      << result.errors;
  EXPECT_EQ(dir.read("victim"), kVictim);
}

// Who is trusted in each kind of shared directory, run as an account that is not root so that
// root, the running user, the directory's owner and the configuration's owner are four accounts.
// The entry judged is the user file: the sticky bit would keep the run from replacing another
// account's display file there whatever Palvex judged.
TEST(PlantedEntries, TheTrustedAccountsInEachKindOfSharedDirectory) {
  if (!canDropPrivileges()) GTEST_SKIP() << "needs root and setpriv to act as another account";
  struct Kind {
    const char* name;
    unsigned bits;
    std::uint32_t group;
    bool accessList;  // the running user may write through a named entry
    bool shared;
  };
  const std::vector<Kind> kinds = {
      {"sticky, others may write", 01777, 0, false, true},
      {"the board's group may write", 02775, kBoardGroup, false, true},
      {"an access list lets the running user write", 0755, 0, true, true},
      {"root's group may write, no access list", 0775, 0, false, false},
      {"root's group may write, with an access list", 0775, 0, true, true},
  };
  struct Owner {
    const char* name;
    std::uint32_t id;
    bool trusted;
    bool secondName = false;  // the user file has another name, in a directory of root's
  };
  const std::vector<Owner> owners = {
      {"the directory's owner", kDirectoryOwner, true},
      {"root", 0, true},
      {"the running user", kRunner, true},
      {"the configuration's owner", kBoardAccount, true},
      {"another account", kAttacker, false},
      {"root, with a second name", 0, false, true},
      {"the running user, with a second name", kRunner, true, true},
  };
  for (const auto& kind : kinds) {
    if (kind.accessList && !have("setfacl")) continue;
    for (const auto& owner : owners) {
      SCOPED_TRACE(std::string(kind.name) + ", the files of " + owner.name);
      Scratch dir;
      mode(dir, ".", 0755);
      dir.write("base/PALVEX.CFG", configFor("SHARED\\", "SHARED\\LEVELS"));
      test_support::changeOwner(dir / "base", kRunner, kRunner);
      test_support::changeOwner(dir / "base/PALVEX.CFG", kBoardAccount, kBoardAccount);
      dir.write("base/SHARED/USERS.DAT", readFile(PALVEX_EXAMPLES "/USERS.DAT"));
      test_support::changeOwner(dir / "base/SHARED/USERS.DAT", owner.id, owner.id);
      if (owner.secondName) fs::create_hard_link(dir / "base/SHARED/USERS.DAT", dir / "second");
      test_support::changeOwner(dir / "base/SHARED", kDirectoryOwner, kind.group);
      fs::permissions(dir / "base/SHARED", fs::perms(kind.bits));
      if (kind.accessList) {
        ASSERT_EQ(runCommand({"setfacl", "-m", "u:" + std::to_string(kRunner) + ":rwx",
                              (dir / "base/SHARED").string()},
                             "/")
                      .exitStatus,
                  0);
      }
      auto result =
          runCommand(as(kRunner, {test_support::palvexBinary(), "-q"}, "0"), dir / "base");
      bool used = owner.trusted || !kind.shared;
      EXPECT_EQ(result.exitStatus, used ? 0 : 75) << result.errors;
      if (used) {
        EXPECT_EQ(dir.read("base/SHARED/LEVELS.BBS"), kGolden);
      } else {
        EXPECT_FALSE(dir.exists("base/SHARED/LEVELS.BBS"));
        EXPECT_NE(result.errors.find(realPath(dir / "base/SHARED/USERS.DAT") + "): belongs to " +
                                     test_support::userNameOf(owner.id) +
                                     (owner.secondName ? " and has 2 names" : "")),
                  std::string::npos)
            << result.errors;
      }
    }
  }
}

// The configuration's owner is trusted on the way of the files it names, not on its own: in a
// directory others may write, only root, the running user and the directory's owner may have put
// the configuration there.
TEST(PlantedEntries, TheConfigurationItselfIsJudgedWithoutItsOwnersClause) {
  if (!canDropPrivileges()) GTEST_SKIP() << "needs root and setpriv to act as another account";
  for (std::uint32_t owner : {kBoardAccount, kDirectoryOwner}) {
    SCOPED_TRACE(owner);
    Scratch dir;
    mode(dir, ".", 0755);
    board(dir, "board", "BULLETIN");
    test_support::changeOwner(dir / "board", kDirectoryOwner, kDirectoryOwner);
    fs::permissions(dir / "board", fs::perms(01777));
    test_support::changeOwner(dir / "board/PALVEX.CFG", owner, owner);
    auto result = runCommand({test_support::palvexBinary(), "-q"}, dir / "board");
    EXPECT_EQ(result.exitStatus, owner == kDirectoryOwner ? 0 : 75) << result.errors;
  }
}

// A board account's display file in root's sticky directory: a root run replaces it, keeping
// its owner, when the configuration is that account's too; with root's configuration the line
// says whom to give the configuration to.
TEST(PlantedEntries, ABoardAccountsDisplayFileInRootsStickyDirectory) {
  if (!canDropPrivileges()) GTEST_SKIP() << "needs root to give files to other accounts";
  for (std::uint32_t configuration : {kBoardAccount, 0u}) {
    SCOPED_TRACE(configuration);
    Scratch dir;
    mode(dir, ".", 0755);
    board(dir, ".", "SPOOL\\LEVELS");
    test_support::changeOwner(dir / "PALVEX.CFG", configuration, configuration);
    dir.write("SPOOL/LEVELS.BBS", "the old bulletin");
    mode(dir, "SPOOL", 01777);
    test_support::changeOwner(dir / "SPOOL/LEVELS.BBS", kBoardAccount, kBoardAccount);
    fs::permissions(dir / "SPOOL/LEVELS.BBS", fs::perms(0640));
    auto result = runCommand({test_support::palvexBinary(), "-q"}, dir.path());
    if (configuration == kBoardAccount) {
      EXPECT_EQ(result.exitStatus, 0) << result.errors;
      EXPECT_EQ(dir.read("SPOOL/LEVELS.BBS"), kGolden);
      EXPECT_EQ(test_support::ownerOf(dir / "SPOOL/LEVELS.BBS"),
                (std::pair<std::uint32_t, std::uint32_t>(kBoardAccount, kBoardAccount)));
      EXPECT_EQ(fs::status(dir / "SPOOL/LEVELS.BBS").permissions(), fs::perms(0640));
    } else {
      EXPECT_EQ(result.exitStatus, 75);
      EXPECT_EQ(dir.read("SPOOL/LEVELS.BBS"), "the old bulletin");
      EXPECT_NE(result.errors.find("; refused: for this run to use it, give PALVEX.CFG to " +
                                   test_support::userNameOf(kBoardAccount) + " as well"),
                std::string::npos)
          << result.errors;
    }
  }
}

// The board's own account in its own group-writable directory, and letter-case twins where no
// other account may write, run as they always did.
TEST(PlantedEntries, ABoardsOwnAccountAndTwinsNobodyElseCouldMake) {
  if (!canDropPrivileges()) GTEST_SKIP() << "needs root and setpriv to act as another account";
  {
    SCOPED_TRACE("the board's account in its 2775 directory");
    Scratch dir;
    mode(dir, ".", 0755);
    board(dir, "board", "BULLETIN");
    for (const char* name : {"board", "board/PALVEX.CFG", "board/USERS.DAT"}) {
      test_support::changeOwner(dir / name, kBoardAccount, kBoardGroup);
    }
    fs::permissions(dir / "board", fs::perms(02775));
    auto result =
        runCommand(as(kBoardAccount, {test_support::palvexBinary(), "-q"}), dir / "board");
    EXPECT_EQ(result.exitStatus, 0) << result.errors;
    EXPECT_EQ(dir.read("board/BULLETIN.BBS"), kGolden);
  }
  {
    SCOPED_TRACE("twins in a directory only root may write");
    Scratch dir;
    mode(dir, ".", 0755);
    board(dir, ".", "BULLETIN");
    dir.write("palvex.cfg", "not the configuration");
    dir.write("BULLETIN.BBS", "the old bulletin");
    dir.write("bulletin.bbs", "another file");
    auto result = runCommand({test_support::palvexBinary(), "-q"}, dir.path());
    EXPECT_EQ(result.exitStatus, 0) << result.errors;
    EXPECT_EQ(dir.read("BULLETIN.BBS"), kGolden);
    EXPECT_EQ(dir.read("bulletin.bbs"), "another file");
  }
}

}  // namespace
}  // namespace palvex
