// Real faults, no test double: the built palvex against a full file system, a read-only board,
// files an unprivileged user may not touch, a file-size limit, a closed console, signals while it
// writes the display file, and the temporaries a killed run leaves. Each
// test that lacks the privilege it needs says so and is skipped; so does each on Windows, whose
// own faults are in windows_host_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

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

const std::string kUsers = readFile(PALVEX_EXAMPLES "/USERS.DAT");

const std::string kNewBulletin = "@X0F@MOREON@@BREAKON@@CLS@";  // how every new one begins

// A run on the named path: the preloaded library refuses O_TMPFILE.
std::vector<std::string> namedTemporary() {
  return {"LD_PRELOAD=" PALVEX_PRELOAD, "PALVEX_NO_TMPFILE=1"};
}

std::string config(const std::string& displayBase) {
  return "Real faults\r\n\r\n" + displayBase + "\r\nlevels\r\n10\r\nNew callers\r\n";
}

std::string reportOf(int status, const std::string& address) {
  return std::string(status == 61   ? "Disk full"
                     : status == 70 ? "Permission denied"
                                    : "Path/File access error") +
         " in module PALVEX20 at address " + address;
}

bool haveMountNamespace() {
  return test_support::runningAsRoot() &&
         runCommand({"unshare", "-m", "true"}, "/").exitStatus == 0;
}

// Runs a shell script as root in a private mount namespace, with $PALVEX set.
test_support::ProcessResult inMountNamespace(const fs::path& dir, const std::string& script) {
  return runCommand({"unshare", "-m", "--propagation", "private", "bash", "-c",
                     "set -e; PALVEX=" + test_support::palvexBinary() + "; " + script},
                    dir);
}

TEST(RealFaults, FullFileSystemKeepsTheOldDisplayFile) {
  if (test_support::onWindows()) GTEST_SKIP() << "mount namespaces and tmpfs are Linux's";
  if (!haveMountNamespace()) GTEST_SKIP() << "needs root and unshare -m to mount a small tmpfs";
  Scratch dir;
  dir.write("PALVEX.CFG", config("FULL\\BULLETIN"));
  dir.write("USERS.DAT", kUsers);
  fs::create_directory(dir / "FULL");
  auto result = inMountNamespace(dir.path(), R"(
    mount -t tmpfs -o size=16k tmpfs FULL
    printf 'the old bulletin' > FULL/BULLETIN.BBS
    dd if=/dev/zero of=FULL/FILLER bs=4096 2>/dev/null || true
    set +e; "$PALVEX" > console.txt; echo $? > status.txt; set -e
    rm FULL/FILLER
    ls -A FULL > names.txt
    cp FULL/BULLETIN.BBS after.BBS
  )");
  ASSERT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_EQ(dir.read("status.txt"), "61\n");
  EXPECT_NE(dir.read("console.txt").find(reportOf(61, "0004:0050")), std::string::npos)
      << dir.read("console.txt");
  EXPECT_EQ(dir.read("after.BBS"), "the old bulletin");
  EXPECT_EQ(dir.read("names.txt"), "BULLETIN.BBS\n");
  EXPECT_EQ(dir.read("USERS.DAT"), kUsers);
}

// A tmpfs counts what user attributes take against the room it has for files: where the old
// display file's attribute fits but a second copy does not, the new file goes without it, the run
// says so and exits 0.
TEST(RealFaults, AnAttributeTheFileSystemHasNoRoomForIsAWarning) {
  if (test_support::onWindows()) GTEST_SKIP() << "mount namespaces and tmpfs are Linux's";
  if (!haveMountNamespace()) GTEST_SKIP() << "needs root and unshare -m to mount a small tmpfs";
  Scratch dir;
  dir.write("PALVEX.CFG", config("SMALL\\BULLETIN"));
  dir.write("USERS.DAT", kUsers);
  fs::create_directory(dir / "SMALL");
  // Four inodes' room: the directory, the old file, its attribute, the new file.
  auto result = inMountNamespace(dir.path(), R"sh(
    mount -t tmpfs -o nr_inodes=4,size=1m tmpfs SMALL
    printf 'the old bulletin' > SMALL/BULLETIN.BBS
    if ! setfattr -n user.note -v "$(printf '%0700d' 0)" SMALL/BULLETIN.BBS 2>/dev/null; then
      echo untried > status.txt; exit 0
    fi
    set +e; "$PALVEX" > console.txt 2> errors.txt; echo $? > status.txt; set -e
    getfattr -n user.note SMALL/BULLETIN.BBS > attribute.txt 2>&1 || true
    ls -A SMALL > names.txt
    cp SMALL/BULLETIN.BBS after.BBS
  )sh");
  ASSERT_EQ(result.exitStatus, 0) << result.errors;
  if (dir.read("status.txt") == "untried\n") {
    GTEST_SKIP() << "this tmpfs takes no user attributes (a kernel before 6.6, or no setfattr)";
  }
  EXPECT_EQ(dir.read("status.txt"), "0\n") << dir.read("console.txt") << dir.read("errors.txt");
  EXPECT_EQ(dir.read("errors.txt"),
            "palvex: warning: SMALL\\BULLETIN.BBS (" + dir.path().string() +
                "/SMALL/BULLETIN.BBS): the new display file could not keep the extended "
                "attribute user.note: no space left on the medium\n");
  EXPECT_EQ(dir.read("after.BBS").substr(0, 26), kNewBulletin);
  EXPECT_EQ(dir.read("attribute.txt").find("user.note="), std::string::npos)
      << dir.read("attribute.txt");
  EXPECT_EQ(dir.read("names.txt"), "BULLETIN.BBS\n");
}

TEST(RealFaults, ReadOnlyBoardChangesNothing) {
  if (test_support::onWindows()) {
    GTEST_SKIP() << "bind mounts are Linux's; WindowsHost has a read-only display file";
  }
  if (!haveMountNamespace()) GTEST_SKIP() << "needs root and unshare -m for a read-only bind mount";
  for (bool previous : {true, false}) {
    SCOPED_TRACE(previous ? "with a display file" : "without a display file");
    Scratch dir;
    dir.write("PALVEX.CFG", config("BULLETIN"));
    dir.write("USERS.DAT", kUsers);
    if (previous) dir.write("BULLETIN.BBS", "the old bulletin");
    auto before = dir.names();
    auto result = inMountNamespace(dir.path(), R"(
      board=$PWD
      mount --bind "$board" "$board"
      mount -o remount,bind,ro "$board"
      cd "$board"
      set +e; "$PALVEX"; echo "status $?"
    )");
    EXPECT_NE(result.output.find(reportOf(70, "0004:0020")), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("status 70"), std::string::npos) << result.output;
    EXPECT_EQ(dir.names(), before);
    if (previous) {
      EXPECT_EQ(dir.read("BULLETIN.BBS"), "the old bulletin");
    }
    EXPECT_EQ(dir.read("USERS.DAT"), kUsers);
  }
}

TEST(RealFaults, UnprivilegedUserIsRefused) {
  if (test_support::onWindows()) GTEST_SKIP() << "setpriv and POSIX permissions are Linux's";
  if (!test_support::runningAsRoot()) GTEST_SKIP() << "needs root to drop privileges with setpriv";
  if (runCommand({"setpriv", "--version"}, "/").exitStatus != 0) GTEST_SKIP() << "no setpriv";
  struct Case {
    std::string refused;  // the file or directory made inaccessible
    fs::perms perms;
    std::string address;
  };
  const std::vector<Case> cases = {
      {"PALVEX.CFG", fs::perms::none, "0002:0020"},
      {"USERS.DAT", fs::perms::none, "0003:0020"},
      {".", fs::perms(0555), "0004:0020"},  // the display file's directory
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refused);
    Scratch dir;
    fs::permissions(dir.path(), fs::perms(0755));
    dir.write("PALVEX.CFG", config("BULLETIN"));
    dir.write("USERS.DAT", kUsers);
    dir.write("BULLETIN.BBS", "the old bulletin");
    fs::permissions(dir / "BULLETIN.BBS", fs::perms(0666));  // writable, in a directory that is not
    // The build directory may be out of the unprivileged user's reach; a copy here is not.
    fs::copy_file(test_support::palvexBinary(), dir / "palvex");
    fs::permissions(dir / "palvex", fs::perms(0755));
    auto before = dir.names();
    fs::permissions(dir / c.refused, c.perms);
    auto result = runCommand(
        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", (dir / "palvex").string()},
        dir.path());
    fs::permissions(dir / c.refused, fs::perms(0755));
    EXPECT_EQ(result.exitStatus, 75) << result.output << result.errors;
    EXPECT_NE(result.output.find(reportOf(75, c.address)), std::string::npos) << result.output;
    EXPECT_EQ(dir.names(), before);
    EXPECT_EQ(dir.read("BULLETIN.BBS"), "the old bulletin");
    EXPECT_EQ(dir.read("USERS.DAT"), kUsers);
  }
}

TEST(RealFaults, WithoutUnnamedFilesANamedTemporaryReplacesTheDisplayFile) {
  if (test_support::onWindows()) {
    GTEST_SKIP() << "O_TMPFILE and LD_PRELOAD are Linux's; the Windows host always names its file";
  }
  Scratch dir;
  dir.write("PALVEX.CFG", config("BULLETIN"));
  dir.write("USERS.DAT", kUsers);
  dir.write("BULLETIN.BBS", "the old bulletin");
  auto before = dir.names();
  int pid = test_support::startPalvex(dir.path(), namedTemporary());
  auto result = test_support::waitFor(pid);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(dir.names(), before);
  EXPECT_EQ(dir.read("BULLETIN.BBS").substr(0, 26), kNewBulletin);
}

// A file system whose locks fail every time (ENOLCK), and without unnamed files: the named
// temporary goes unlocked, and the run writes the whole new file.
TEST(RealFaults, LocksThatAlwaysFailLeaveTheTemporaryUnlocked) {
  if (test_support::onWindows()) GTEST_SKIP() << "flock, O_TMPFILE and LD_PRELOAD are Linux's";
  Scratch dir;
  test_support::writeExampleBoard(dir, "BULLETIN");
  dir.write("BULLETIN.BBS", "the old bulletin");
  auto before = dir.names();
  Scratch traceDir;
  const fs::path trace = traceDir / "trace.txt";
  std::vector<std::string> environment = namedTemporary();
  environment.insert(environment.end(),
                     {"PALVEX_FAULT_BOARD=" + fs::canonical(dir.path()).string(),
                      "PALVEX_FAULT_TRACE=" + trace.string(), "PALVEX_FAULTS=flock:ENOLCK:1+"});
  auto result =
      runCommand({test_support::palvexBinary(environment), "-q"}, dir.path(), environment);
  EXPECT_EQ(result.exitStatus, 0) << result.output << result.errors;
  EXPECT_EQ(dir.names(), before);
  EXPECT_EQ(dir.read("BULLETIN.BBS"), readFile(PALVEX_TEST_DATA "/EXAMPLE.BBS"));
  int locks = 0;
  std::istringstream calls(readFile(trace));
  for (std::string line; std::getline(calls, line);) {
    if (!line.starts_with("flock\t")) continue;
    ++locks;
    EXPECT_TRUE(line.starts_with("flock\t.palvex-") && line.ends_with("\tinjected ENOLCK")) << line;
  }
  EXPECT_GT(locks, 0);
}

// The environment of a run that the preloaded library holds in `call` (see
// support/hold_call_preload.cpp) until the test removes the marker "held".
std::vector<std::string> heldIn(const Scratch& dir, const std::string& call,
                                bool unnamedTemporary) {
  std::vector<std::string> environment = {"LD_PRELOAD=" PALVEX_PRELOAD, "PALVEX_HOLD_IN=" + call,
                                          "PALVEX_HOLD_MARKER=" + (dir / "held").string()};
  if (!unnamedTemporary) environment.push_back("PALVEX_NO_TMPFILE=1");
  return environment;
}

bool waitUntilHeld(const Scratch& dir) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!dir.exists("held") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return dir.exists("held");
}

// A board with an old display file; the names it holds.
std::vector<std::string> oldBoard(const Scratch& dir) {
  dir.write("PALVEX.CFG", config("BULLETIN"));
  dir.write("USERS.DAT", kUsers);
  dir.write("BULLETIN.BBS", "the old bulletin");
  return dir.names();
}

// The board after a run that left it as it was, and after one that replaced the display file.
void expectUnchanged(const Scratch& dir, const std::vector<std::string>& before) {
  EXPECT_EQ(dir.names(), before);
  EXPECT_EQ(dir.read("BULLETIN.BBS"), "the old bulletin");
}

void expectReplaced(const Scratch& dir, const std::vector<std::string>& before) {
  EXPECT_EQ(dir.names(), before);
  EXPECT_EQ(dir.read("BULLETIN.BBS").substr(0, 26), kNewBulletin);
}

// A run on an old board, held in `call` until release; `through` runs it (such as nohup).
struct HeldRun {
  HeldRun(const std::string& call, bool unnamedTemporary,
          const std::vector<std::string>& through = {})
      : before(oldBoard(dir)),
        pid(test_support::startPalvex(dir.path(), heldIn(dir, call, unnamedTemporary), through)),
        held(waitUntilHeld(dir)) {}
  test_support::ProcessResult release() {
    fs::remove(dir / "held");
    return test_support::waitFor(pid);
  }

  Scratch dir;
  std::vector<std::string> before;
  int pid;
  bool held;
};

// Interrupts a run while its new display file is still a temporary file: the preloaded library
// holds the run in that file's creation, its fsync or the replace. A signal that comes while the
// named file is being created waits until the clean-up knows its name, so the hold is released
// after the signal is sent.
TEST(RealFaults, InterruptedWhileWritingTheDisplayFile) {
  if (test_support::onWindows()) GTEST_SKIP() << "POSIX signals and LD_PRELOAD are Linux's";
  using test_support::Signal;
  struct Case {
    const char* name;
    Signal signal;
    bool unnamedTemporary;
    const char* call;
  };
  const std::vector<Case> cases = {
      {"SIGKILL in fsync, unnamed temporary", Signal::Kill, true, "fsync"},
      {"SIGTERM in fsync, unnamed temporary", Signal::Terminate, true, "fsync"},
      {"SIGTERM in fsync, named temporary", Signal::Terminate, false, "fsync"},
      {"SIGINT in fsync, named temporary", Signal::Interrupt, false, "fsync"},
      {"SIGHUP in fsync, named temporary", Signal::HangUp, false, "fsync"},
      {"SIGTERM at the named temporary's creation", Signal::Terminate, false, "openat"},
      {"SIGHUP at the named temporary's creation", Signal::HangUp, false, "openat"},
      {"SIGTERM in the replace, unnamed temporary", Signal::Terminate, true, "renameat"},
      {"SIGINT in the replace, named temporary", Signal::Interrupt, false, "renameat"},
      {"SIGUSR1 in fsync, named temporary", Signal::User1, false, "fsync"},
      {"SIGALRM at the named temporary's creation", Signal::Alarm, false, "openat"},
      {"SIGUSR2 in the replace, unnamed temporary", Signal::User2, true, "renameat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeldRun run(c.call, c.unnamedTemporary);
    if (run.held && !c.unnamedTemporary) {
      // The named temporary file is there while the run is held.
      EXPECT_EQ(run.dir.names().size(), run.before.size() + 2);
    }
    test_support::sendSignal(run.pid, c.signal);
    auto result = run.release();
    ASSERT_TRUE(run.held) << "the run never reached " << c.call;
    EXPECT_EQ(result.signal, test_support::signalNumber(c.signal));
    expectUnchanged(run.dir, run.before);
  }
}

// SIGKILL cannot be cleaned up after: what it leaves goes with the next run in that directory.
TEST(RealFaults, AKilledRunsTemporaryGoesWithTheNextRun) {
  if (test_support::onWindows()) GTEST_SKIP() << "POSIX signals and LD_PRELOAD are Linux's";
  struct Case {
    const char* name;
    bool unnamedTemporary;
    const char* call;
    bool whole;  // the temporary left holds the whole new bulletin
  };
  const std::vector<Case> cases = {
      {"in the replace, unnamed temporary", true, "renameat", true},
      {"in the replace, named temporary", false, "renameat", true},
      {"in fsync, named temporary", false, "fsync", true},
      {"at the named temporary's creation", false, "openat", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeldRun run(c.call, c.unnamedTemporary);
    test_support::sendSignal(run.pid, test_support::Signal::Kill);
    run.release();
    ASSERT_TRUE(run.held) << "the run never reached " << c.call;
    const Scratch& dir = run.dir;
    auto left = dir.names();
    ASSERT_EQ(left.size(), run.before.size() + 1);
    std::string temporary;
    for (const auto& name : left) {
      if (name.starts_with(".palvex-")) temporary = name;
    }
    ASSERT_TRUE(temporary.ends_with(".tmp")) << temporary;
    EXPECT_EQ(dir.read(temporary).substr(0, 26), c.whole ? kNewBulletin : "");
    EXPECT_EQ(dir.read("BULLETIN.BBS"), "the old bulletin");

    auto next = test_support::runPalvex(dir.path());
    EXPECT_EQ(next.exitStatus, 0) << next.output;
    expectReplaced(dir, run.before);
  }
}

// A run held while its temporary exists finishes whole: a second run in the directory leaves
// the temporary alone, since the first holds its lock; a run started as nohup starts it keeps
// SIGHUP ignored, even while it has a temporary to clean up after.
TEST(RealFaults, AHeldRunFinishesWhole) {
  if (test_support::onWindows()) GTEST_SKIP() << "POSIX signals, LD_PRELOAD and flock are Linux's";
  struct Case {
    const char* name;
    bool unnamedTemporary;
    const char* call;
    bool hangUp;  // else a second run
  };
  const std::vector<Case> cases = {
      {"a second run, in the replace, unnamed temporary", true, "renameat", false},
      {"a second run, in the replace, named temporary", false, "renameat", false},
      {"a second run, in fsync, named temporary", false, "fsync", false},
      {"SIGHUP under nohup, in the replace, unnamed temporary", true, "renameat", true},
      {"SIGHUP under nohup, in the replace, named temporary", false, "renameat", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeldRun run(c.call, c.unnamedTemporary,
                c.hangUp ? std::vector<std::string>{"nohup"} : std::vector<std::string>{});
    if (c.hangUp) {
      test_support::sendSignal(run.pid, test_support::Signal::HangUp);
    } else {
      auto second = test_support::runPalvex(run.dir.path());
      EXPECT_EQ(second.exitStatus, 0) << second.output;
    }
    auto result = run.release();
    ASSERT_TRUE(run.held) << "the run never reached " << c.call;
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.signal, 0);
    expectReplaced(run.dir, run.before);
  }
}

// A file-size limit (ulimit -f, a service's LimitFSIZE=) fails the write as a full disk does.
TEST(RealFaults, FileSizeLimitIsADiskFull) {
  if (test_support::onWindows()) GTEST_SKIP() << "ulimit -f and SIGXFSZ are POSIX's";
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed temporary" : "named temporary");
    Scratch dir;
    auto before = oldBoard(dir);
    std::vector<std::string> environment = unnamed ? std::vector<std::string>{} : namedTemporary();
    auto result = runCommand(
        {"sh", "-c", "ulimit -f 0; exec \"$0\"", test_support::palvexBinary(environment)},
        dir.path(), test_support::keepingPreloads(environment));
    EXPECT_EQ(result.exitStatus, 61) << result.output << result.errors;
    EXPECT_NE(result.output.find(reportOf(61, "0004:0050")), std::string::npos) << result.output;
    expectUnchanged(dir, before);
  }
}

// A console pipe whose reader has gone (palvex | head -0, a logger that died) loses the console
// text and nothing else.
TEST(RealFaults, AClosedConsoleLosesOnlyTheConsole) {
  if (test_support::onWindows()) GTEST_SKIP() << "SIGPIPE is POSIX's";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool sizeLimit;  // ulimit -f 0, so the run ends with a report
    int status;
  };
  const std::vector<Case> cases = {
      {"a run that succeeds", {}, false, 0},
      {"a quiet run that succeeds", {"-q"}, false, 0},
      {"a run that fails", {}, true, 61},
      {"a quiet run that fails", {"-q"}, true, 61},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch dir;
    auto before = oldBoard(dir);
    std::vector<std::string> argv = {
        "sh", "-c", std::string(c.sizeLimit ? "ulimit -f 0; " : "") + "exec \"$0\" \"$@\"",
        test_support::palvexBinary()};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    auto result = test_support::runWithClosedOutput(argv, dir.path());
    EXPECT_EQ(result.exitStatus, c.status) << result.errors;
    EXPECT_EQ(result.signal, 0);
    if (c.status == 0) {
      expectReplaced(dir, before);
    } else {
      expectUnchanged(dir, before);
    }
  }
}

// What a later run removes from the display directory: a temporary that no live run holds, of the
// running user, or of anyone for root; nothing else of a like name.
TEST(RealFaults, StaleTemporariesAndNothingElseAreRemoved) {
  if (test_support::onWindows()) GTEST_SKIP() << "flock and POSIX owners are Linux's";
  if (!test_support::runningAsRoot()) GTEST_SKIP() << "needs root to give files other owners";
  Scratch dir;
  auto before = oldBoard(dir);
  std::vector<std::string> removed = {".palvex-1-0-00000000.tmp", ".palvex-x.tmp"};
  std::vector<std::string> kept = {".palvex-.tmp",
                                   ".palvex-2.tmp.old",
                                   "palvex-3.tmp",
                                   ".PALVEX-4.TMP",
                                   ".palvex-5.TMP",
                                   ".palvex-locked.tmp",     // another live run's
                                   ".palvex-directory.tmp",  // not a regular file
                                   ".palvex-fifo.tmp",
                                   ".palvex-link.tmp",  // a link, and the file it leads to
                                   ".palvex-hard.tmp",  // a file with another name
                                   "target",
                                   "other"};
  for (const auto& name : removed) dir.write(name, "left by a killed run");
  for (const auto& name : kept) {
    if (name.find("directory") != std::string::npos) {
      fs::create_directory(dir / name);
    } else if (name.find("fifo") != std::string::npos) {
      ASSERT_EQ(runCommand({"mkfifo", name}, dir.path()).exitStatus, 0);
    } else if (name.find("link") != std::string::npos) {
      fs::create_symlink("target", dir / name);
    } else if (name.find("hard") != std::string::npos) {
      dir.write("other", "another name");
      fs::create_hard_link(dir / "other", dir / name);
    } else if (!dir.exists(name)) {
      dir.write(name, "not ours to remove");
    }
  }
  // Root removes a stale temporary of any user.
  dir.write(".palvex-nobody.tmp", "an unprivileged run's");
  test_support::changeOwner(dir / ".palvex-nobody.tmp", 65534, 65534);
  removed.push_back(".palvex-nobody.tmp");
  int lock = test_support::lockFile(dir / ".palvex-locked.tmp");
  auto result = test_support::runPalvex(dir.path());
  test_support::unlockFile(lock);
  EXPECT_EQ(result.exitStatus, 0) << result.output;
  for (const auto& name : removed) EXPECT_FALSE(fs::exists(fs::symlink_status(dir / name))) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(dir / name))) << name;
  EXPECT_EQ(dir.read("target"), "not ours to remove");
  EXPECT_EQ(dir.read("BULLETIN.BBS").substr(0, 26), kNewBulletin);
}

// A directory that takes many reads of it, its stale temporaries removed as they are read: every
// one goes in the one run, and every name beside them that must stay stays.
TEST(RealFaults, StaleTemporariesGoAsTheDirectoryIsRead) {
  if (test_support::onWindows()) GTEST_SKIP() << "the Windows host removes no stale temporary yet";
  Scratch dir;
  auto before = oldBoard(dir);
  dir.write("other", "another name");
  before.push_back("other");
  // Some fifty reads of the directory, the two kinds of name in turn.
  constexpr int kNames = 2000;
  for (int i = 0; i < kNames; ++i) {
    std::string n = std::to_string(i);
    dir.write(".palvex-stale-" + n + ".tmp", "left by a killed run");
    fs::create_hard_link(dir / "other", dir / (".palvex-kept-" + n + ".tmp"));
    before.push_back(".palvex-kept-" + n + ".tmp");
  }
  std::sort(before.begin(), before.end());
  auto result = test_support::runPalvex(dir.path());
  EXPECT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_EQ(dir.names(), before);
  EXPECT_EQ(dir.read("BULLETIN.BBS").substr(0, 26), kNewBulletin);
}

TEST(RealFaults, AnUnprivilegedRunRemovesOnlyItsOwnStaleTemporaries) {
  if (test_support::onWindows()) GTEST_SKIP() << "setpriv and POSIX owners are Linux's";
  if (!test_support::runningAsRoot()) GTEST_SKIP() << "needs root to drop privileges with setpriv";
  if (runCommand({"setpriv", "--version"}, "/").exitStatus != 0) GTEST_SKIP() << "no setpriv";
  Scratch dir;
  oldBoard(dir);
  // The build directory may be out of the unprivileged user's reach; a copy here is not.
  fs::copy_file(test_support::palvexBinary(), dir / "palvex");
  dir.write(".palvex-mine.tmp", "left by a killed run of this user");
  dir.write(".palvex-root.tmp", "left by a killed run of root");
  for (const auto& name : dir.names()) {
    if (name != ".palvex-root.tmp") test_support::changeOwner(dir / name, 65534, 65534);
  }
  test_support::changeOwner(dir.path(), 65534, 65534);
  fs::permissions(dir.path(), fs::perms(0755));
  fs::permissions(dir / "palvex", fs::perms(0755));
  auto result = runCommand(
      {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", (dir / "palvex").string()},
      dir.path());
  EXPECT_EQ(result.exitStatus, 0) << result.output << result.errors;
  EXPECT_FALSE(dir.exists(".palvex-mine.tmp"));
  EXPECT_EQ(dir.read(".palvex-root.tmp"), "left by a killed run of root");
  EXPECT_EQ(dir.read("BULLETIN.BBS").substr(0, 26), kNewBulletin);
}

// A run that writes every sibling, on the named path, holds six named temporaries at the first
// rename: a signal then removes them all, and every old file stays.
TEST(RealFaults, InterruptedAtTheRenamesWithEverySibling) {
  if (test_support::onWindows()) GTEST_SKIP() << "POSIX signals and LD_PRELOAD are Linux's";
  Scratch dir;
  const std::vector<std::string> before = oldBoard(dir);
  std::vector<std::string> environment = heldIn(dir, "renameat", false);
  int pid = test_support::startCommand(
      {test_support::palvexBinary(environment), "-q", "--also=ans,utf8ans,asc,html,json"},
      dir.path(), test_support::keepingPreloads(environment));
  ASSERT_TRUE(waitUntilHeld(dir)) << "the run never reached renameat";
  // The marker and one temporary for each of the six files.
  EXPECT_EQ(dir.names().size(), before.size() + 7);
  test_support::sendSignal(pid, test_support::Signal::Terminate);
  fs::remove(dir / "held");
  auto result = test_support::waitFor(pid);
  EXPECT_EQ(result.signal, test_support::signalNumber(test_support::Signal::Terminate));
  expectUnchanged(dir, before);
}

}  // namespace
}  // namespace palvex
