// The built palvex against what a board's names can lead to: chains of links, devices, FIFOs,
// the board's own inputs and its own console streams, dangling links, and the limits of the
// walk; and the real host under a run whose names are swapped between the walk's look and its
// open. Built for POSIX only: MinGW-w64's std::filesystem makes no link, and Windows has no FIFOs
// or device nodes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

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

const std::string kGolden = readFile(PALVEX_TEST_DATA "/EXAMPLE.BBS");
const std::string kUsers = readFile(PALVEX_EXAMPLES "/USERS.DAT");

// palvex in `dir`, given ten seconds: a run that waits for ever on a FIFO is ended and shows 124.
test_support::ProcessResult runBounded(const fs::path& dir) {
  return runCommand({"timeout", "10", test_support::palvexBinary()}, dir);
}

std::string report(int status) {
  const char* message = status == 68   ? "Device unavailable"
                        : status == 75 ? "Path/File access error"
                        : status == 76 ? "Path not found"
                                       : "?";
  return std::string(message) + " in module PALVEX20 at address ";
}

bool canDropPrivileges() {
  return test_support::runningAsRoot() && runCommand({"setpriv", "--version"}, "/").exitStatus == 0;
}

const std::vector<std::string> kAsNobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                            "--clear-groups"};

TEST(HeldNames, EveryLinkOfAChainIsJudged) {
  if (!canDropPrivileges())
    GTEST_SKIP() << "needs root and setpriv to plant a link as another user";
  for (bool plantedByNobody : {true, false}) {
    SCOPED_TRACE(plantedByNobody ? "the second link planted by another account" : "root's own");
    Scratch dir;
    fs::permissions(dir.path(), fs::perms(0755));
    test_support::writeExampleBoard(dir, "LEVELS");
    dir.write("victim", "root's own file");
    fs::create_directory(dir / "shared");
    fs::permissions(dir / "shared", fs::perms(01777));
    // Root's link, in root's directory, leads into the shared one, where the second link is.
    fs::create_symlink("shared/BULL.BBS", dir / "LEVELS.BBS");
    std::vector<std::string> plant = {"ln", "-s", (dir / "victim").string(),
                                      (dir / "shared/BULL.BBS").string()};
    if (plantedByNobody) plant.insert(plant.begin(), kAsNobody.begin(), kAsNobody.end());
    ASSERT_EQ(runCommand(plant, dir.path()).exitStatus, 0);
    auto result = runBounded(dir.path());
    EXPECT_EQ(result.exitStatus, plantedByNobody ? 75 : 0) << result.output;
    EXPECT_EQ(dir.read("victim"), plantedByNobody ? "root's own file" : kGolden);
    EXPECT_TRUE(fs::is_symlink(dir / "LEVELS.BBS"));
    EXPECT_TRUE(fs::is_symlink(dir / "shared/BULL.BBS"));
  }
}

TEST(HeldNames, FortyLinksAreFollowedAndTheFortyFirstIsNot) {
  for (int links : {40, 41}) {
    SCOPED_TRACE(links);
    Scratch dir;
    test_support::writeExampleBoard(dir, "L0");
    dir.write("target", "the old bulletin");
    // L0.BBS -> L1 -> ... -> the last link -> target: `links` links in all.
    for (int i = 0; i < links; ++i) {
      // Built with append: g++ 12 warns falsely on a concatenation with a literal here.
      std::string name = "L";
      name.append(std::to_string(i));
      if (i == 0) name.append(".BBS");
      std::string next = "L";
      next.append(std::to_string(i + 1));
      if (i + 1 == links) next = "target";
      fs::create_symlink(next, dir / name);
    }
    auto result = runBounded(dir.path());
    EXPECT_EQ(result.exitStatus, links == 40 ? 0 : 75) << result.output;
    if (links > 40) {
      EXPECT_NE(result.errors.find(": more than 40 links on the way, at "), std::string::npos)
          << result.errors;
    }
    EXPECT_EQ(dir.read("target"), links == 40 ? kGolden : "the old bulletin");
  }
}

// What a display link meant to switch a bulletin off, or planted to overwrite the board's data,
// leads to is never replaced: a device stays a device, the inputs stay as they were.
TEST(HeldNames, ADisplayLinkToADeviceOrAnInputReplacesNothing) {
  struct Case {
    const char* what;
    std::string target;
    int status;
  };
  const std::vector<Case> cases = {
      {"a character device", "NODE", 68},
      {"the user file", "USERS.DAT", 75},
      {"the configuration", "PALVEX.CFG", 75},
      {"a FIFO", "FIFO", 68},
      {"the run's own console output", "console.txt", 75},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.target == "NODE" && !test_support::runningAsRoot()) continue;  // mknod needs root
    Scratch dir;
    test_support::writeExampleBoard(dir, "LEVELS");
    if (c.target == "NODE") {
      // The null device's numbers, in the test's own directory.
      ASSERT_EQ(::mknod((dir / "NODE").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    }
    if (c.target == "FIFO") {
      ASSERT_EQ(::mkfifo((dir / "FIFO").c_str(), 0666), 0);
    }
    fs::create_symlink(c.target, dir / "LEVELS.BBS");
    test_support::ProcessResult result;
    std::vector<std::string> names;
    if (c.target == "console.txt") {
      dir.write("console.txt", "");
      names = dir.names();
      result = runCommand({"sh", "-c", "exec \"$0\" > console.txt", test_support::palvexBinary()},
                          dir.path());
      result.output = dir.read("console.txt");
    } else {
      names = dir.names();
      result = runBounded(dir.path());
    }
    EXPECT_EQ(result.exitStatus, c.status) << result.output;
    EXPECT_NE(result.output.find(report(c.status) + "0004:0020"), std::string::npos)
        << result.output;
    const std::string why = c.status == 68 ? "): it is a FIFO, a socket or a device, not a file"
                                           : "palvex never writes over";
    if (c.target != "console.txt") {
      EXPECT_NE(result.errors.find(why), std::string::npos) << result.errors;
    }
    EXPECT_EQ(dir.read("USERS.DAT"), kUsers);
    EXPECT_EQ(dir.read("PALVEX.CFG"), test_support::exampleConfigFor("LEVELS"));
    if (c.target == "NODE") {
      EXPECT_TRUE(fs::is_character_file(dir / "NODE"));
    }
    if (c.target == "FIFO") {
      EXPECT_TRUE(fs::is_fifo(dir / "FIFO"));
    }
    EXPECT_EQ(dir.names(), names);
  }
}

// An input that could block or never end stops the run at once, with nothing created.
TEST(HeldNames, AnInputThatIsNoRegularFileIsADeviceUnavailable) {
  struct Case {
    const char* what;
    std::string file;  // the input made other than a regular file
    std::string address;
  };
  const std::vector<Case> cases = {
      {"PALVEX.CFG a FIFO without a writer", "PALVEX.CFG", "0002:0020"},
      {"USERS.DAT a FIFO without a writer", "USERS.DAT", "0003:0020"},
      {"PALVEX.CFG a link to /dev/zero", "zero", "0002:0020"},
      {"the display file a FIFO without a reader", "LEVELS.BBS", "0004:0020"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch dir;
    test_support::writeExampleBoard(dir, "LEVELS");
    if (c.file == "zero") {
      fs::remove(dir / "PALVEX.CFG");
      fs::create_symlink("/dev/zero", dir / "PALVEX.CFG");
    } else {
      fs::remove(dir / c.file);
      ASSERT_EQ(::mkfifo((dir / c.file).c_str(), 0666), 0);
    }
    auto names = dir.names();
    auto result = runBounded(dir.path());
    EXPECT_EQ(result.exitStatus, 68) << result.output;
    EXPECT_NE(result.output.find(report(68) + c.address), std::string::npos) << result.output;
    EXPECT_EQ(dir.names(), names);
  }
}

// A dangling link that may be followed gets its target, under the very name it holds; the link
// stays a link. Where the target's directory is missing, the path is not found.
TEST(HeldNames, ADanglingDisplayLinkGetsItsTarget) {
  for (bool directoryThere : {true, false}) {
    SCOPED_TRACE(directoryThere ? "its directory there" : "its directory missing");
    Scratch dir;
    test_support::writeExampleBoard(dir, "LEVELS");
    if (directoryThere) fs::create_directory(dir / "real");
    fs::create_symlink("real/New.bbs", dir / "LEVELS.BBS");
    auto result = runBounded(dir.path());
    EXPECT_EQ(result.exitStatus, directoryThere ? 0 : 76) << result.output;
    EXPECT_TRUE(fs::is_symlink(dir / "LEVELS.BBS"));
    if (directoryThere) {
      EXPECT_EQ(dir.read("real/New.bbs"), kGolden);
      EXPECT_EQ(test_support::allNames(dir / "real"), (std::set<std::string>{"New.bbs"}));
    } else {
      EXPECT_FALSE(fs::exists(dir / "real"));
    }
  }
}

// In a sticky directory that others may write, a link of the directory's owner is followed, as
// the kernel follows it.
TEST(HeldNames, ALinkOfTheStickyDirectorysOwnerIsFollowed) {
  if (!canDropPrivileges()) GTEST_SKIP() << "needs root and setpriv to make another user's link";
  Scratch dir;
  fs::permissions(dir.path(), fs::perms(0755));
  test_support::writeExampleBoard(dir, "SPOOL\\LEVELS");
  fs::create_directory(dir / "SPOOL");
  fs::permissions(dir / "SPOOL", fs::perms(01777));
  test_support::changeOwner(dir / "SPOOL", 65534, 65534);
  dir.write("SPOOL/real.bbs", "the old bulletin");
  test_support::changeOwner(dir / "SPOOL/real.bbs", 65534, 65534);
  std::vector<std::string> link = kAsNobody;
  link.insert(link.end(), {"ln", "-s", "real.bbs", (dir / "SPOOL/LEVELS.BBS").string()});
  ASSERT_EQ(runCommand(link, dir.path()).exitStatus, 0);
  auto result = runBounded(dir.path());
  EXPECT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_EQ(dir.read("SPOOL/real.bbs"), kGolden);
}

// An unprivileged run may replace a display file of another owner where its directory lets it:
// the new file cannot keep that owner, and that is no failure.
TEST(HeldNames, AnUnprivilegedRunReplacesAnotherOwnersDisplayFile) {
  if (!canDropPrivileges()) GTEST_SKIP() << "needs root and setpriv to run as another user";
  Scratch dir;
  fs::permissions(dir.path(), fs::perms(0755));
  test_support::writeExampleBoard(dir, "BOARD\\LEVELS");
  fs::create_directory(dir / "BOARD");
  test_support::changeOwner(dir / "BOARD", 65534, 65534);
  dir.write("BOARD/LEVELS.BBS", "the old bulletin");
  fs::permissions(dir / "BOARD/LEVELS.BBS", fs::perms(0666));
  fs::copy_file(test_support::palvexBinary(), dir / "palvex");
  fs::permissions(dir / "palvex", fs::perms(0755));
  std::vector<std::string> argv = kAsNobody;
  argv.push_back((dir / "palvex").string());
  auto result = runCommand(argv, dir.path());
  EXPECT_EQ(result.exitStatus, 0) << result.output << result.errors;
  EXPECT_EQ(dir.read("BOARD/LEVELS.BBS"), kGolden);
  EXPECT_EQ(test_support::ownerOf(dir / "BOARD/LEVELS.BBS").first, 65534u);
}

// What a name of the board becomes between the walk's look at it and its open.
enum class SwappedFor { Fifo, Device, Directory };

// Swaps `name`, right after the walk has looked at it and before it is opened (for reading, or
// for the display file's write probe), for a FIFO without a writer or reader, a device node or
// an empty directory; the file it was is kept as MOVED.
class SwapForHost : public test_support::PassThroughFiles {
 public:
  SwapForHost(fs::path board, std::string name, SwappedFor what)
      : board_(std::move(board)), name_(std::move(name)), what_(what) {}
  host::Result<host::Handle> openForReadingAt(host::Handle directory, const std::string& name,
                                              const host::EntryInfo& looked) override {
    swap(name);
    return inner_.openForReadingAt(directory, name, looked);
  }
  host::Result<host::Handle> openForWritingAt(host::Handle directory, const std::string& name,
                                              const host::EntryInfo& looked) override {
    swap(name);
    return inner_.openForWritingAt(directory, name, looked);
  }

 private:
  void swap(const std::string& name) {
    if (name != name_ || swapped_) return;
    swapped_ = true;
    const fs::path path = board_ / name_;
    fs::rename(path, board_ / "MOVED");
    switch (what_) {
      case SwappedFor::Fifo: ::mkfifo(path.c_str(), 0666); break;
      // The null device's numbers, in the board.
      case SwappedFor::Device: ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)); break;
      case SwappedFor::Directory: fs::create_directory(path); break;
    }
  }
  fs::path board_;
  std::string name_;
  SwappedFor what_;
  bool swapped_ = false;
};

// A run on `host` in a child process, so that a run that waits for ever fails the test instead of
// stalling it: its status, or -1 when it was ended after ten seconds.
int runBoundedOn(host::Files& host) {
  pid_t pid = fork();
  if (pid < 0) return -2;
  if (pid == 0) {
    alarm(10);
    test_support::MemoryTerminal terminal;
    host::Console console(terminal);
    _exit(palvex::run(host, console));
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each of the three names swapped between the walk's look and its open for what must never be
// read or written as a file: the run does not wait on it, reads or writes nothing through it, and
// stops at once with the status the look at it gives, nothing created.
TEST(HeldNames, ANameSwappedForAFifoADeviceOrADirectoryStopsTheRunAtOnce) {
  struct Case {
    const char* what;
    std::string name;
    SwappedFor swapped;
    int status;
  };
  const std::vector<Case> cases = {
      {"PALVEX.CFG swapped for a FIFO", "PALVEX.CFG", SwappedFor::Fifo, 68},
      {"PALVEX.CFG swapped for a device", "PALVEX.CFG", SwappedFor::Device, 68},
      {"PALVEX.CFG swapped for a directory", "PALVEX.CFG", SwappedFor::Directory, 75},
      {"USERS.DAT swapped for a FIFO", "USERS.DAT", SwappedFor::Fifo, 68},
      {"USERS.DAT swapped for a device", "USERS.DAT", SwappedFor::Device, 68},
      {"USERS.DAT swapped for a directory", "USERS.DAT", SwappedFor::Directory, 75},
      {"the display file swapped for a FIFO", "LEVELS.BBS", SwappedFor::Fifo, 68},
      {"the display file swapped for a device", "LEVELS.BBS", SwappedFor::Device, 68},
      {"the display file swapped for a directory", "LEVELS.BBS", SwappedFor::Directory, 75},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.swapped == SwappedFor::Device && !test_support::runningAsRoot()) continue;  // mknod
    Scratch dir;
    test_support::writeExampleBoard(dir, "LEVELS");
    dir.write("LEVELS.BBS", "the old bulletin");
    const std::string before = dir.read(c.name);
    auto names = dir.names();
    SwapForHost host(dir.path(), c.name, c.swapped);
    EXPECT_EQ(runBoundedOn(host), c.status);
    ASSERT_TRUE(dir.exists("MOVED")) << "the name was never opened";
    EXPECT_EQ(dir.read("MOVED"), before);
    const auto status = fs::symlink_status(dir / c.name);
    EXPECT_EQ(status.type(), c.swapped == SwappedFor::Fifo     ? fs::file_type::fifo
                             : c.swapped == SwappedFor::Device ? fs::file_type::character
                                                               : fs::file_type::directory);
    if (c.swapped == SwappedFor::Directory) {
      EXPECT_TRUE(fs::is_empty(dir / c.name));
    }
    names.push_back("MOVED");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(dir.names(), names);
  }
}

// The display file as one of the run's own standard streams, as a board's log appended to it
// would be: the run refuses it with 75 before it writes anything there, so the file holds its old
// bytes and, after them, only what the run wrote to that stream.
TEST(HeldNames, ADisplayFileThatIsTheRunsOwnStreamIsRefused) {
  enum class Stream { Input, Output, Error };
  struct Case {
    const char* redirection;
    Stream stream;
  };
  const std::vector<Case> cases = {
      {">> LEVELS.BBS", Stream::Output},
      {"2>> LEVELS.BBS", Stream::Error},
      {"< LEVELS.BBS", Stream::Input},
  };
  const std::string old = "the old bulletin\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.redirection);
    Scratch dir;
    test_support::writeExampleBoard(dir, "LEVELS");
    dir.write("LEVELS.BBS", old);
    auto names = dir.names();
    auto result =
        runCommand({"timeout", "10", "sh", "-c", "exec \"$0\" " + std::string(c.redirection),
                    test_support::palvexBinary()},
                   dir.path());
    EXPECT_EQ(result.exitStatus, 75);
    const std::string display = dir.read("LEVELS.BBS");
    ASSERT_TRUE(display.starts_with(old)) << display;
    const std::string appended = display.substr(old.size());
    const std::string& output = c.stream == Stream::Output ? appended : result.output;
    const std::string& errors = c.stream == Stream::Error ? appended : result.errors;
    if (c.stream == Stream::Input) {
      EXPECT_EQ(appended, "");
    }
    EXPECT_EQ(output, "Palvex v2.0\r\nFreeware (C) 2026 The Palvex Developers\r\n\r\n" +
                          report(75) + "0004:0020\r\n");
    EXPECT_EQ(errors, "palvex: LEVELS.BBS (" + (fs::canonical(dir.path()) / "LEVELS.BBS").string() +
                          "): it is the configuration, the user file or the run's own console "
                          "output, which palvex never writes over; the old display file is kept\n");
    EXPECT_EQ(dir.names(), names);
  }
}

TEST(HeldNames, AnImmutableDisplayFileIsRefusedBeforeAnythingIsWritten) {
  if (!test_support::runningAsRoot()) GTEST_SKIP() << "needs root to make a file immutable";
  Scratch dir;
  test_support::writeExampleBoard(dir, "LEVELS");
  dir.write("LEVELS.BBS", "the old bulletin");
  if (runCommand({"chattr", "+i", (dir / "LEVELS.BBS").string()}, dir.path()).exitStatus != 0) {
    GTEST_SKIP() << "this file system has no immutable files (chattr +i failed)";
  }
  auto names = dir.names();
  auto result = runBounded(dir.path());
  runCommand({"chattr", "-i", (dir / "LEVELS.BBS").string()}, dir.path());
  EXPECT_EQ(result.exitStatus, 75) << result.output;
  EXPECT_NE(result.output.find(report(75) + "0004:0020"), std::string::npos) << result.output;
  EXPECT_EQ(dir.read("LEVELS.BBS"), "the old bulletin");
  EXPECT_EQ(dir.names(), names);
}

}  // namespace
}  // namespace palvex
