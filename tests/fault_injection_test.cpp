// Every host call of a complete run fails in turn, with every kind of failure it can meet: the
// run must end with the promised error, leave the user file alone, and leave the display file
// (and each file written with it) either as it was or complete and new, with no temporary file
// and no open descriptor.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>

#include "report/run.h"
#include "support/memory_terminal.h"
#include "support/pass_through_files.h"
#include "support/platform.h"
#include "support/promises.h"
#include "support/scratch.h"

namespace palvex {
namespace {

namespace fs = std::filesystem;
using host::Fault;
using host::Handle;
using host::Result;
using test_support::allNames;

using Kind = test_support::FailureKind;
using Mode = test_support::FileMode;
using test_support::openPromise;
using test_support::transferPromise;

const std::vector<Kind> kKinds = {Kind::NoSpace,  Kind::Io,          Kind::AccessDenied,
                                  Kind::ReadOnly, Kind::TooManyOpen, Kind::ShortWrite};

Fault faultOf(Kind kind) {
  switch (kind) {
    case Kind::NoSpace: return Fault::NoSpace;
    case Kind::Io: return Fault::Io;
    case Kind::AccessDenied: return Fault::AccessDenied;
    case Kind::ReadOnly: return Fault::ReadOnly;
    case Kind::Locked: return Fault::Locked;
    case Kind::TooManyOpen: return Fault::TooManyOpen;
    case Kind::ShortWrite: return Fault::None;
  }
  return Fault::Other;
}

// Passes every call to the real host, but makes the k-th failable one fail (or, sticky, every
// one from the k-th on), and notes what each failure promises.
class FaultyFiles : public test_support::PassThroughFiles {
 public:
  FaultyFiles(int target, Kind kind, bool sticky) : target_(target), kind_(kind), sticky_(sticky) {}

  int calls = 0;                // failable calls made
  int mapped = 0;               // gathers the real host made through a mapping
  std::optional<int> promised;  // the error of the first failure that must stop the run
  bool committed = false;       // the new display file was moved into place
  bool warned = false;          // the new display file was said to lack something of the old

  Result<std::string> currentDirectory() override {
    // Every name here is relative, so without a working directory the drive is unavailable.
    if (fails("currentDirectory")) return stop<std::string>(kDeviceUnavailable);
    return inner_.currentDirectory();
  }
  Result<Handle> openDirectory(const std::string& path) override {
    if (fails("openDirectory")) return stop<Handle>(openPromise(mode_, kind_));
    auto opened = inner_.openDirectory(path);
    if (opened.ok()) {
      directories_.insert(opened.value);
      modes_[opened.value] = mode_;
      justOpened_ = opened.value;
    }
    return opened;
  }
  Result<host::OtherWriters> otherWriters(Handle file, const host::EntryInfo& looked) override {
    if (fails("otherWriters")) return stop<host::OtherWriters>(openPromise(mode_, kind_));
    return inner_.otherWriters(file, looked);
  }
  Result<host::EntryInfo> lookAt(Handle directory, const std::string& name) override {
    if (fails("lookAt")) return stop<host::EntryInfo>(openPromise(mode_, kind_));
    return inner_.lookAt(directory, name);
  }
  Result<host::EntryInfo> lookThrough(Handle directory, const std::string& name) override {
    if (fails("lookThrough")) return stop<host::EntryInfo>(openPromise(mode_, kind_));
    return inner_.lookThrough(directory, name);
  }
  Fault listDirectory(Handle directory,
                      const std::function<void(std::string_view)>& each) override {
    if (fails("listDirectory")) return stopFault(openPromise(mode_, kind_));
    return inner_.listDirectory(directory, each);
  }
  Result<Handle> openDirectoryAt(Handle directory, const std::string& name,
                                 const host::EntryInfo& looked) override {
    if (fails("openDirectoryAt")) return stop<Handle>(openPromise(mode_, kind_));
    auto opened = inner_.openDirectoryAt(directory, name, looked);
    if (opened.ok()) directories_.insert(opened.value);
    return opened;
  }
  Result<host::Link> readLink(Handle directory, const std::string& name,
                              const host::EntryInfo& looked) override {
    if (fails("readLink")) return stop<host::Link>(openPromise(mode_, kind_));
    return inner_.readLink(directory, name, looked);
  }
  Result<Handle> openForReadingAt(Handle directory, const std::string& name,
                                  const host::EntryInfo& looked) override {
    if (fails("openForReadingAt")) return stop<Handle>(openPromise(mode_, kind_));
    auto opened = inner_.openForReadingAt(directory, name, looked);
    if (opened.ok()) {
      modes_[opened.value] = mode_;
      // The run opens the configuration, then the user file, then the display file: each walk
      // after an open is the next file's.
      mode_ = mode_ == Mode::Input ? Mode::Random : Mode::Output;
    }
    return opened;
  }
  Result<Handle> openForWritingAt(Handle directory, const std::string& name,
                                  const host::EntryInfo& looked) override {
    if (fails("openForWritingAt")) return stop<Handle>(openPromise(Mode::Output, kind_));
    auto opened = inner_.openForWritingAt(directory, name, looked);
    if (opened.ok()) {
      probes_.insert(opened.value);
      modes_[opened.value] = Mode::Output;
      justOpened_ = opened.value;
    }
    return opened;
  }
  // Asked only to explain a failure already met: failing, it takes nothing from the promise.
  Result<host::WriteAccess> writeAccess(Handle directory, const std::string& name,
                                        const std::optional<host::EntryInfo>& looked) override {
    if (fails("writeAccess")) return {{}, fault()};
    return inner_.writeAccess(directory, name, looked);
  }
  Result<Handle> createTemporary(Handle directory, std::optional<Handle> like) override {
    if (fails("createTemporary")) return stop<Handle>(openPromise(Mode::Output, kind_));
    return inner_.createTemporary(directory, like);
  }
  // What the new file could not keep is a warning, never a failure of the run.
  std::vector<host::NotKept> notKept(Handle temporary) override {
    auto notKept = inner_.notKept(temporary);
    if (fails("notKept")) {
      warned = true;
      notKept.push_back({host::NotKept::What::Attribute, "user.refused", "refused"});
    }
    return notKept;
  }
  host::Fault commitTemporary(Handle temporary, Handle directory,
                              const std::string& name) override {
    if (fails("commitTemporary")) return stopFault(transferPromise(kind_));
    Fault fault = inner_.commitTemporary(temporary, directory, name);
    committed = committed || fault == Fault::None;
    return fault;
  }
  Result<std::size_t> read(Handle file, void* buffer, std::size_t size) override {
    if (fails("read")) return stop<std::size_t>(transferPromise(kind_));
    return inner_.read(file, buffer, size);
  }
  // The user file's blocks, and the configuration's look for a CR before its first line: both are
  // transfers of an open file.
  Result<std::size_t> readAt(Handle file, void* buffer, std::size_t size,
                             std::uint64_t offset) override {
    if (fails("readAt")) return stop<std::size_t>(transferPromise(kind_));
    return inner_.readAt(file, buffer, size, offset);
  }
  Result<std::size_t> write(Handle file, const void* data, std::size_t size) override {
    if (fails("write")) {
      promise(transferPromise(kind_));
      if (kind_ != Kind::ShortWrite) return {0, fault()};
      auto half = inner_.write(file, data, size / 2);
      return {half.value, half.fault};
    }
    return inner_.write(file, data, size);
  }
  Result<host::EntryInfo> fileInfo(Handle file) override {
    // Right after an open it checks what was opened; later it is the file length.
    bool atOpen = file == justOpened_;
    justOpened_ = -1;
    if (fails("fileInfo")) {
      return stop<host::EntryInfo>(atOpen ? openPromise(modes_[file], kind_)
                                          : transferPromise(kind_));
    }
    return inner_.fileInfo(file);
  }
  Fault sync(Handle file) override {
    if (fails("sync")) return stopFault(transferPromise(kind_));
    return inner_.sync(file);
  }
  Fault close(Handle file) override {
    // Closing the descriptor that only probed write access, or the display file's directory,
    // loses nothing.
    bool wroteNothing = probes_.erase(file) != 0 || directories_.erase(file) != 0;
    if (fails("close")) {
      inner_.close(file);  // the descriptor is gone either way, as with a real failed close
      if (!wroteNothing) promise(transferPromise(kind_));
      return fault();
    }
    return inner_.close(file);
  }
  Fault syncDirectory(Handle directory) override {
    if (fails("syncDirectory")) return stopFault(transferPromise(kind_));
    return inner_.syncDirectory(directory);
  }
  // A file that cannot be mapped, or a gather that meets the end of a file that shrank, hands
  // the rest to block reads: no byte is lost.
  std::size_t gatherMapped(Handle file, std::uint64_t length, std::uint64_t offset,
                           std::size_t count, std::size_t stride, std::size_t field,
                           std::size_t width, unsigned char* out) override {
    if (fails("gatherMapped")) return 0;
    std::size_t got = inner_.gatherMapped(file, length, offset, count, stride, field, width, out);
    mapped += got > 0;
    return got;
  }

 private:
  bool fails(const std::string& call) {
    if (kind_ == Kind::ShortWrite && call != "write") return false;
    ++calls;
    return calls == target_ || (sticky_ && calls > target_);
  }
  Fault fault() const { return kind_ == Kind::ShortWrite ? Fault::Io : faultOf(kind_); }
  void promise(int error) {
    if (!promised) promised = error;
  }
  template <typename T>
  Result<T> stop(int error) {
    promise(error);
    return {T{}, fault()};
  }
  Fault stopFault(int error) {
    promise(error);
    return fault();
  }

  int target_;
  Kind kind_;
  bool sticky_;
  Mode mode_ = Mode::Input;
  Handle justOpened_ = -1;
  std::map<Handle, Mode> modes_;
  std::set<Handle> probes_;
  std::set<Handle> directories_;
};

// A run on `files` whose console is kept in `terminal`.
int run(FaultyFiles& files, test_support::MemoryTerminal& terminal,
        const RunOptions& options = {}) {
  host::Console console(terminal);
  return palvex::run(files, console, options);
}

struct Board {
  std::string name;
  bool previousDisplay;
  bool linkedDisplay;
  std::string userTail;   // bytes after the last whole record
  bool lfLineEnds;        // the configuration as a host editor writes it, with a blank last line
  bool siblings = false;  // --also utf8ans,html: two more files replaced with the display file
};

// The files a run writes, in the order they are moved into place.
std::vector<std::string> writtenFiles(const Board& board, const std::string& displayPath) {
  std::vector<std::string> files = {displayPath};
  if (board.siblings) files.insert(files.end(), {"BULLETIN.UTF8ANS", "BULLETIN.HTML"});
  return files;
}

TEST(FaultInjection, EveryHostCallFailsInTurn) {
  const std::string config = test_support::readFile(PALVEX_EXAMPLES "/PALVEX.CFG");
  std::string lfConfig;
  for (char c : config) {
    if (c != '\r') lfConfig += c;
  }
  lfConfig += "\n";
  const std::string users = test_support::readFile(PALVEX_EXAMPLES "/USERS.DAT");
  const std::vector<Board> boards = {
      {"previous display file", true, false, "", false},
      {"no display file", false, false, "", false},
      {"display file behind a link", true, true, "", false},
      {"partial last record", true, false, std::string(500, '\x0A'), false},
      {"LF line ends", true, false, "", true},
      {"two siblings and their old files", true, false, "", false, true},
      {"two siblings, no old files", false, false, "", false, true},
  };
  // tmpfs when there is one: thousands of runs, each with its fsyncs.
  const fs::path base = !test_support::onWindows() && fs::is_directory("/dev/shm")
                            ? fs::path("/dev/shm")
                            : fs::temp_directory_path();
  int points = 0;
  {
    // One failed run before any count: a C++ runtime may make objects of its own at the first
    // exception of the process, and keep them (MinGW-w64's does).
    test_support::Scratch dir(base);
    FaultyFiles first(1, Kind::Io, false);
    test_support::MemoryTerminal terminal;
    run(first, terminal);
  }
  for (const auto& board : boards) {
    if (board.linkedDisplay && test_support::onWindows()) {
      std::cout << "board not tried, " << board.name
                << ": MinGW-w64's std::filesystem makes no symbolic link, nor does Wine"
                << std::endl;
      continue;
    }
    test_support::Scratch dir(base);
    dir.write("PALVEX.CFG", board.lfLineEnds ? lfConfig : config);
    dir.write("USERS.DAT", users + board.userTail);
    const std::string displayPath = board.linkedDisplay ? "real/BULLETIN.BBS" : "BULLETIN.BBS";
    const std::vector<std::string> written = writtenFiles(board, displayPath);
    const std::string old = "the old bulletin";
    auto reset = [&] {
      fs::remove_all(dir / "real");
      for (const auto& file : written) fs::remove(dir / file);
      fs::remove(dir / "BULLETIN.BBS");
      if (board.previousDisplay) {
        for (const auto& file : written) dir.write(file, old);
      }
      if (board.linkedDisplay) fs::create_symlink("real/BULLETIN.BBS", dir / "BULLETIN.BBS");
    };
    RunOptions options;
    if (board.siblings) {
      options.siblings = {{BulletinFormat::Utf8Ans, std::nullopt, ""},
                          {BulletinFormat::Html, std::nullopt, ""}};
    }

    reset();
    FaultyFiles clean(0, Kind::Io, false);
    test_support::MemoryTerminal cleanTerminal;
    ASSERT_EQ(run(clean, cleanTerminal, options), 0);
    // The block-read run of this test preloads a library switched to refuse every mapping; the
    // Windows host never maps.
    ASSERT_EQ(clean.mapped > 0,
              !test_support::onWindows() && std::getenv("PALVEX_NO_MAP") == nullptr);
    std::map<std::string, std::string> fresh;
    for (const auto& file : written) fresh[file] = dir.read(file);
    const std::set<std::string> names = allNames(dir.path());

    for (Kind kind : kKinds) {
      for (bool sticky : {false, true}) {
        for (int k = 1;; ++k) {
          SCOPED_TRACE(testing::Message() << board.name << ", kind " << static_cast<int>(kind)
                                          << (sticky ? ", from call " : ", call ") << k);
          reset();
          int descriptors = test_support::openHandleCount();
          FaultyFiles faulty(k, kind, sticky);
          test_support::MemoryTerminal terminal;
          int status = run(faulty, terminal, options);
          if (faulty.calls < k) break;  // the run ended before the k-th call: all tried
          ++points;

          EXPECT_EQ(status, faulty.promised.value_or(0)) << terminal.output;
          if (status != 0) {
            EXPECT_NE(terminal.output.find("\r\n" + std::string(errorMessage(status)) +
                                           " in module PALVEX20 at address "),
                      std::string::npos)
                << terminal.output;
          }
          EXPECT_EQ(dir.read("USERS.DAT"), users + board.userTail);
          // The files moved into place are the first ones, in order; the rest are as they were.
          std::size_t moved = 0;
          while (moved < written.size() && dir.exists(written[moved]) &&
                 dir.read(written[moved]) == fresh[written[moved]]) {
            ++moved;
          }
          if (status == 0) {
            EXPECT_EQ(moved, written.size());
          }
          EXPECT_EQ(moved > 0, status == 0 || faulty.committed);
          for (std::size_t i = moved; i < written.size(); ++i) {
            if (board.previousDisplay) {
              EXPECT_EQ(dir.read(written[i]), old) << written[i];
            } else {
              EXPECT_FALSE(dir.exists(written[i])) << written[i];
            }
          }
          // A failure among the moves says which files are new.
          if (board.siblings && status != 0 && moved > 0) {
            std::string list = "palvex: new: ";
            for (std::size_t i = 0; i < written.size(); ++i) {
              if (i == moved) list += "; as they were: ";
              list += (i == 0 || i == moved ? "" : ", ") + written[i];
            }
            if (moved == written.size()) list += "; as they were: none";
            EXPECT_NE(terminal.errors.find(list + "\n"), std::string::npos) << terminal.errors;
          }
          if (board.linkedDisplay) {
            EXPECT_TRUE(fs::is_symlink(dir / "BULLETIN.BBS"));
          }
          bool replaced = moved > 0;
          if (!board.siblings) {
            bool warning = terminal.errors.find("palvex: warning: BULLETIN.BBS (") == 0 &&
                           terminal.errors.find("extended attribute user.refused: refused\n") !=
                               std::string::npos;
            EXPECT_EQ(warning, faulty.warned && replaced) << terminal.errors;
          }
          std::set<std::string> expectedNames = names;
          if (!board.previousDisplay) {
            for (std::size_t i = moved; i < written.size(); ++i) expectedNames.erase(written[i]);
          }
          EXPECT_EQ(allNames(dir.path()), expectedNames);
          EXPECT_EQ(test_support::openHandleCount(), descriptors);
          if (testing::Test::HasFailure()) return;
        }
      }
    }
  }
  std::cout << "fault points tried: " << points << std::endl;
  testing::Test::RecordProperty("fault_points", points);
  EXPECT_GT(points, 0);
}

}  // namespace
}  // namespace palvex
