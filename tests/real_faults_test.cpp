// Real faults, no test double: the built palvex against a full file system, a read-only board,
// files an unprivileged user may not touch, and signals while it writes the display file. Each
// test that lacks the privilege it needs says so and is skipped; so does each on Windows, whose
// own faults are in windows_host_test.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/platform.h"
#include "support/process.h"
#include "support/scratch.h"

namespace palvex {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::runCommand;
using testing::Scratch;

const std::string kUsers = readFile(PALVEX_EXAMPLES "/USERS.DAT");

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
  return testing::runningAsRoot() && runCommand({"unshare", "-m", "true"}, "/").exitStatus == 0;
}

// Runs a shell script as root in a private mount namespace, with $PALVEX set.
testing::ProcessResult inMountNamespace(const fs::path& dir, const std::string& script) {
  return runCommand({"unshare", "-m", "--propagation", "private", "bash", "-c",
                     "set -e; PALVEX=" + testing::palvexBinary() + "; " + script},
                    dir);
}

TEST(RealFaults, FullFileSystemKeepsTheOldDisplayFile) {
  if (testing::onWindows()) GTEST_SKIP() << "mount namespaces and tmpfs are Linux's";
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

TEST(RealFaults, ReadOnlyBoardChangesNothing) {
  if (testing::onWindows()) {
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
  if (testing::onWindows()) GTEST_SKIP() << "setpriv and POSIX permissions are Linux's";
  if (!testing::runningAsRoot()) GTEST_SKIP() << "needs root to drop privileges with setpriv";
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
    fs::copy_file(testing::palvexBinary(), dir / "palvex");
    fs::permissions(dir / "palvex", fs::perms(0755));
    auto before = dir.names();
    fs::permissions(dir / c.refused, c.perms);
    auto result = runCommand({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                              (dir / "palvex").string()},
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
  if (testing::onWindows()) {
    GTEST_SKIP() << "O_TMPFILE and LD_PRELOAD are Linux's; the Windows host always names its file";
  }
  Scratch dir;
  dir.write("PALVEX.CFG", config("BULLETIN"));
  dir.write("USERS.DAT", kUsers);
  dir.write("BULLETIN.BBS", "the old bulletin");
  auto before = dir.names();
  int pid = testing::startPalvex(
      dir.path(), {"LD_PRELOAD=" PALVEX_SLOW_SYNC_PRELOAD, "PALVEX_NO_TMPFILE=1"});
  auto result = testing::waitFor(pid);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(dir.names(), before);
  EXPECT_EQ(dir.read("BULLETIN.BBS").substr(0, 26), "@X0F@MOREON@@BREAKON@@CLS@");
}

// Interrupts a run while its new display file is still a temporary file: the preloaded library
// holds the run in that file's fsync.
TEST(RealFaults, InterruptedWhileWritingTheDisplayFile) {
  if (testing::onWindows()) GTEST_SKIP() << "POSIX signals and LD_PRELOAD are Linux's";
  using testing::Signal;
  struct Case {
    const char* name;
    Signal signal;
    bool unnamedTemporary;
  };
  const std::vector<Case> cases = {
      {"SIGKILL, unnamed temporary", Signal::Kill, true},
      {"SIGTERM, unnamed temporary", Signal::Terminate, true},
      {"SIGTERM, named temporary", Signal::Terminate, false},
      {"SIGINT, named temporary", Signal::Interrupt, false},
      {"SIGHUP, named temporary", Signal::HangUp, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch dir;
    dir.write("PALVEX.CFG", config("BULLETIN"));
    dir.write("USERS.DAT", kUsers);
    dir.write("BULLETIN.BBS", "the old bulletin");
    auto before = dir.names();
    std::vector<std::string> environment = {
        "LD_PRELOAD=" PALVEX_SLOW_SYNC_PRELOAD,
        "PALVEX_SYNC_MARKER=" + (dir / "in-sync").string()};
    if (!c.unnamedTemporary) environment.push_back("PALVEX_NO_TMPFILE=1");
    int pid = testing::startPalvex(dir.path(), environment);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!dir.exists("in-sync") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    bool held = dir.exists("in-sync");
    if (held && !c.unnamedTemporary) {
      // The named temporary file is there while the run is held.
      EXPECT_EQ(dir.names().size(), before.size() + 2);
    }
    testing::sendSignal(pid, c.signal);
    auto result = testing::waitFor(pid);
    ASSERT_TRUE(held) << "the run never reached the display file's fsync";
    EXPECT_EQ(result.signal, testing::signalNumber(c.signal));
    fs::remove(dir / "in-sync");
    EXPECT_EQ(dir.names(), before);
    EXPECT_EQ(dir.read("BULLETIN.BBS"), "the old bulletin");
  }
}

}  // namespace
}  // namespace palvex
