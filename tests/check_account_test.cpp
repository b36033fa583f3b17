// --check answers for the account that will run: against real directories of each kind that
// refuses a run, the run as an unprivileged account, --check --user of that account and --check
// as root, each with what it says; the first two must agree on the status and the error, and the
// run's line must name what refused it. POSIX only: Windows has no account a check can take.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "board_generator.h"
#include "support/platform.h"
#include "support/process.h"
#include "support/scratch.h"

namespace palvex {
namespace {

namespace fs = std::filesystem;
using test_support::runCommand;
using test_support::Scratch;

constexpr std::uint32_t kNobody = 65534;
constexpr std::uint32_t kOther = 4545;  // an account with no line in /etc/passwd
constexpr std::uint32_t kCheckersGroup = 4242;
const std::string kConfig = "Accounts\r\n\r\nDISPLAY\\BULLETIN\r\nlevels\r\n10\r\nTen\r\n";
const std::vector<std::string> kAsNobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                            "--clear-groups"};
const std::string kRootNote = "\n  checked as root, whom no permission";

// How a run ended, or how --check says it would: the status, the error report, the explanation.
struct Outcome {
  int status = -1;
  std::string report;       // empty when the run would succeed
  std::string explanation;  // without "palvex: "
};

std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
  return out << outcome.status << " [" << outcome.report << "] [" << outcome.explanation << "]";
}

bool operator==(const Outcome& a, const Outcome& b) {
  return a.status == b.status && a.report == b.report && a.explanation == b.explanation;
}

// The run's status, its report (the console's text between CR LFs) and its line on standard
// error.
Outcome ofRun(int status, const std::string& output, const std::string& errors) {
  Outcome outcome{status, {}, {}};
  if (auto start = output.find("\r\n"); start != std::string::npos) {
    outcome.report = output.substr(start + 2, output.find("\r\n", start + 2) - start - 2);
  }
  if (errors.starts_with("palvex: ")) outcome.explanation = errors.substr(8, errors.size() - 9);
  return outcome;
}

// What --check says of the run's end: 3, something to look at, is a run that succeeds.
Outcome ofCheck(int status, const std::string& output) {
  Outcome outcome{status == 3 ? 0 : status, {}, {}};
  const std::string stop = "\nThe run would stop with error " + std::to_string(status) + ":\n  ";
  if (auto start = output.find(stop); start != std::string::npos) {
    start += stop.size();
    auto end = output.find('\n', start);
    outcome.report = output.substr(start, end - start);
    const std::string said = "\n  palvex: ";
    if (output.compare(end, said.size(), said) == 0) {
      start = end + said.size();
      outcome.explanation = output.substr(start, output.find('\n', start) - start);
    }
  }
  return outcome;
}

bool have(const std::string& tool) {
  return runCommand({"sh", "-c", "command -v " + tool}, "/").exitStatus == 0;
}

// A board in `dir` whose display file goes to DISPLAY\, with the program where any account may
// run it.
void writeBoard(const Scratch& dir) {
  fs::permissions(dir.path(), fs::perms(0755));
  dir.write("PALVEX.CFG", kConfig);
  tools::writeUserFile(dir / "USERS.DAT", {10});
  fs::create_directory(dir / "DISPLAY");
  fs::copy_file(test_support::palvexBinary(), dir / "palvex");
  fs::permissions(dir / "palvex", fs::perms(0755));
}

std::string displayFile() { return "DISPLAY\\BULLETIN.BBS (@/DISPLAY/BULLETIN.BBS): "; }

std::string rootDirectory(const std::string& mode) {
  return "@/DISPLAY (owner " + test_support::userNameOf(0) + ", " + test_support::groupNameOf(0) +
         ", mode " + mode;
}

std::string nobody() { return test_support::userNameOf(kNobody); }

// Why this machine cannot run palvex as another account; empty where it can.
std::string whyNoOtherAccount() {
  if (test_support::onWindows()) return "setpriv and POSIX accounts are Linux's";
  if (!test_support::runningAsRoot()) return "needs root to run as another account";
  if (!have("setpriv")) return "needs setpriv (util-linux)";
  return {};
}

TEST(CheckAccount, TheRunAndTheCheckAsTheAccountAgreeOnEveryDirectory) {
  if (auto why = whyNoOtherAccount(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    std::string name;
    std::function<bool(const Scratch&)> setUp;  // false: this machine cannot make the case
    std::string report;                         // of the run as nobody; empty: it succeeds
    std::string explanation;                    // '@' is the board's directory
    int rootStatus;                             // --check as root: 0, 3 or the run's error
  };
  auto plainFile = [](const Scratch& dir, std::uint32_t owner, unsigned mode) {
    dir.write("DISPLAY/BULLETIN.BBS", "the old bulletin");
    test_support::changeOwner(dir / "DISPLAY/BULLETIN.BBS", owner, owner);
    fs::permissions(dir / "DISPLAY/BULLETIN.BBS", fs::perms(mode));
  };
  auto mode = [](const Scratch& dir, unsigned bits) {
    fs::permissions(dir / "DISPLAY", fs::perms(bits));
    return true;
  };
  const std::string atOpen = "Path/File access error in module PALVEX20 at address 0004:0020";
  const std::vector<Case> cases = {
      {"a new file in root's 0555 directory", [&](const Scratch& dir) { return mode(dir, 0555); },
       atOpen,
       displayFile() + nobody() + " may not make files in its directory " + rootDirectory("0555") +
           "); nothing was written",
       0},
      {"the account's own file in root's 0755 directory",
       [&](const Scratch& dir) {
         plainFile(dir, kNobody, 0644);
         return mode(dir, 0755);
       },
       atOpen,
       displayFile() + nobody() + " may not make files in its directory " + rootDirectory("0755") +
           "); the old display file is kept",
       0},
      // Writable by a group the checking process is in, which the account is not.
      {"root's 0775 directory of another group",
       [&](const Scratch& dir) {
         test_support::changeOwner(dir / "DISPLAY", 0, kCheckersGroup);
         return mode(dir, 0775);
       },
       atOpen,
       displayFile() + nobody() + " may not make files in its directory @/DISPLAY (owner " +
           test_support::userNameOf(0) + ", " + test_support::groupNameOf(kCheckersGroup) +
           ", mode 0775); nothing was written",
       3},
      {"root's file in the account's directory",
       [&](const Scratch& dir) {
         plainFile(dir, 0, 0644);
         test_support::changeOwner(dir / "DISPLAY", kNobody, kNobody);
         return true;
       },
       atOpen,
       displayFile() + nobody() + " may not write it (owner " + test_support::userNameOf(0) + ", " +
           test_support::groupNameOf(0) + ", mode 0644); the old display file is kept",
       0},
      // The configuration's owner is trusted with the file there; the sticky rule is not.
      {"another owner's file in a sticky directory",
       [&](const Scratch& dir) {
         plainFile(dir, kOther, 0666);
         test_support::changeOwner(dir / "PALVEX.CFG", kOther, kOther);
         return mode(dir, 01777);
       },
       "Path/File access error in module PALVEX20 at address 0004:0060",
       displayFile() + "its directory " + rootDirectory("1777") +
           ") is sticky: only the file's owner, " + test_support::userNameOf(kOther) +
           ", or the directory's may replace it, and " + nobody() +
           " is neither; the old display file is kept",
       3},
      {"the account's own file in a sticky directory",
       [&](const Scratch& dir) {
         plainFile(dir, kNobody, 0644);
         return mode(dir, 01777);
       },
       "", "", 75},  // a root run uses no entry of another account there
      {"an access list that refuses the account",
       [&](const Scratch& dir) {
         mode(dir, 0777);
         return have("setfacl") &&
                runCommand({"setfacl", "-m", "u:65534:rx", (dir / "DISPLAY").string()}, "/")
                        .exitStatus == 0;
       },
       atOpen,
       displayFile() + nobody() + " may not make files in its directory " + rootDirectory("0777") +
           " and an access list); nothing was written",
       3},
      // Flags refuse root as well.
      {"an immutable display file",
       [&](const Scratch& dir) {
         plainFile(dir, kNobody, 0666);
         return runCommand({"chattr", "+i", (dir / "DISPLAY/BULLETIN.BBS").string()}, "/")
                    .exitStatus == 0;
       },
       atOpen,
       displayFile() + "it is immutable (lsattr shows i): no account may replace it; chattr -i "
                       "@/DISPLAY/BULLETIN.BBS lifts that; the old display file is kept",
       75},
      {"an immutable directory",
       [&](const Scratch& dir) {
         mode(dir, 0777);
         return runCommand({"chattr", "+i", (dir / "DISPLAY").string()}, "/").exitStatus == 0;
       },
       atOpen,
       displayFile() +
           "its directory @/DISPLAY is immutable (lsattr -d shows i): no file may be made in it; "
           "chattr -i @/DISPLAY lifts that; nothing was written",
       75},
      {"an append-only directory",
       [&](const Scratch& dir) {
         plainFile(dir, kNobody, 0666);
         mode(dir, 0777);
         return runCommand({"chattr", "+a", (dir / "DISPLAY").string()}, "/").exitStatus == 0;
       },
       atOpen,
       displayFile() +
           "its directory @/DISPLAY is append-only (lsattr -d shows a): no file in it may be "
           "replaced; chattr -a @/DISPLAY lifts that; the old display file is kept",
       75},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch dir;
    writeBoard(dir);
    const bool made = c.setUp(dir);
    const auto before = test_support::allNames(dir.path());
    const std::string here = fs::canonical(dir.path()).generic_string();
    const std::string program = (dir / "palvex").string();
    auto command = [&](std::vector<std::string> argv, std::vector<std::string> arguments) {
      argv.push_back(program);
      argv.insert(argv.end(), arguments.begin(), arguments.end());
      return runCommand(argv, dir.path());
    };
    if (made) {
      auto run = command(kAsNobody, {"-q"});
      // Checked from a root that holds a group beside its own, which the account must not keep.
      const std::vector<std::string> inGroup = {"setpriv",
                                                "--groups=" + std::to_string(kCheckersGroup)};
      auto asNobody = command(inGroup, {"--check", "--user", "65534"});
      auto byName = command(inGroup, {"--check", "--user", "nobody"});
      auto asRoot = command({}, {"--check"});
      const Outcome expected{c.report.empty() ? 0 : 75, c.report,
                             test_support::withPath(c.explanation, here)};
      EXPECT_EQ(ofRun(run.exitStatus, run.output, run.errors), expected) << run.errors;
      EXPECT_EQ(ofCheck(asNobody.exitStatus, asNobody.output), expected) << asNobody.output;
      EXPECT_EQ(ofCheck(byName.exitStatus, byName.output), expected) << byName.output;
      EXPECT_EQ(asNobody.errors, "");
      EXPECT_EQ(asNobody.output.find(kRootNote), std::string::npos);
      // Root's answer is its own, and says so.
      EXPECT_EQ(asRoot.exitStatus, c.rootStatus) << asRoot.output;
      EXPECT_NE(asRoot.output.find(kRootNote), std::string::npos) << asRoot.output;
      EXPECT_EQ(test_support::allNames(dir.path()), before);
      if (!c.report.empty() && dir.exists("DISPLAY/BULLETIN.BBS")) {
        EXPECT_EQ(dir.read("DISPLAY/BULLETIN.BBS"), "the old bulletin");
      }
    }
    runCommand({"chattr", "-R", "-i", "-a", dir.path().string()}, "/");
    if (!made) std::cout << "case not tried, " << c.name << ": this machine cannot make it\n";
  }
}

// A sysop's run under a unit with ProtectSystem= meets a read-only file system: the run and the
// check agree, as nobody and as root, and under systemd (INVOCATION_ID set) both say what to add.
TEST(CheckAccount, AReadOnlyMountIsTheRunsErrorForEveryAccount) {
  if (auto why = whyNoOtherAccount(); !why.empty()) GTEST_SKIP() << why;
  if (runCommand({"unshare", "-m", "true"}, "/").exitStatus != 0) {
    GTEST_SKIP() << "needs unshare -m to make a read-only bind mount";
  }
  for (bool previous : {true, false}) {
    SCOPED_TRACE(previous ? "with a display file" : "without one");
    Scratch dir;
    writeBoard(dir);
    fs::permissions(dir / "DISPLAY", fs::perms(0777));
    if (previous) {
      // One the account may write: the mount is what refuses it.
      dir.write("DISPLAY/BULLETIN.BBS", "the old bulletin");
      fs::permissions(dir / "DISPLAY/BULLETIN.BBS", fs::perms(0666));
    }
    const auto before = test_support::allNames(dir.path());
    // Each command's output, errors and status go to files beside the read-only directory.
    auto result = runCommand(
        {"unshare", "-m", "--propagation", "private", "bash", "-c",
         "mount --bind DISPLAY DISPLAY && mount -o remount,bind,ro DISPLAY || exit 1\n"
         "each() { name=$1; shift; \"$@\" > $name.out 2> $name.err; echo $? > $name.status; }\n"
         "each run setpriv --reuid=65534 --regid=65534 --clear-groups ./palvex -q\n"
         "each user ./palvex --check --user nobody\n"
         "each root ./palvex --check\n"
         "each service env INVOCATION_ID=1 ./palvex -q\n"
         "each service-check env INVOCATION_ID=1 ./palvex --check --user 65534:65534\n"},
        dir.path());
    ASSERT_EQ(result.exitStatus, 0) << result.errors;
    auto outcome = [&](const std::string& name, bool check) {
      int status = std::stoi(dir.read(name + ".status"));
      return check ? ofCheck(status, dir.read(name + ".out"))
                   : ofRun(status, dir.read(name + ".out"), dir.read(name + ".err"));
    };
    const std::string here = fs::canonical(dir.path()).generic_string();
    const std::string reason = displayFile() +
                               "its directory @/DISPLAY is on a read-only file "
                               "system";
    const std::string left = previous ? "; the old display file is kept" : "; nothing was written";
    const Outcome expected{70, "Permission denied in module PALVEX20 at address 0004:0020",
                           test_support::withPath(reason + left, here)};
    EXPECT_EQ(outcome("run", false), expected);
    EXPECT_EQ(outcome("user", true), expected);
    EXPECT_EQ(outcome("root", true), expected);
    const Outcome service{
        expected.status, expected.report,
        test_support::withPath(reason +
                                   "; this run is a systemd service's: add the directory to "
                                   "ReadWritePaths=" +
                                   left,
                               here)};
    EXPECT_EQ(outcome("service", false), service);
    EXPECT_EQ(outcome("service-check", true), service);
    for (const auto* name : {"run", "user", "root", "service", "service-check"}) {
      for (const auto* kind : {".out", ".err", ".status"})
        fs::remove(dir / (name + std::string(kind)));
    }
    EXPECT_EQ(test_support::allNames(dir.path()), before);
  }
}

// A file mounted over the display file's name: the rename that would replace it is refused as
// busy, and the run says it is a mount point, not that another program holds it; so does the
// check.
TEST(CheckAccount, AMountPointAsTheDisplayFileIsNamedSo) {
  if (test_support::onWindows()) GTEST_SKIP() << "mount namespaces are Linux's";
  if (!test_support::runningAsRoot() ||
      runCommand({"unshare", "-m", "true"}, "/").exitStatus != 0) {
    GTEST_SKIP() << "needs root and unshare -m to mount a file";
  }
  Scratch dir;
  writeBoard(dir);
  dir.write("DISPLAY/BULLETIN.BBS", "the old bulletin");
  dir.write("ELSEWHERE.BBS", "mounted there");
  auto result = runCommand({"unshare", "-m", "--propagation", "private", "bash", "-c",
                            "mount --bind ELSEWHERE.BBS DISPLAY/BULLETIN.BBS || exit 1\n"
                            "./palvex -q > run.out 2> run.err; echo $? > run.status\n"
                            "./palvex --check > check.out; echo $? > check.status\n"},
                           dir.path());
  ASSERT_EQ(result.exitStatus, 0) << result.errors;
  const std::string here = fs::canonical(dir.path()).generic_string();
  const Outcome expected{
      70, "Permission denied in module PALVEX20 at address 0004:0060",
      test_support::withPath(
          displayFile() +
              "it is a mount point, which no rename replaces: name the file where it is "
              "mounted from, or mount its directory instead; the old display file is kept",
          here)};
  EXPECT_EQ(ofRun(std::stoi(dir.read("run.status")), dir.read("run.out"), dir.read("run.err")),
            expected);
  EXPECT_EQ(ofCheck(std::stoi(dir.read("check.status")), dir.read("check.out")), expected);
  EXPECT_EQ(dir.read("DISPLAY/BULLETIN.BBS"), "the old bulletin");
  EXPECT_EQ(dir.read("ELSEWHERE.BBS"), "mounted there");
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"DISPLAY", "ELSEWHERE.BBS", "PALVEX.CFG",
                                                   "USERS.DAT", "check.out", "check.status",
                                                   "palvex", "run.err", "run.out", "run.status"}));
}

// A sibling is refused as the display file would be: the run as the account stops at it, and the
// check as the account says so, where the display file's own directory lets it in.
TEST(CheckAccount, ASiblingTheAccountMayNotWrite) {
  if (auto why = whyNoOtherAccount(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    std::string also;
    std::string explanation;  // '@' is the board's directory
  };
  const std::string refusal = " may not make files in its directory ";
  const std::vector<Case> cases = {
      {"--also=html=www/levels.html", "www/levels.html (@/www/levels.html): " + nobody() + refusal +
                                          "@/www (owner " + test_support::userNameOf(0) + ", " +
                                          test_support::groupNameOf(0) +
                                          ", mode 0555); the old display file is kept"},
      {"--also=ans,html=www/levels.html",
       "www/levels.html (@/www/levels.html): " + nobody() + refusal + "@/www (owner " +
           test_support::userNameOf(0) + ", " + test_support::groupNameOf(0) +
           ", mode 0555); the old display file is kept"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.also);
    Scratch dir;
    writeBoard(dir);
    fs::permissions(dir / "DISPLAY", fs::perms(0777));
    dir.write("DISPLAY/BULLETIN.BBS", "the old bulletin");
    test_support::changeOwner(dir / "DISPLAY/BULLETIN.BBS", kNobody, kNobody);
    fs::create_directory(dir / "www");
    fs::permissions(dir / "www", fs::perms(0555));
    const auto before = test_support::allNames(dir.path());
    const std::string here = fs::canonical(dir.path()).generic_string();
    const std::string program = (dir / "palvex").string();
    auto command = [&](std::vector<std::string> argv, std::vector<std::string> arguments) {
      argv.push_back(program);
      argv.insert(argv.end(), arguments.begin(), arguments.end());
      return runCommand(argv, dir.path());
    };
    auto run = command(kAsNobody, {"-q", c.also});
    auto check = command({}, {"--check", "--user", "nobody", c.also});
    const Outcome expected{75, "Path/File access error in module PALVEX20 at address 0004:0020",
                           test_support::withPath(c.explanation, here)};
    EXPECT_EQ(ofRun(run.exitStatus, run.output, run.errors), expected) << run.errors;
    EXPECT_EQ(ofCheck(check.exitStatus, check.output), expected) << check.output;
    EXPECT_EQ(test_support::allNames(dir.path()), before);
    EXPECT_EQ(dir.read("DISPLAY/BULLETIN.BBS"), "the old bulletin");
  }
}

// --user is root's to give, names an account the machine has, and takes it from the working
// directory's path, as the account would start there.
TEST(CheckAccount, WhatUserTakes) {
  struct Case {
    std::vector<std::string> argv;  // after palvex
    bool asNobody;                  // started as nobody, where this test runs as root
    std::string errors;             // with "palvex: " and the line that follows
  };
  const std::string tryHelp = "\nTry 'palvex --help'.\n";
  const std::string needsRoot =
      "palvex: --user needs root: only root may check as another account" + tryHelp;
  std::vector<Case> cases = {
      {{"--user", "65534"}, false, "palvex: --user goes with --check" + tryHelp},
  };
  if (!test_support::runningAsRoot() || test_support::onWindows()) {
    cases.push_back({{"--check", "--user", "65534"}, false, needsRoot});
  } else if (have("setpriv")) {
    cases.push_back({{"--check", "--user", "0"}, true, needsRoot});
  }
  if (test_support::runningAsRoot() && !test_support::onWindows()) {
    cases.push_back(
        {{"--check", "--user", "no-such-account"},
         false,
         "palvex: --user: no account named 'no-such-account' in /etc/passwd" + tryHelp});
    cases.push_back({{"--check", "--user", "4545"},
                     false,
                     "palvex: --user: uid 4545 has no line in /etc/passwd: give its group too, as "
                     "4545:GID" +
                         tryHelp});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv[c.argv.size() - 1]);
    Scratch dir;
    std::vector<std::string> argv;
    if (c.asNobody) {
      writeBoard(dir);
      argv = kAsNobody;
      argv.push_back((dir / "palvex").string());
    } else {
      argv.push_back(test_support::palvexBinary());
    }
    argv.insert(argv.end(), c.argv.begin(), c.argv.end());
    auto result = runCommand(argv, dir.path());
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, c.errors);
  }
}

// The account finds the working directory by its path: one it may not enter is its usage error,
// as a job started there would fail at its cd; a made-up account with its group given is checked
// as it stands, and with nothing of the checking process: not even its standard output, here
// the display file, which a run as the account would not have.
TEST(CheckAccount, TheAccountFindsTheWorkingDirectoryByPath) {
  if (auto why = whyNoOtherAccount(); !why.empty()) GTEST_SKIP() << why;
  Scratch dir;
  writeBoard(dir);
  test_support::changeOwner(dir / "DISPLAY", kOther, kOther);
  const std::string here = fs::canonical(dir.path()).generic_string();
  auto madeUp =
      runCommand({(dir / "palvex").string(), "--check", "--user", "4545:4545"}, dir.path());
  EXPECT_EQ(madeUp.exitStatus, 0) << madeUp.output << madeUp.errors;
  EXPECT_NE(madeUp.output.find("\nThe run would write the display file; nothing to look at.\n"),
            std::string::npos)
      << madeUp.output;
  dir.write("DISPLAY/BULLETIN.BBS", "");
  test_support::changeOwner(dir / "DISPLAY/BULLETIN.BBS", kOther, kOther);
  auto replacing =
      runCommand({(dir / "palvex").string(), "--check", "--user", "4545:4545"}, dir.path());
  EXPECT_EQ(replacing.exitStatus, 0) << replacing.output;
  auto intoTheDisplayFile = runCommand(
      {"sh", "-c", "./palvex --check --user 4545:4545 > DISPLAY/BULLETIN.BBS"}, dir.path());
  EXPECT_EQ(intoTheDisplayFile.exitStatus, 0) << intoTheDisplayFile.errors;
  EXPECT_EQ(dir.read("DISPLAY/BULLETIN.BBS"), replacing.output);
  fs::permissions(dir.path(), fs::perms(0700));
  auto shut = runCommand({(dir / "palvex").string(), "--check", "--user", "4545:4545"}, dir.path());
  EXPECT_EQ(shut.exitStatus, 2);
  EXPECT_EQ(shut.output, "");
  EXPECT_EQ(shut.errors, "palvex: uid 4545 cannot change to the working directory '" + here +
                             "': permission denied\nTry 'palvex --help'.\n");
}

}  // namespace
}  // namespace palvex
