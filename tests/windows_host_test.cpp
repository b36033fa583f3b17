// The Windows host against the built palvex.exe: files that another process holds as a board node
// would, a read-only display file, the attributes a replaced display file keeps, device names,
// drive letters, names beyond ASCII, the display directory held for the run, and links.
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "host/host.h"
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
const std::string kExampleConfig = readFile(PALVEX_EXAMPLES "/PALVEX.CFG");
const std::string kExampleDisplay = readFile(PALVEX_TEST_DATA "/EXAMPLE.BBS");
const std::string kOld = "the old bulletin";

std::string config(const std::string& userPrefix, const std::string& displayBase) {
  return "Windows host\r\n" + userPrefix + "\r\n" + displayBase + "\r\nlevels\r\n10\r\nTen\r\n";
}

std::string report(int status, const std::string& address) {
  std::string message = status == 68   ? "Device unavailable"
                        : status == 70 ? "Permission denied"
                                       : "Path/File access error";
  return "\r\n" + message + " in module PALVEX20 at address " + address + "\r\n";
}

std::string utf8(std::u8string_view text) { return std::string(text.begin(), text.end()); }

bool waitUntil(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A board in `board/` of a scratch directory; the holder's markers stay outside it.
class Board {
 public:
  explicit Board(const std::string& cfg) {
    dir.write("board/PALVEX.CFG", cfg);
    dir.write("board/USERS.DAT", kUsers);
    dir.write("board/BULLETIN.BBS", kOld);
  }
  fs::path path() const { return dir / "board"; }
  std::vector<std::string> names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string read(const std::string& name) const { return dir.read("board/" + name); }
  testing::ProcessResult run(const std::vector<std::string>& arguments = {}) const {
    std::vector<std::string> argv = {PALVEX_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runCommand(argv, path());
  }

  Scratch dir;
};

// Another process that holds a file of the board open, as a board node would, until released.
class Holder {
 public:
  Holder(const Board& board, const std::string& name, const std::string& sharing)
      : board_(board) {
    pid_ = testing::startCommand({PALVEX_HOLD_FILE, (board.path() / name).string(), sharing,
                                  (board.dir / "held").string(), (board.dir / "release").string()},
                                 board.dir.path());
    held_ = waitUntil([&] { return board.dir.exists("held"); });
  }
  ~Holder() { release(); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  bool held() const { return held_; }
  void release() {
    if (released_) return;
    released_ = true;
    board_.dir.write("release", "");
    testing::waitFor(pid_);
  }

 private:
  const Board& board_;
  int pid_ = 0;
  bool held_ = false;
  bool released_ = false;
};

TEST(WindowsHost, UserFileHeldWithoutSharing) {
  Board board(config("", "BULLETIN"));
  auto before = board.names();
  Holder holder(board, "USERS.DAT", "none");
  ASSERT_TRUE(holder.held());
  auto result = board.run({"-q"});
  EXPECT_EQ(result.exitStatus, 70);
  EXPECT_EQ(result.output, report(70, "0003:0020"));
  EXPECT_EQ(board.read("BULLETIN.BBS"), kOld);
  EXPECT_EQ(board.names(), before);
}

// A node that keeps the display file open stops the replace: Palvex tries for two seconds, then
// stops with nothing changed and nothing of its own left. Without any sharing even the look at
// whether the file may be written is refused.
TEST(WindowsHost, DisplayFileHeldThroughoutIsLeftAsItWas) {
  struct Case {
    std::string sharing;
    std::string address;
  };
  for (const auto& c : std::vector<Case>{{"read-write", "0004:0060"}, {"none", "0004:0020"}}) {
    SCOPED_TRACE(c.sharing);
    Board board(config("", "BULLETIN"));
    auto before = board.names();
    Holder holder(board, "BULLETIN.BBS", c.sharing);
    ASSERT_TRUE(holder.held());
    auto result = board.run({"-q"});
    EXPECT_EQ(result.exitStatus, 70);
    EXPECT_EQ(result.output, report(70, c.address));
    holder.release();
    EXPECT_EQ(board.read("BULLETIN.BBS"), kOld);
    EXPECT_EQ(board.names(), before);
  }
}

TEST(WindowsHost, DisplayFileReleasedDuringTheRetriesIsReplaced) {
  Board board(kExampleConfig);
  auto before = board.names();
  Holder holder(board, "BULLETIN.BBS", "read-write");
  ASSERT_TRUE(holder.held());
  int pid = testing::startPalvex(board.path(), {});
  // The new file waits under a name of its own while the replace is tried again.
  bool waiting = waitUntil([&] {
    for (const auto& name : board.names()) {
      if (name.rfind(".palvex-", 0) == 0) return true;
    }
    return false;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  holder.release();
  auto result = testing::waitFor(pid);
  ASSERT_TRUE(waiting) << "no temporary file was seen";
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(board.read("BULLETIN.BBS"), kExampleDisplay);
  EXPECT_EQ(board.names(), before);
}

TEST(WindowsHost, ReadOnlyDisplayFileIsRefusedBeforeAnythingIsWritten) {
  Board board(config("", "BULLETIN"));
  fs::permissions(board.path() / "BULLETIN.BBS", fs::perms::all & ~fs::perms::owner_write &
                                                     ~fs::perms::group_write &
                                                     ~fs::perms::others_write);
  auto before = board.names();
  auto result = board.run({"-q"});
  EXPECT_EQ(result.exitStatus, 75);
  EXPECT_EQ(result.output, report(75, "0004:0020"));
  EXPECT_EQ(board.read("BULLETIN.BBS"), kOld);
  EXPECT_EQ(fs::status(board.path() / "BULLETIN.BBS").permissions() & fs::perms::owner_write,
            fs::perms::none);
  EXPECT_EQ(board.names(), before);
}

// Another name of the user file as the display file: the bulletin never lands on the board's own
// data, whatever the name it comes by.
TEST(WindowsHost, ADisplayFileThatIsTheUserFileIsRefused) {
  Board board(config("", "LEVELS"));
  const std::wstring users = (board.path() / "USERS.DAT").wstring();
  const std::wstring display = (board.path() / "LEVELS.BBS").wstring();
  ASSERT_TRUE(CreateHardLinkW(display.c_str(), users.c_str(), nullptr)) << GetLastError();
  auto before = board.names();
  auto result = board.run({"-q"});
  EXPECT_EQ(result.exitStatus, 75);
  EXPECT_EQ(result.output, report(75, "0004:0020"));
  EXPECT_EQ(board.read("USERS.DAT"), kUsers);
  EXPECT_EQ(board.names(), before);
}

TEST(WindowsHost, AReplacedDisplayFileKeepsItsAttributes) {
  Board board(kExampleConfig);
  const fs::path display = board.path() / "BULLETIN.BBS";
  testing::makeHiddenSystem(display);
  ASSERT_TRUE(testing::isHiddenSystem(display));
  auto result = board.run({"-q"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(board.read("BULLETIN.BBS"), kExampleDisplay);
  EXPECT_TRUE(testing::isHiddenSystem(display));
}

// A device name in any component, with or without an extension, would open the device.
TEST(WindowsHost, DeviceNamesAreRefused) {
  struct Case {
    std::string userPrefix;
    std::string displayBase;
    int status;
    std::string address;
  };
  const std::vector<Case> cases = {
      {"", "NUL", 68, "0004:0020"},       {"", "con", 68, "0004:0020"},
      {"", "Com1", 68, "0004:0020"},      {"", "LPT9", 68, "0004:0020"},
      {"", "aux", 68, "0004:0020"},       {"", "PRN", 68, "0004:0020"},
      {"", "CON\\BULLETIN", 68, "0004:0020"},
      {"NUL\\", "BULLETIN", 68, "0003:0020"},
      {"C:\\COM3.TXT\\", "BULLETIN", 68, "0003:0020"},
      // Names that only begin like a device are files.
      {"", "COM10", 0, ""},               {"", "NULL", 0, ""},
      {"", "CONFIG", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.userPrefix + " " + c.displayBase);
    Board board(config(c.userPrefix, c.displayBase));
    auto before = board.names();
    auto result = board.run({"-q"});
    EXPECT_EQ(result.exitStatus, c.status);
    EXPECT_EQ(board.read("BULLETIN.BBS"), kOld);
    if (c.status == 0) {
      EXPECT_EQ(result.output, "");
      EXPECT_EQ(board.names().size(), before.size() + 1);
    } else {
      EXPECT_EQ(result.output, report(c.status, c.address));
      EXPECT_EQ(board.names(), before);
    }
  }
}

// A letter the machine lacks is no drive, until --drive makes it one as subst would.
TEST(WindowsHost, DriveLettersAreTheMachines) {
  const std::string absent(1, testing::absentDriveLetter());
  {
    Board board(config(absent + ":\\", "BULLETIN"));
    auto result = board.run({"-q"});
    EXPECT_EQ(result.exitStatus, 68);
    EXPECT_EQ(result.output, report(68, "0003:0010"));
  }
  {
    Board board(config("", absent + ":\\BULLETIN"));
    auto before = board.names();
    auto result = board.run({"-q"});
    EXPECT_EQ(result.exitStatus, 68);
    EXPECT_EQ(result.output, report(68, "0004:0010"));
    EXPECT_EQ(board.names(), before);

    board.dir.write("display/keep", "");
    result = board.run({"-q", "--drive", absent + "=" + (board.dir / "display").string()});
    EXPECT_EQ(result.exitStatus, 0) << result.output << result.errors;
    EXPECT_TRUE(board.dir.exists("display/BULLETIN.BBS"));
    EXPECT_EQ(board.read("BULLETIN.BBS"), kOld);
  }
}

// A board's name bytes are code page 437; a path on the command line is UTF-16 and is kept.
TEST(WindowsHost, NamesBeyondAscii) {
  Board board(config("", "\x80\x84\xE1LEVEL"));  // "ÇäßLEVEL" in code page 437
  const std::u8string folder = u8"Tafel für Çeşme";
  fs::path tafel = board.dir.path() / fs::path(folder);
  fs::create_directory(tafel);
  testing::writeFile(tafel / "PALVEX.CFG", config("", "BULLETIN"));
  testing::writeFile(tafel / "USERS.DAT", kUsers);

  auto result = board.run({"-q"});
  EXPECT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_TRUE(fs::exists(board.path() / fs::path(u8"ÇäßLEVEL.BBS")));

  result = board.run({"-q", "-C", utf8(u8"..\\" + folder)});
  EXPECT_EQ(result.exitStatus, 0) << result.output << result.errors;
  EXPECT_TRUE(fs::exists(tafel / "BULLETIN.BBS"));
  result = board.run({"--view", utf8(u8"..\\" + folder + u8"\\BULLETIN.BBS"), "--color=never"});
  EXPECT_EQ(result.exitStatus, 0) << result.errors;
  EXPECT_NE(result.output.find("Callers By Level"), std::string::npos);
}

// While the run holds its display directory, no program can rename or remove it; the files in it
// are created, replaced, renamed and removed as ever. Once it is closed, it moves.
TEST(WindowsHost, AHeldDisplayDirectoryKeepsItsName) {
  Scratch dir;
  dir.write("DISPLAY/BULLETIN.BBS", kOld);
  dir.write("DISPLAY/OTHER", "");
  const std::wstring display = (dir / "DISPLAY").wstring();
  const std::wstring moved = (dir / "MOVED").wstring();
  host::Host& host = host::systemHost();
  auto held = host.openDirectory((dir / "DISPLAY").string());
  ASSERT_TRUE(held.ok());

  EXPECT_FALSE(MoveFileExW(display.c_str(), moved.c_str(), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(RemoveDirectoryW(display.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

  auto temporary = host.createTemporary(held.value, std::nullopt);
  ASSERT_TRUE(temporary.ok());
  ASSERT_EQ(host.write(temporary.value, "new", 3).value, 3u);
  EXPECT_EQ(host.commitTemporary(temporary.value, held.value, "BULLETIN.BBS"), host::Fault::None);
  EXPECT_EQ(host.close(temporary.value), host::Fault::None);
  fs::rename(dir / "DISPLAY/OTHER", dir / "DISPLAY/RENAMED");
  fs::remove(dir / "DISPLAY/RENAMED");
  EXPECT_EQ(dir.read("DISPLAY/BULLETIN.BBS"), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "DISPLAY"), fs::directory_iterator()), 1);

  EXPECT_EQ(host.close(held.value), host::Fault::None);
  EXPECT_TRUE(MoveFileExW(display.c_str(), moved.c_str(), 0)) << GetLastError();
  EXPECT_EQ(dir.read("MOVED/BULLETIN.BBS"), "new");
}

bool isReparsePoint(const fs::path& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Makes `link` a link to the directory `target`, as the running user: a junction, which needs no
// privilege, or else a symbolic link. Empty when one was made, otherwise why neither was.
std::string makeDirectoryLink(const fs::path& link, const fs::path& target) {
  const std::wstring print = fs::absolute(target).wstring();
  const std::wstring substitute = L"\\??\\" + print;
  DWORD junction = ERROR_SUCCESS;
  if (!CreateDirectoryW(link.c_str(), nullptr)) return "cannot make " + link.string();
  HANDLE handle = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    junction = GetLastError();
  } else {
    // The mount-point form of REPARSE_DATA_BUFFER, which only the driver kit's headers declare:
    // the substitute and print names follow the header, each with its terminating NUL.
    struct Header {
      DWORD tag;
      WORD dataLength;
      WORD reserved;
      WORD substituteOffset, substituteLength, printOffset, printLength;
    };
    const std::size_t substituteBytes = (substitute.size() + 1) * sizeof(wchar_t);
    const std::size_t printBytes = (print.size() + 1) * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(Header) + substituteBytes + printBytes);
    const Header header{IO_REPARSE_TAG_MOUNT_POINT,
                        static_cast<WORD>(buffer.size() - offsetof(Header, substituteOffset)),
                        0,
                        0,
                        static_cast<WORD>(substituteBytes - sizeof(wchar_t)),
                        static_cast<WORD>(substituteBytes),
                        static_cast<WORD>(printBytes - sizeof(wchar_t))};
    std::memcpy(buffer.data(), &header, sizeof header);
    std::memcpy(buffer.data() + sizeof header, substitute.c_str(), substituteBytes);
    std::memcpy(buffer.data() + sizeof header + substituteBytes, print.c_str(), printBytes);
    DWORD returned = 0;
    if (!DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(),
                         static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr)) {
      junction = GetLastError();
    }
    CloseHandle(handle);
  }
  if (junction == ERROR_SUCCESS && isReparsePoint(link)) return "";
  RemoveDirectoryW(link.c_str());
  std::string why = "a junction: error " + std::to_string(junction);
  if (!CreateSymbolicLinkW(link.c_str(), target.c_str(),
                           SYMBOLIC_LINK_FLAG_DIRECTORY |
                               SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    return why + "; a symbolic link: error " + std::to_string(GetLastError());
  }
  if (isReparsePoint(link)) return "";
  return why + "; CreateSymbolicLinkW reports a symbolic link it did not make";
}

// Runs palvex.exe on the example board in `board`, its display file LINK\LEVELS.BBS.
testing::ProcessResult runThroughLink(const fs::path& board) {
  std::string cfg = kExampleConfig;
  const std::string header = "Palvex configuration for the example board\r\n\r\nBULLETIN\r\n";
  cfg.replace(0, header.size(),
              "Palvex configuration for the example board\r\n\r\nLINK\\LEVELS\r\n");
  testing::writeFile(board / "PALVEX.CFG", cfg);
  testing::writeFile(board / "USERS.DAT", kUsers);
  return runCommand({PALVEX_BINARY, "-q"}, board);
}

// Wine makes neither junctions nor symbolic links, but it shows a Linux symbolic link to a
// directory as a reparse point, owned as the directory it leads to is. The test WindowsLinks.Plant
// makes such links in PALVEX_PLANTED_LINKS from the Linux side, before this suite runs.
const fs::path kPlanted = PALVEX_PLANTED_LINKS;

// What the host's look and its link rule say of `path`, as a walk meets it.
host::Result<bool> mayFollow(const fs::path& path) {
  host::Host& host = host::systemHost();
  auto held = host.openDirectory(path.parent_path().string());
  if (!held.ok()) return {false, held.fault};
  auto look = host.lookAt(held.value, path.filename().string());
  host::Result<bool> result{true, look.fault};
  if (look.ok() && look.value.kind == host::EntryKind::Link) {
    auto link = host.readLink(held.value, path.filename().string(), look.value);
    result = {link.value.mayFollow, link.fault};
  }
  host.close(held.value);
  return result;
}

TEST(WindowsHost, ALinkOfTheRunningUserInTheDisplayNameIsFollowed) {
  Scratch dir;
  fs::path board = dir / "board";
  fs::path target = dir / "mine";
  fs::create_directory(board);
  fs::create_directory(target);
  const std::string why = makeDirectoryLink(board / "LINK", target);
  if (!why.empty()) {
    board = kPlanted / "followed";
    target = kPlanted / "mine";
    if (!isReparsePoint(board / "LINK")) {
      GTEST_SKIP() << "no link to follow: " << why << "; and WindowsLinks.Plant planted none";
    }
  }
  EXPECT_TRUE(mayFollow(board / "LINK").value);
  EXPECT_TRUE(mayFollow(target).value);  // no link at all
  EXPECT_EQ(mayFollow(board / "NONE").fault, host::Fault::NotFound);

  auto result = runThroughLink(board);
  EXPECT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_EQ(readFile(target / "LEVELS.BBS"), kExampleDisplay);
  EXPECT_EQ(std::distance(fs::directory_iterator(target), fs::directory_iterator()), 1);
}

// A Windows program cannot give a link another owner without a privilege: only the Linux side can
// plant one, leading to another user's directory, which Wine shows as an anonymous account's.
TEST(WindowsHost, ALinkOfAnotherAccountInTheDisplayNameIsRefused) {
  const fs::path board = kPlanted / "refused";
  if (!isReparsePoint(board / "LINK")) {
    GTEST_SKIP() << "no link of another account's: only WindowsLinks.Plant makes one, from the "
                    "Linux side and as root, to give a directory to another user";
  }
  EXPECT_FALSE(mayFollow(board / "LINK").value);
  auto result = runThroughLink(board);
  EXPECT_EQ(result.exitStatus, 75);
  EXPECT_EQ(result.output, report(75, "0004:0020"));
  EXPECT_TRUE(fs::is_empty(kPlanted / "theirs"));
}

}  // namespace
}  // namespace palvex
