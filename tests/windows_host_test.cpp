// The Windows host against the built palvex.exe: files that another process holds as a board node
// would, a read-only display file, what a replaced display file keeps, a bulletin that is never
// missing, runs that overlap, temporaries left by a killed run, device names, names that Win32
// would trim, drive letters, names beyond ASCII, the display directory held for the run, and
// links.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "host/files.h"
#include "host/process.h"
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
const std::string kExampleConfig = readFile(PALVEX_EXAMPLES "/PALVEX.CFG");
const std::string kExampleDisplay = readFile(PALVEX_TEST_DATA "/EXAMPLE.BBS");
const std::string kOld = "the old bulletin";

std::string config(const std::string& userPrefix, const std::string& displayBase) {
  return "Windows host\r\n" + userPrefix + "\r\n" + displayBase + "\r\nlevels\r\n10\r\nTen\r\n";
}

std::string report(int status, const std::string& address) {
  std::string message = status == 68   ? "Device unavailable"
                        : status == 70 ? "Permission denied"
                        : status == 76 ? "Path not found"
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

// The names in a directory, sorted.
std::vector<std::string> namesIn(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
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
  std::vector<std::string> names() const { return namesIn(path()); }
  std::string read(const std::string& name) const { return dir.read("board/" + name); }
  /// The names of temporary files in the board.
  std::vector<std::string> temporaries() const {
    std::vector<std::string> found;
    for (const auto& name : names()) {
      if (name.rfind(".palvex-", 0) == 0) found.push_back(name);
    }
    return found;
  }
  test_support::ProcessResult run(const std::vector<std::string>& arguments = {}) const {
    std::vector<std::string> argv = {PALVEX_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runCommand(argv, path());
  }

  Scratch dir;
};

// Another process that holds a file of the board open, as a board node would, until released.
class Holder {
 public:
  Holder(const Board& board, const std::string& name, const std::string& sharing) : files(board) {
    pid_ = test_support::startCommand(
        {PALVEX_HOLD_FILE, (board.path() / name).string(), sharing, (board.dir / "held").string(),
         (board.dir / "release").string()},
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
    files.dir.write("release", "");
    test_support::waitFor(pid_);
  }

 private:
  const Board& files;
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

// A run started on a board whose display file another process holds, once its new file waits under
// a name of its own while the replace is tried again.
struct WaitingRun {
  int pid = 0;
  bool waiting = false;  // whether the temporary file was seen
};

WaitingRun startWaitingRun(const Board& board) {
  WaitingRun run;
  run.pid = test_support::startPalvex(board.path(), {});
  run.waiting = waitUntil([&] { return !board.temporaries().empty(); });
  return run;
}

TEST(WindowsHost, DisplayFileReleasedDuringTheRetriesIsReplaced) {
  Board board(kExampleConfig);
  auto before = board.names();
  Holder holder(board, "BULLETIN.BBS", "read-write");
  ASSERT_TRUE(holder.held());
  auto run = startWaitingRun(board);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  holder.release();
  auto result = test_support::waitFor(run.pid);
  ASSERT_TRUE(run.waiting) << "no temporary file was seen";
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(board.read("BULLETIN.BBS"), kExampleDisplay);
  EXPECT_EQ(board.names(), before);
}

// A run ended from outside while it waits for a held display file leaves its temporary; the next
// run removes it, once nothing holds it.
TEST(WindowsHost, AKilledRunsTemporaryIsRemovedByTheNextRun) {
  Board board(kExampleConfig);
  auto before = board.names();
  Holder holder(board, "BULLETIN.BBS", "read-write");
  ASSERT_TRUE(holder.held());
  auto run = startWaitingRun(board);
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(run.pid));
  EXPECT_TRUE(process != nullptr && TerminateProcess(process, 1)) << GetLastError();
  if (process != nullptr) CloseHandle(process);
  test_support::waitFor(run.pid);
  ASSERT_TRUE(run.waiting) << "no temporary file was seen";
  EXPECT_EQ(board.temporaries().size(), 1u);
  holder.release();
  EXPECT_EQ(board.read("BULLETIN.BBS"), kOld);

  auto result = board.run({"-q"});
  EXPECT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_EQ(board.read("BULLETIN.BBS"), kExampleDisplay);
  EXPECT_EQ(board.names(), before);
}

// Only a file of a temporary's own name, with one link, that nobody holds goes: a live run's
// temporary, one that another program holds, one that an earlier release's run holds for writing
// (with delete sharing, as it held its own), one with a second name, a directory, and names of
// any other shape stay. Once let go, the held ones go too.
TEST(WindowsHost, OnlyTemporariesThatNobodyHoldsAreRemoved) {
  Board board(config("", "BULLETIN"));
  const std::vector<std::string> stale = {".palvex-1-2-3.tmp",
                                          ".palvex-4294967295-0-4294967295.tmp"};
  for (const auto& name : stale) board.dir.write("board/" + name, "left by a run that was ended");
  const std::vector<std::string> held = {".palvex-5-5-5.tmp", ".palvex-9-9-9.tmp"};
  std::vector<std::string> kept = {
      ".palvex-1-2.tmp",       ".palvex-1-2-3-4.tmp",   ".palvex-1-2-x.tmp", ".palvex--2-3.tmp",
      ".palvex-1-2-3-new.tmp", ".palvex-1-2-3.tmp.txt", ".palvex-1-2-3",     "palvex-1-2-3.tmp",
      ".palvex-7-8-9-old.tmp", ".palvex-8-8-8.tmp"};
  for (const auto& name : kept) board.dir.write("board/" + name, "");
  for (const auto& name : held) board.dir.write("board/" + name, "");
  const fs::path linked = board.path() / ".palvex-8-8-8.tmp";
  ASSERT_TRUE(CreateHardLinkW((board.path() / "SECOND").c_str(), linked.c_str(), nullptr))
      << GetLastError();
  fs::create_directory(board.path() / ".palvex-6-6-6.tmp");
  for (const std::string name :
       {".palvex-6-6-6.tmp", "SECOND", "BULLETIN.BBS", "PALVEX.CFG", "USERS.DAT"}) {
    kept.push_back(name);
  }
  std::vector<std::string> keptAndHeld = kept;
  keptAndHeld.insert(keptAndHeld.end(), held.begin(), held.end());
  std::sort(kept.begin(), kept.end());
  std::sort(keptAndHeld.begin(), keptAndHeld.end());
  Holder holder(board, held[0], "read-write");
  ASSERT_TRUE(holder.held());
  HANDLE writer = CreateFileW((board.path() / held[1]).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE) << GetLastError();
  host::Files& host = host::systemFiles();
  auto directory = host.openDirectory(board.path().string());
  ASSERT_TRUE(directory.ok());
  auto live = host.createTemporary(directory.value, std::nullopt);
  ASSERT_TRUE(live.ok());
  std::vector<std::string> withLive = keptAndHeld;
  std::string liveName;
  for (const auto& name : board.names()) {
    if (!std::binary_search(keptAndHeld.begin(), keptAndHeld.end(), name) &&
        std::find(stale.begin(), stale.end(), name) == stale.end()) {
      withLive.push_back(liveName = name);
    }
  }
  std::sort(withLive.begin(), withLive.end());
  ASSERT_EQ(withLive.size(), keptAndHeld.size() + 1);
  // What keeps it: held without delete sharing, it cannot be opened to be removed. (Wine would
  // keep it even so, as it ignores a deletion asked through one handle while another is open.)
  HANDLE remover = CreateFileW((board.path() / liveName).c_str(), DELETE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(remover, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (remover != INVALID_HANDLE_VALUE) CloseHandle(remover);

  host.removeStaleTemporaries(directory.value);
  EXPECT_EQ(board.names(), withLive);
  host.discardTemporary(live.value);
  EXPECT_EQ(board.names(), keptAndHeld);
  holder.release();
  CloseHandle(writer);
  // Not even marked to go when let go: the earlier release's run would rename it afterwards.
  EXPECT_EQ(board.names(), keptAndHeld);
  host.removeStaleTemporaries(directory.value);
  EXPECT_EQ(board.names(), kept);
  EXPECT_EQ(host.close(directory.value), host::Fault::None);
}

// A board node that opens the bulletin again and again while runs replace it finds it every time,
// and whole: one run's bulletin or the other's. Under Wine a file that anything holds open cannot
// be replaced at all, so the reader pauses between its reads to let the renames through.
TEST(WindowsHost, TheBulletinIsNeverMissingWhileRunsReplaceIt) {
  Board board(kExampleConfig);
  const std::string small = config("", "BULLETIN");
  ASSERT_EQ(board.run({"-q"}).exitStatus, 0);
  board.dir.write("board/PALVEX.CFG", small);
  ASSERT_EQ(board.run({"-q"}).exitStatus, 0);
  const std::string other = board.read("BULLETIN.BBS");
  ASSERT_NE(other, kExampleDisplay);

  std::atomic<bool> done = false;
  int reads = 0;
  int missing = 0;
  int torn = 0;
  std::thread reader([&] {
    const std::wstring name = (board.path() / "BULLETIN.BBS").wstring();
    while (!done) {
      HANDLE file = CreateFileW(name.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file == INVALID_HANDLE_VALUE) {
        ++missing;
      } else {
        std::string bytes;
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
          bytes.append(buffer, got);
        }
        CloseHandle(file);
        ++reads;
        if (bytes != kExampleDisplay && bytes != other) ++torn;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  constexpr int kRuns = 30;
  for (int run = 0; run < kRuns; ++run) {
    board.dir.write("board/PALVEX.CFG", run % 2 == 0 ? kExampleConfig : small);
    auto result = board.run({"-q"});
    EXPECT_EQ(result.exitStatus, 0) << "run " << run << result.output;
  }
  done = true;
  reader.join();
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(torn, 0);
  EXPECT_GT(reads, kRuns);
  EXPECT_EQ(board.read("BULLETIN.BBS"), other);
  EXPECT_TRUE(board.temporaries().empty());
}

// Runs that overlap, as two nodes' events may: each waits its turn at the rename, every one ends
// well, and one whole bulletin is left, with no temporary.
TEST(WindowsHost, OverlappingRunsAllSucceed) {
  Board board(kExampleConfig);
  auto before = board.names();
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<int> pids;
    for (int i = 0; i < 3; ++i) pids.push_back(test_support::startPalvex(board.path(), {}));
    for (int pid : pids) EXPECT_EQ(test_support::waitFor(pid).exitStatus, 0);
    EXPECT_EQ(board.read("BULLETIN.BBS"), kExampleDisplay);
    EXPECT_EQ(board.names(), before);
  }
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

std::string narrowed(const std::wstring& text) { return fs::path(text).string(); }

// A file's DACL as SDDL, empty when it cannot be read.
std::string daclOf(const fs::path& file) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return "";
  }
  LPWSTR text = nullptr;
  ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                       DACL_SECURITY_INFORMATION, &text, nullptr);
  std::wstring sddl = text != nullptr ? text : L"";
  LocalFree(text);
  LocalFree(descriptor);
  return narrowed(sddl);
}

// Gives a file a DACL of its own, inheriting nothing: all to the running user, nothing to anyone
// else. False when it cannot.
bool restrictDacl(const fs::path& file) {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  alignas(TOKEN_USER) BYTE user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  bool known = GetTokenInformation(token, TokenUser, user, sizeof user, &size);
  CloseHandle(token);
  LPWSTR sid = nullptr;
  if (!known || !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &sid)) {
    return false;
  }
  std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
  LocalFree(sid);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return false;
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  bool done = GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) &&
              SetNamedSecurityInfoW(const_cast<LPWSTR>(file.c_str()), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, dacl, nullptr) == ERROR_SUCCESS;
  LocalFree(descriptor);
  return done;
}

// What ReplaceFileW kept, the rename keeps: the hidden and system attributes and the DACL. Wine
// 8.0 takes any DACL and keeps none (every file reads back the one its mode bits make), and
// leaves a file's owner as it was when asked for another: there the DACL comparison cannot fail,
// and only a real Windows shows a DACL or an owner kept.
TEST(WindowsHost, AReplacedDisplayFileKeepsItsAttributesAndSecurity) {
  Board board(kExampleConfig);
  const fs::path display = board.path() / "BULLETIN.BBS";
  test_support::makeHiddenSystem(display);
  ASSERT_TRUE(test_support::isHiddenSystem(display));
  ASSERT_TRUE(restrictDacl(display));
  const std::string dacl = daclOf(display);
  ASSERT_FALSE(dacl.empty());
  auto result = board.run({"-q"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(board.read("BULLETIN.BBS"), kExampleDisplay);
  EXPECT_TRUE(test_support::isHiddenSystem(display));
  EXPECT_EQ(daclOf(display), dacl);
}

// A configuration's user file prefix and display base, and the run's status with its address.
struct NameCase {
  std::string userPrefix;
  std::string displayBase;
  int status;
  std::string address;
};

// A device name in any component, with or without an extension, would open the device.
TEST(WindowsHost, DeviceNamesAreRefused) {
  const std::vector<NameCase> cases = {
      {"", "NUL", 68, "0004:0020"},
      {"", "con", 68, "0004:0020"},
      {"", "Com1", 68, "0004:0020"},
      {"", "LPT9", 68, "0004:0020"},
      {"", "aux", 68, "0004:0020"},
      {"", "PRN", 68, "0004:0020"},
      {"", "CON\\BULLETIN", 68, "0004:0020"},
      {"NUL\\", "BULLETIN", 68, "0003:0020"},
      {"C:\\COM3.TXT\\", "BULLETIN", 68, "0003:0020"},
      // Code page 437's superscript two (0xFD) counts as the digit.
      {"", "COM\xFD", 68, "0004:0020"},
      {"", "lpt\xFD", 68, "0004:0020"},
      {"LPT\xFD\\", "BULLETIN", 68, "0003:0020"},
      // Names that only begin like a device are files.
      {"", "COM10", 0, ""},
      {"", "NULL", 0, ""},
      {"", "CONFIG", 0, ""},
      {"", "COM\xFC", 0, ""},  // a superscript n
      {"", "COM\xFD\xFD", 0, ""},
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

// Windows reserves COM and LPT with a superscript one, two or three as with the digit; a board
// can name only the two, the command line any of them.
TEST(WindowsHost, SuperscriptDigitsMakeDeviceNames) {
  Scratch dir;
  host::Process& host = host::systemProcess();
  for (auto name : {u8"COM\u00B9", u8"COM\u00B2", u8"COM\u00B3", u8"lpt\u00B9", u8"LPT\u00B2.TXT",
                    u8"LPT\u00B3"}) {
    EXPECT_EQ(host.changeDirectory(dir.path().string() + "/" + utf8(name)), host::Fault::NoDevice)
        << utf8(name);
  }
  for (auto name : {u8"COM\u2074", u8"COM\u00B2\u00B2", u8"LPT\u2070"}) {
    EXPECT_EQ(host.changeDirectory(dir.path().string() + "/" + utf8(name)), host::Fault::NotFound)
        << utf8(name);
  }
}

// The "\\?\" form of a path, which Win32 does not trim; std::filesystem's calls would.
std::wstring verbatim(const fs::path& path) {
  return L"\\\\?\\" + fs::absolute(path).make_preferred().wstring();
}

bool existsAsNamed(const fs::path& path) {
  return GetFileAttributesW(verbatim(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The board trims nothing: a blank at the end of a directory's name is part of it, as on POSIX,
// where Win32 would drop it; and a wildcard in a directory's name names no directory. Each gives
// the POSIX host's status, and a directory whose name does end in a blank is found.
TEST(WindowsHost, NamesAreTakenAsTheyAre) {
  const std::vector<NameCase> cases = {
      {"", "DISP\\LEVELS", 0, ""},
      {"", "DISP \\LEVELS", 76, "0004:0020"},
      {"", "DISP.\\LEVELS", 0, ""},  // an empty extension is none, on POSIX too
      {"", "DI*P\\LEVELS", 76, "0004:0020"},
      {"", "DIS?\\LEVELS", 76, "0004:0020"},
      {"DISP \\", "BULLETIN", 76, "0003:0020"},
      {"D*SP\\", "BULLETIN", 76, "0003:0020"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.userPrefix + "|" + c.displayBase);
    Board board(config(c.userPrefix, c.displayBase));
    board.dir.write("board/DISP/USERS.DAT", kUsers);
    auto before = board.names();
    auto result = board.run({"-q"});
    EXPECT_EQ(result.exitStatus, c.status);
    EXPECT_EQ(result.output, c.status == 0 ? "" : report(c.status, c.address));
    EXPECT_EQ(board.names(), before);
    EXPECT_EQ(fs::exists(board.path() / "DISP" / "LEVELS.BBS"), c.status == 0);
  }

  Board board(config("", "DISP \\LEVELS"));
  board.dir.write("board/DISP/keep", "");
  const fs::path blank = board.path() / "DISP ";
  ASSERT_TRUE(CreateDirectoryW(verbatim(blank).c_str(), nullptr));
  auto result = board.run({"-q"});
  EXPECT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_TRUE(existsAsNamed(blank / "LEVELS.BBS"));
  EXPECT_FALSE(fs::exists(board.path() / "DISP" / "LEVELS.BBS"));
  DeleteFileW(verbatim(blank / "LEVELS.BBS").c_str());
  RemoveDirectoryW(verbatim(blank).c_str());
}

// A letter the machine lacks is no drive, until --drive makes it one as subst would.
TEST(WindowsHost, DriveLettersAreTheMachines) {
  const std::string absent(1, test_support::absentDriveLetter());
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
  test_support::writeFile(tafel / "PALVEX.CFG", config("", "BULLETIN"));
  test_support::writeFile(tafel / "USERS.DAT", kUsers);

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
  host::Files& host = host::systemFiles();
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
  if (!CreateSymbolicLinkW(
          link.c_str(), target.c_str(),
          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    return why + "; a symbolic link: error " + std::to_string(GetLastError());
  }
  if (isReparsePoint(link)) return "";
  return why + "; CreateSymbolicLinkW reports a symbolic link it did not make";
}

// Runs palvex.exe on the example board in `board`, its display file LINK\LEVELS.BBS.
test_support::ProcessResult runThroughLink(const fs::path& board) {
  std::string cfg = kExampleConfig;
  const std::string header = "Palvex configuration for the example board\r\n\r\nBULLETIN\r\n";
  cfg.replace(0, header.size(),
              "Palvex configuration for the example board\r\n\r\nLINK\\LEVELS\r\n");
  test_support::writeFile(board / "PALVEX.CFG", cfg);
  test_support::writeFile(board / "USERS.DAT", kUsers);
  return runCommand({PALVEX_BINARY, "-q"}, board);
}

// Wine makes neither junctions nor symbolic links, but it shows a Linux symbolic link to a
// directory as a reparse point, owned as the directory it leads to is. The test WindowsLinks.Plant
// makes such links in PALVEX_PLANTED_LINKS from the Linux side, before this suite runs.
const fs::path kPlanted = PALVEX_PLANTED_LINKS;

// What the host's look and its link rule say of `path`, as a walk meets it.
host::Result<bool> mayFollow(const fs::path& path) {
  host::Files& host = host::systemFiles();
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

// Wine shows a Linux symbolic link to a file as that file, with no reparse point, and a removal
// through it would take the file it leads to. WindowsLinks.Plant names one like a temporary,
// leading out of its directory: it stays, and so does what it leads to, while a stale temporary
// beside it goes.
TEST(WindowsHost, ALinkNamedLikeATemporaryStaysWithWhatItLeadsTo) {
  const fs::path display = kPlanted / "stale";
  const std::string link = ".palvex-1-1-1.tmp";
  const std::string target = "what the link leads to\n";
  if (!fs::exists(display)) GTEST_SKIP() << "WindowsLinks.Plant planted no link";
  ASSERT_EQ(readFile(display / link), target);
  test_support::writeFile(display / ".palvex-1-1-2.tmp", "left by a run that was ended");
  host::Files& host = host::systemFiles();
  auto directory = host.openDirectory(display.string());
  ASSERT_TRUE(directory.ok());
  host.removeStaleTemporaries(directory.value);
  EXPECT_EQ(host.close(directory.value), host::Fault::None);
  EXPECT_EQ(namesIn(display), std::vector<std::string>{link});
  EXPECT_EQ(readFile(kPlanted / "target"), target);
  EXPECT_EQ(readFile(display / link), target);
}

// The SDDL form of a file's owner; empty when it cannot be read.
std::string ownerOf(const fs::path& file) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                            nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return "";
  }
  LPWSTR text = nullptr;
  std::string sid;
  if (ConvertSidToStringSidW(owner, &text)) sid = narrowed(text);
  LocalFree(text);
  LocalFree(descriptor);
  return sid;
}

bool isElevated() {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  bool elevated = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
                  elevation.TokenIsElevated;
  CloseHandle(token);
  return elevated;
}

// Runs `palvex.exe -q` in `board` without the elevation of this elevated process: with the
// limited token linked to its own, as Windows gives an administrator's programs unless they ask
// for more. Its exit status, or why it could not start.
std::string runUnelevated(const fs::path& board) {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "no token";
  TOKEN_LINKED_TOKEN linked{};
  DWORD size = 0;
  bool got = GetTokenInformation(token, TokenLinkedToken, &linked, sizeof linked, &size);
  CloseHandle(token);
  if (!got) return "no linked token: error " + std::to_string(GetLastError());
  HANDLE limited = nullptr;
  got = DuplicateTokenEx(linked.LinkedToken, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation,
                         TokenPrimary, &limited);
  CloseHandle(linked.LinkedToken);
  if (!got) return "no primary token: error " + std::to_string(GetLastError());
  std::wstring program = fs::path(PALVEX_BINARY).make_preferred().wstring();
  std::wstring line = L"\"" + program + L"\" -q";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  got = CreateProcessAsUserW(limited, program.c_str(), line.data(), nullptr, nullptr, FALSE, 0,
                             nullptr, board.c_str(), &startup, &process);
  CloseHandle(limited);
  if (!got) return "cannot start: error " + std::to_string(GetLastError());
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return "exit status " + std::to_string(status);
}

// Another account's stale temporary goes only in an elevated run, as another user's goes only in
// root's on POSIX; the running user's goes in any. Only the Linux side can give a file another
// owner, which Wine shows as the anonymous account's.
TEST(WindowsHost, AnotherAccountsStaleTemporaryGoesOnlyInAnElevatedRun) {
  const fs::path board = kPlanted / "owners";
  const std::string theirs = ".palvex-2-2-2.tmp";
  if (!fs::exists(board / theirs)) {
    GTEST_SKIP() << "no temporary of another account's: only WindowsLinks.Plant makes one, from "
                    "the Linux side and as root";
  }
  if (!isElevated()) GTEST_SKIP() << "the test runs unelevated, and cannot elevate a run";
  const std::string mine = ".palvex-3-3-3.tmp";
  ASSERT_EQ(ownerOf(board / theirs), "S-1-5-7");
  test_support::writeFile(board / "PALVEX.CFG", config("", "BULLETIN"));
  test_support::writeFile(board / "USERS.DAT", kUsers);
  test_support::writeFile(board / mine, "left by a run of the running user");
  const std::vector<std::string> files = {"BULLETIN.BBS", "PALVEX.CFG", "USERS.DAT"};

  EXPECT_EQ(runUnelevated(board), "exit status 0");
  std::vector<std::string> left = files;
  left.insert(left.begin(), theirs);
  EXPECT_EQ(namesIn(board), left);

  test_support::writeFile(board / mine, "left by a run of the running user");
  auto result = runCommand({PALVEX_BINARY, "-q"}, board);
  EXPECT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_EQ(namesIn(board), files);
}

}  // namespace
}  // namespace palvex
