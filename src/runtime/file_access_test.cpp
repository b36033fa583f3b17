#include "runtime/file_access.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/errors.h"
#include "support/memory_host.h"
#include "support/pass_through_files.h"
#include "support/platform.h"
#include "support/scratch.h"

namespace palvex {
namespace {

namespace fs = std::filesystem;
using test_support::errorOf;
using test_support::Scratch;

class FileAccess : public testing::Test {
 protected:
  Scratch dir;
  FileTable files{host::systemFiles()};
};

TEST_F(FileAccess, OpenRefusals) {
  dir.write("USERS.DAT", "x");
  dir.write("BBS/X.DAT", "x");
  fs::create_directory(dir / "SUB.BBS");
  struct Case {
    std::string name;
    OpenMode mode;
    int error;
  };
  const std::vector<Case> cases = {
      {"PALVEX.CFG", OpenMode::Input, kFileNotFound},
      {"MISSING.DAT", OpenMode::Random, kFileNotFound},
      {"NODIR\\USERS.DAT", OpenMode::Input, kPathNotFound},
      {"NODIR\\USERS.DAT", OpenMode::Random, kPathNotFound},
      {"NODIR\\REPORT.BBS", OpenMode::Output, kPathNotFound},
      {"USERS.DAT\\X.BBS", OpenMode::Output, kPathNotFound},  // a path component that is a file
      {"SUB.BBS", OpenMode::Input, kPathFileAccessError},     // a directory where a file is wanted
      {"SUB.BBS", OpenMode::Random, kPathFileAccessError},
      {"SUB.BBS", OpenMode::Output, kPathFileAccessError},
      {"BBS\\..", OpenMode::Input, kPathFileAccessError},
      {"STATISTICS.BBS", OpenMode::Output, kBadFileName},
      {"PIPE:.BBS", OpenMode::Output, kDeviceUnavailable},
      {std::string(1, test_support::absentDriveLetter()) + ":\\USERS.DAT", OpenMode::Random,
       kDeviceUnavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorOf([&] { files.openFile(c.name, 1, kDefaultRecordLength, c.mode); }), c.error);
    files.closeFile(1);
  }
  // Nothing was created by any of the refused opens.
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"BBS", "SUB.BBS", "USERS.DAT"}));
}

TEST_F(FileAccess, SecondOpenOnAChannelIsRefusedAndKeepsTheFirst) {
  dir.write("A.CFG", "A");
  dir.write("B.CFG", "B");
  files.openFile("A.CFG", 1, kDefaultRecordLength, OpenMode::Input);
  EXPECT_EQ(errorOf([&] { files.openFile("B.CFG", 1, kDefaultRecordLength, OpenMode::Input); }),
            kFileAlreadyOpen);
  // The check comes after the name is resolved.
  EXPECT_EQ(errorOf([&] { files.openFile("A+B", 1, kDefaultRecordLength, OpenMode::Input); }),
            kBadFileName);
  unsigned char bytes[2] = {};
  EXPECT_EQ(files.readNext(1, bytes, sizeof bytes), 1u);
  EXPECT_EQ(bytes[0], 'A');
  files.closeFile(1);
  files.closeFile(1);  // closing a free channel does nothing
}

TEST_F(FileAccess, NamesMatchWithoutRegardToCase) {
  dir.write("bbs/users.dat", "lower");
  files.openFile("BBS\\..\\bbs\\USERS.DAT", 1, 1024, OpenMode::Random);
  EXPECT_EQ(files.fileLength(1), 5);
  files.closeFile(1);
}

TEST_F(FileAccess, AnExactMatchWinsThenTheFirstInByteOrder) {
  if (test_support::onWindows()) {
    GTEST_SKIP() << "names that differ only in case are one file on Windows";
  }
  dir.write("Users.dat", "first");
  dir.write("users.DAT", "second");
  files.openFile("users.dat", 1, 1024, OpenMode::Random);
  EXPECT_EQ(files.fileLength(1), 5);
  unsigned char record[1024];
  files.readRecord(1, 1, record, sizeof record);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record), 5), "first");
  files.closeFile(1);
  dir.write("USERS.DAT", "exact!");
  files.openFile("users.dat", 1, 1024, OpenMode::Random);
  EXPECT_EQ(files.fileLength(1), 6);
  files.closeFile(1);
}

TEST_F(FileAccess, RecordsPastTheEndAreZeroFilled) {
  std::string bytes(2500, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(1 + i % 250);
  dir.write("USERS.DAT", bytes);
  files.openFile("USERS.DAT", 1, 1024, OpenMode::Random);
  EXPECT_EQ(files.fileLength(1), 2500);

  unsigned char record[1024];
  files.readRecord(1, 3, record, sizeof record);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record), 452), bytes.substr(2048));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record) + 452, 572), std::string(572, '\0'));

  std::fill(std::begin(record), std::end(record), 0xAA);
  files.readRecord(1, 4, record, sizeof record);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record), 1024), std::string(1024, '\0'));

  EXPECT_EQ(errorOf([&] { files.readRecord(1, 0, record, sizeof record); }), kBadRecordNumber);
  EXPECT_EQ(errorOf([&] { files.readRecord(1, -1, record, sizeof record); }), kBadRecordNumber);
  // Byte position (r - 1) x 1024 must fit in 32 bits.
  EXPECT_EQ(errorOf([&] { files.readRecord(1, 4194305, record, sizeof record); }),
            kBadRecordNumber);
  EXPECT_EQ(errorOf([&] { files.readRecord(1, 4194304, record, sizeof record); }), 0);
}

// Records every write the channel layer makes, with the size of each.
class WriteLog : public test_support::PassThroughFiles {
 public:
  std::vector<std::size_t> writes;
  host::Result<std::size_t> write(host::Handle file, const void* data, std::size_t size) override {
    writes.push_back(size);
    return PassThroughFiles::write(file, data, size);
  }
};

TEST(FileAccessOutput, WritesBlocksOf512WhenTheNextByteArrives) {
  Scratch dir;
  WriteLog log;
  FileTable files(log);
  files.openFile("REPORT.BBS", 1, kDefaultRecordLength, OpenMode::Output);
  files.writeText(1, std::string(512, 'a'));
  EXPECT_TRUE(log.writes.empty());
  files.writeText(1, "b");
  EXPECT_EQ(log.writes, std::vector<std::size_t>{512});
  files.writeText(1, std::string(485, 'c'));
  files.writeLineEnd(1);
  EXPECT_EQ(log.writes, std::vector<std::size_t>{512});
  EXPECT_FALSE(dir.exists("REPORT.BBS"));  // not before close
  files.closeFile(1);
  EXPECT_EQ(log.writes, (std::vector<std::size_t>{512, 488}));
  EXPECT_EQ(dir.read("REPORT.BBS"), std::string(512, 'a') + "b" + std::string(485, 'c') + "\r\n");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"REPORT.BBS"});
}

TEST_F(FileAccess, OutputReplacesTheOldFileWhole) {
  dir.write("REPORT.BBS", std::string(10000, 'o'));
  files.openFile("report.bbs", 1, kDefaultRecordLength, OpenMode::Output);
  std::string text;
  for (int i = 0; i < 3000; ++i) text += static_cast<char>(i % 256);  // 26, 13, 10 unchanged
  files.writeText(1, text);
  files.closeFile(1);
  EXPECT_EQ(dir.read("REPORT.BBS"), text);

  files.openFile("REPORT.BBS", 1, kDefaultRecordLength, OpenMode::Output);
  files.closeFile(1);
  EXPECT_EQ(dir.read("REPORT.BBS"), "");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"REPORT.BBS"});
}

TEST_F(FileAccess, OutputCreatesTheResolvedUpperCaseName) {
  EXPECT_EQ(errorOf([&] {
              files.openFile("sub\\report.bbs", 1, kDefaultRecordLength, OpenMode::Output);
            }),
            kPathNotFound);
  fs::create_directory(dir / "sub");
  files.openFile("sub\\report.bbs", 1, kDefaultRecordLength, OpenMode::Output);
  files.writeText(1, "x");
  files.closeFile(1);
  EXPECT_EQ(dir.read("sub/REPORT.BBS"), "x");
}

TEST_F(FileAccess, StopAfterBytesWereGivenLeavesTheOldFile) {
  dir.write("REPORT.BBS", "old bulletin");
  files.openFile("REPORT.BBS", 1, kDefaultRecordLength, OpenMode::Output);
  files.writeText(1, std::string(2000, 'n'));  // three blocks already written out
  files.abandonAllFiles();
  EXPECT_EQ(dir.read("REPORT.BBS"), "old bulletin");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"REPORT.BBS"});

  files.openFile("NEW.BBS", 1, kDefaultRecordLength, OpenMode::Output);
  files.writeText(1, std::string(2000, 'n'));
  files.abandonAllFiles();
  EXPECT_EQ(dir.names(), std::vector<std::string>{"REPORT.BBS"});
}

TEST_F(FileAccess, ReplacedFileKeepsPermissionsAndLinks) {
  if (test_support::onWindows()) {
    GTEST_SKIP() << "POSIX mode bits, and a symbolic link, which MinGW-w64's std::filesystem "
                    "cannot make";
  }
  dir.write("real/REPORT.BBS", "old");
  fs::permissions(dir / "real/REPORT.BBS", fs::perms(0640));
  fs::create_symlink("real/REPORT.BBS", dir / "REPORT.BBS");
  files.openFile("REPORT.BBS", 1, kDefaultRecordLength, OpenMode::Output);
  files.writeText(1, "new");
  files.closeFile(1);
  EXPECT_TRUE(fs::is_symlink(dir / "REPORT.BBS"));
  EXPECT_EQ(dir.read("real/REPORT.BBS"), "new");
  EXPECT_EQ(fs::status(dir / "real/REPORT.BBS").permissions(), fs::perms(0640));
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"REPORT.BBS", "real"}));
}

// Finds a name only at its first look, as when the file is renamed right after it.
class NameMovesOn : public test_support::PassThroughFiles {
 public:
  host::Result<host::EntryInfo> lookAt(host::Handle directory, const std::string& name) override {
    if (name == "REPORT.BBS" && looks_++ > 0) return {{}, host::Fault::NotFound};
    return PassThroughFiles::lookAt(directory, name);
  }

 private:
  int looks_ = 0;
};

TEST(FileAccessOutput, PermissionsComeFromTheFileTheProbeOpened) {
  Scratch dir;
  dir.write("REPORT.BBS", "old");
  fs::permissions(dir / "REPORT.BBS", fs::perms(0640));
  NameMovesOn host;
  FileTable files(host);
  files.openFile("REPORT.BBS", 1, kDefaultRecordLength, OpenMode::Output);
  files.writeText(1, "new");
  files.closeFile(1);
  EXPECT_EQ(dir.read("REPORT.BBS"), "new");
  // Windows has no mode bits to carry over: the replace gives the new file the old one's DACL.
  if (!test_support::onWindows()) {
    EXPECT_EQ(fs::status(dir / "REPORT.BBS").permissions(), fs::perms(0640));
  }
}

TEST_F(FileAccess, InputAndRandomNeverWrite) {
  dir.write("USERS.DAT", "abc");
  fs::permissions(dir / "USERS.DAT", fs::perms(0444));
  files.openFile("USERS.DAT", 1, 1024, OpenMode::Random);
  EXPECT_EQ(files.fileLength(1), 3);
  files.closeFile(1);
  files.openFile("USERS.DAT", 1, kDefaultRecordLength, OpenMode::Input);
  files.closeFile(1);
  EXPECT_EQ(dir.read("USERS.DAT"), "abc");
}

// A board in memory whose host says `access` of every write, and fails the write's own calls
// as told: the probe of the old file, the new file's making, the replace, the directory's sync.
class RefusingHost : public test_support::PassThroughFiles {
 public:
  explicit RefusingHost(test_support::MemoryFiles& memory) : PassThroughFiles(memory) {}
  host::Fault probe = host::Fault::None, make = host::Fault::None, replace = host::Fault::None,
              directorySync = host::Fault::None;
  host::Result<host::Handle> openForWritingAt(host::Handle directory, const std::string& name,
                                              const host::EntryInfo& looked) override {
    if (probe != host::Fault::None) return {-1, probe};
    return PassThroughFiles::openForWritingAt(directory, name, looked);
  }
  host::Result<host::Handle> createTemporary(host::Handle directory,
                                             std::optional<host::Handle> like) override {
    if (make != host::Fault::None) return {-1, make};
    return PassThroughFiles::createTemporary(directory, like);
  }
  host::Fault commitTemporary(host::Handle temporary, host::Handle directory,
                              const std::string& name) override {
    if (replace != host::Fault::None) return replace;
    return PassThroughFiles::commitTemporary(temporary, directory, name);
  }
  host::Fault syncDirectory(host::Handle directory) override {
    if (directorySync != host::Fault::None) return directorySync;
    return PassThroughFiles::syncDirectory(directory);
  }
};

// What stopped a write, and what the error says of it.
struct Stopped {
  int number = 0;
  Operation operation = Operation::OpenFile;
  FileProblem problem = FileProblem::Unknown;
  OutputLeft left = OutputLeft::Nothing;
  bool culprit = false;
};

bool operator==(const Stopped& a, const Stopped& b) {
  return a.number == b.number && a.operation == b.operation && a.problem == b.problem &&
         a.left == b.left && a.culprit == b.culprit;
}

std::ostream& operator<<(std::ostream& out, const Stopped& s) {
  return out << s.number << " op " << static_cast<int>(s.operation) << " problem "
             << static_cast<int>(s.problem) << " left " << static_cast<int>(s.left)
             << (s.culprit ? " culprit" : "");
}

Stopped stoppedBy(const std::function<void()>& action) {
  try {
    action();
  } catch (const RuntimeError& error) {
    const auto& file = error.context().file;
    return {error.number(), error.operation(), file ? file->problem : FileProblem::Unknown,
            file ? file->left : OutputLeft::Nothing, file && file->culprit};
  }
  return {};
}

// The run meets a refusal at the probe, the new file or the replace, and names what the host says
// refused it there and only there; --check, asking the host beforehand, raises what the run would.
TEST(FileAccessOutput, ARefusedWriteNamesWhatRefusedItWhereTheRunMeetsIt) {
  using host::Fault;
  using P = FileProblem;
  struct Case {
    std::string name;
    bool old;  // a display file is there
    host::WriteAccess access;
    Fault probe, make, replace;
    Stopped run;
    std::optional<Stopped> check;  // nullopt: the check raises nothing
  };
  const auto open = Operation::OpenFile, close = Operation::CloseFile;
  const auto kept = OutputLeft::OldFile, none = OutputLeft::Nothing;
  host::WriteAccess readOnly, denied, immutableDirectory, appendOnly, sticky, mount, both, flags;
  readOnly.makeFile = Fault::ReadOnly;
  denied.makeFile = Fault::AccessDenied;
  immutableDirectory.makeFile = Fault::AccessDenied;
  immutableDirectory.directoryImmutable = true;
  appendOnly.directoryAppendOnly = true;
  sticky.stickyRefuses = true;
  mount.mountPoint = true;
  both.stickyRefuses = both.mountPoint = true;
  flags.fileImmutable = true;
  const std::vector<Case> cases = {
      {"a directory that refuses",
       false,
       denied,
       Fault::None,
       Fault::AccessDenied,
       Fault::None,
       {75, open, P::DirectoryRefused, none, true},
       Stopped{75, open, P::DirectoryRefused, none, true}},
      {"a read-only mount, the old file probed",
       true,
       readOnly,
       Fault::ReadOnly,
       Fault::None,
       Fault::None,
       {70, open, P::ReadOnlyFileSystem, kept, true},
       Stopped{70, open, P::ReadOnlyFileSystem, kept, true}},
      {"a read-only mount, a new file",
       false,
       readOnly,
       Fault::None,
       Fault::ReadOnly,
       Fault::None,
       {70, open, P::ReadOnlyFileSystem, none, true},
       Stopped{70, open, P::ReadOnlyFileSystem, none, true}},
      {"an immutable directory",
       true,
       immutableDirectory,
       Fault::None,
       Fault::AccessDenied,
       Fault::None,
       {75, open, P::DirectoryImmutable, kept, true},
       Stopped{75, open, P::DirectoryImmutable, kept, true}},
      {"an append-only directory",
       true,
       appendOnly,
       Fault::None,
       Fault::AccessDenied,
       Fault::None,
       {75, open, P::DirectoryAppendOnly, kept, true},
       Stopped{75, open, P::DirectoryAppendOnly, kept, true}},
      {"the sticky rule",
       true,
       sticky,
       Fault::None,
       Fault::None,
       Fault::AccessDenied,
       {75, close, P::StickyDirectory, kept, true},
       Stopped{75, close, P::StickyDirectory, kept, true}},
      {"a mount point",
       true,
       mount,
       Fault::None,
       Fault::None,
       Fault::Locked,
       {70, close, P::MountPoint, kept, true},
       Stopped{70, close, P::MountPoint, kept, true}},
      // The rename is refused before it is found busy.
      {"the sticky rule at a mount point",
       true,
       both,
       Fault::None,
       Fault::None,
       Fault::AccessDenied,
       {75, close, P::StickyDirectory, kept, true},
       Stopped{75, close, P::StickyDirectory, kept, true}},
      // Busy: the rename passed the sticky rule, whatever the host thought of it.
      {"busy at a mount point in a sticky directory",
       true,
       both,
       Fault::None,
       Fault::None,
       Fault::Locked,
       {70, close, P::MountPoint, kept, true},
       Stopped{75, close, P::StickyDirectory, kept, true}},
      {"busy where no mount is",
       true,
       {},
       Fault::None,
       Fault::None,
       Fault::Locked,
       {70, close, P::Unknown, kept, false},
       std::nullopt},
      {"an immutable file",
       true,
       flags,
       Fault::AccessDenied,
       Fault::None,
       Fault::None,
       {75, open, P::Immutable, kept, true},
       std::nullopt},
      {"a file its mode refuses",
       true,
       {},
       Fault::AccessDenied,
       Fault::None,
       Fault::None,
       {75, open, P::FileRefused, kept, true},
       std::nullopt},
      // What the host names is no reason for a failure of another kind.
      {"a full directory that also refuses",
       false,
       denied,
       Fault::None,
       Fault::NoSpace,
       Fault::None,
       {67, open, P::Unknown, none, false},
       Stopped{75, open, P::DirectoryRefused, none, true}},
      {"a mount point whose replace is refused",
       true,
       mount,
       Fault::None,
       Fault::None,
       Fault::AccessDenied,
       {75, close, P::Unknown, kept, false},
       Stopped{70, close, P::MountPoint, kept, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::MemoryFiles memory;
    if (c.old) memory.files["/board/LEVELS.BBS"] = "the old one";
    memory.access = c.access;
    RefusingHost host(memory);
    host.probe = c.probe;
    host.make = c.make;
    host.replace = c.replace;
    FileTable files(host);
    EXPECT_EQ(stoppedBy([&] {
                files.openFile("LEVELS.BBS", 1, kDefaultRecordLength, OpenMode::Output);
                files.writeText(1, "new");
                files.closeFile(1);
              }),
              c.run);
    if (c.old) {
      EXPECT_EQ(memory.files["/board/LEVELS.BBS"], "the old one");
    }
    // The check's own look: no probe or make fails there, only the host's answer counts.
    host.probe = host.make = host.replace = Fault::None;
    FileTable looked(host);
    std::optional<RuntimeError> refused;
    EXPECT_EQ(stoppedBy([&] {
                refused = looked.inspectFile("LEVELS.BBS", OpenMode::Output).refusedWrite;
              }),
              Stopped{});
    EXPECT_EQ(refused ? std::optional(stoppedBy([&] { throw *refused; })) : std::nullopt, c.check);
    EXPECT_EQ(memory.openHandles(), 0u);
  }
}

// Once the new file is in place, a failure says so, not that the old one is kept.
TEST(FileAccessOutput, AFailureAfterTheReplaceSaysTheNewFileIsInPlace) {
  test_support::MemoryFiles memory;
  memory.files["/board/LEVELS.BBS"] = "the old one";
  RefusingHost host(memory);
  host.directorySync = host::Fault::Io;
  FileTable files(host);
  files.openFile("LEVELS.BBS", 1, kDefaultRecordLength, OpenMode::Output);
  files.writeText(1, "new");
  EXPECT_EQ(stoppedBy([&] { files.closeFile(1); }),
            (Stopped{kDeviceIoError, Operation::CloseFile, FileProblem::Unknown,
                     OutputLeft::NewFile, false}));
  EXPECT_EQ(memory.files["/board/LEVELS.BBS"], "new");
}

}  // namespace
}  // namespace palvex
