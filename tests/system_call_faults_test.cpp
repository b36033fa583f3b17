// Below the host: the built palvex with a preloaded library that fails the k-th call of one C
// library function on the board's files with one errno. A clean run says which calls there are;
// each is then failed in turn with every errno it can meet there, and the outcome is checked
// against what the failure is promised to do: the README's statuses (support/promises.h) applied
// to what the call is part of, the recoveries the host documents, and EINTR made good.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "support/process.h"
#include "support/promises.h"
#include "support/scratch.h"

namespace palvex {
namespace {

namespace fs = std::filesystem;
using test_support::FailureKind;
using test_support::FileMode;
using test_support::readFile;
using test_support::Scratch;

constexpr int kShort = -1;  // not an errno: a read or write that moves half of what was asked

std::string errnoName(int error) {
  if (error == kShort) return "short";
  const char* name = strerrorname_np(error);
  return name != nullptr ? name : std::to_string(error);
}

// What a call is on, told by the name the trace gives it.
enum class On {
  Any,
  Config,     // PALVEX.CFG
  Users,      // the user file
  Display,    // the old display file, or the link to it
  Directory,  // a directory of the board: the display file's, or the one a name is looked up in
  Unnamed,    // the open that creates an unnamed temporary
  Named,      // the open that creates a named temporary
  Temporary,  // any other call on the temporary, its name, or /proc/self/fd that names it
};

On onOf(const std::string& function, const std::string& path) {
  std::string name = fs::path(path).filename();
  std::string upper;
  for (char c : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == "PALVEX.CFG") return On::Config;
  if (upper == "USERS.DAT") return On::Users;
  if (upper == "BULLETIN.BBS") return On::Display;
  if (name == "(unnamed)") return function == "openat" ? On::Unnamed : On::Temporary;
  if (name.starts_with(".palvex-")) return function == "openat" ? On::Named : On::Temporary;
  if (path == "/proc/self/fd") return On::Temporary;
  return On::Directory;
}

// What a failure of the call does to the run.
enum class Effect {
  OpenConfig,    // the configuration cannot be opened: the failure table's error for Input
  OpenUsers,     // the user file cannot be opened: Random
  OpenDisplay,   // the display file cannot be opened or created: Output
  OpenWalked,    // the walk to the file being opened fails: that file's open error
  Transfer,      // a read, write, sync or the replace fails: its error, the old display file
  AfterReplace,  // the new display file is in place: the error, and the new file stays
  NoDrive,       // no working directory, so no current drive: 68
  NotFound,      // the look for a name in another letter case finds nothing: 53
  Recovered,     // the run goes on and writes the new display file
  Warned,        // the same, with a warning of what the new one could not keep of the old one
  NothingKept,   // the same, the old file's attributes taken for none (the new one has not all)
  NamedInstead,  // no unnamed temporary can be had: a named one, and the new display file
  OtherRoute,    // the link by descriptor fails: the link through /proc instead
  LastRoute,     // the link through /proc fails where the kernel refused the one by descriptor
};

struct Promise {
  const char* function;
  std::vector<On> on;
  std::vector<int> errors;
  Effect effect;
};

// Written from the README and the host's own account of each call, not from the code's mapping.
// EINTR is not here: every call is promised to be made again, and close to count as done.
const std::vector<Promise> kPromises = {
    {"getcwd", {On::Any}, {ENOENT, EACCES}, Effect::NoDrive},
    {"getcwd", {On::Any}, {ERANGE}, Effect::Recovered},  // a longer buffer
    // Finding the files: each walk opens the root by path and every directory below it, the
    // board's among them, relative to the one before; it looks at each name, lists a directory
    // for a name in another letter case, reads a link where it stands and opens a directory on
    // the way; a failure is that file's open error.
    {"fstatat",
     {On::Config, On::Users, On::Display, On::Directory},
     {EACCES, EIO},
     Effect::OpenWalked},
    {"openat", {On::Directory}, {EACCES, EMFILE, EIO}, Effect::OpenWalked},
    {"fstat", {On::Directory}, {EIO}, Effect::OpenWalked},
    {"fdopendir", {On::Directory}, {EMFILE}, Effect::OpenWalked},
    {"readdir", {On::Directory}, {EIO}, Effect::OpenWalked},
    {"closedir", {On::Directory}, {EIO}, Effect::Recovered},
    {"readlinkat", {On::Display}, {EACCES, EIO}, Effect::OpenWalked},
    // Opening them; the display file (or the link to it) is opened for writing only to learn
    // that it may be replaced.
    {"openat", {On::Config}, {EACCES, EMFILE, EIO}, Effect::OpenConfig},
    {"openat", {On::Users}, {EACCES, EMFILE, EIO}, Effect::OpenUsers},
    {"openat", {On::Display}, {EACCES, EROFS, ETXTBSY, EMFILE, EIO}, Effect::OpenDisplay},
    {"fstat", {On::Config}, {EIO}, Effect::OpenConfig},
    {"fstat", {On::Users}, {EIO}, Effect::OpenUsers},  // its length too: the same error either way
    {"fstat", {On::Display}, {EIO}, Effect::OpenDisplay},
    // The temporary: an unnamed one gets its name at the end by its descriptor where the kernel
    // allows it, which the host asks with a link that makes no name, or else through /proc.
    {"linkat", {On::Directory}, {ENOENT, EPERM, EIO}, Effect::Recovered},
    {"access", {On::Temporary}, {ENOENT, EACCES}, Effect::NamedInstead},
    {"openat", {On::Unnamed}, {EOPNOTSUPP, EISDIR, EINVAL}, Effect::NamedInstead},
    {"openat", {On::Named}, {EEXIST}, Effect::Recovered},  // another name
    {"openat",
     {On::Unnamed, On::Named},
     {EACCES, EROFS, ENOSPC, EDQUOT, EMFILE, EIO},
     Effect::OpenDisplay},
    {"fchown", {On::Temporary}, {EPERM}, Effect::Recovered},  // owner and group kept where we may
    {"fchown", {On::Temporary}, {EROFS, EIO}, Effect::OpenDisplay},
    {"fchmod", {On::Temporary}, {EROFS, EIO}, Effect::OpenDisplay},
    // Its lock, which keeps a later run from taking it for a killed run's: another's lock on a
    // new named file gives it up for another name; without locks it goes unlocked. The named
    // file, once locked, is looked at again, and a look that fails takes it as still ours.
    {"flock", {On::Temporary}, {EWOULDBLOCK, ENOLCK}, Effect::Recovered},
    {"fstatat", {On::Temporary}, {EIO}, Effect::Recovered},
    {"fstat", {On::Temporary}, {EIO}, Effect::Recovered},
    // The search for stale temporaries loses nothing when it fails.
    {"getdents64", {On::Directory}, {EIO, ENOENT}, Effect::Recovered},
    // Reading: a short read is no failure. A window of the user file that cannot be mapped hands
    // the rest to block reads, and one that cannot be released stays mapped.
    {"mmap", {On::Users}, {ENODEV, ENOMEM, EAGAIN}, Effect::Recovered},
    {"munmap", {On::Users}, {EINVAL, ENOMEM}, Effect::Recovered},
    {"pread", {On::Config, On::Users}, {EIO}, Effect::Transfer},
    {"read", {On::Config}, {EIO}, Effect::Transfer},
    {"pread", {On::Config, On::Users}, {kShort}, Effect::Recovered},
    {"read", {On::Config}, {kShort}, Effect::Recovered},
    // Writing and the replace.
    {"write", {On::Temporary}, {ENOSPC, EDQUOT, EIO, kShort}, Effect::Transfer},
    {"fsync", {On::Temporary}, {EIO, ENOSPC, EDQUOT}, Effect::Transfer},
    {"linkat", {On::Temporary}, {ENOSPC, EDQUOT, EIO, EROFS, EACCES}, Effect::OtherRoute},
    {"renameat", {On::Temporary}, {ENOSPC, EDQUOT, EIO, EROFS, EACCES}, Effect::Transfer},
    // After the replace: the new file's close and the directory's sync.
    {"close", {On::Temporary}, {EIO, ENOSPC, EDQUOT}, Effect::AfterReplace},
    {"fsync", {On::Directory}, {EIO, ENOSPC, EDQUOT}, Effect::AfterReplace},
    {"fsync", {On::Directory}, {EINVAL}, Effect::Recovered},  // a file system that cannot sync one
    // A refused close of the configuration or the user file is reported like any transfer; that
    // of the write probe or the display directory loses nothing.
    {"close", {On::Config, On::Users}, {EIO}, Effect::Transfer},
    {"close", {On::Display, On::Directory}, {EIO}, Effect::Recovered},
    // What the new display file keeps besides its owner and mode: the old one's extended
    // attributes and access list, read from the write probe. None can fail the run: what cannot
    // be read or given is a warning. An attribute that grows between the look at its size and
    // its read is read again; one that is gone by then (ENODATA), or a file system without
    // attributes (ENOTSUP), leaves nothing to keep.
    {"flistxattr", {On::Display}, {EIO, ENOMEM}, Effect::Warned},
    {"flistxattr", {On::Display}, {ERANGE}, Effect::Recovered},
    {"flistxattr", {On::Display}, {ENOTSUP}, Effect::NothingKept},
    {"fgetxattr", {On::Display}, {EIO, EACCES, ENOMEM}, Effect::Warned},
    {"fgetxattr", {On::Display}, {ERANGE}, Effect::Recovered},
    {"fgetxattr", {On::Display}, {ENODATA}, Effect::NothingKept},
    {"fsetxattr",
     {On::Temporary},
     {ENOTSUP, EPERM, EACCES, ENOSPC, EDQUOT, E2BIG, EIO},
     Effect::Warned},
    // The access list its directory gives a new file, taken away where the old file had none;
    // ENODATA is the clean run's own answer where the directory gives none.
    {"fremovexattr", {On::Temporary}, {EPERM, EIO}, Effect::Warned},
    {"fremovexattr", {On::Temporary}, {ENODATA, ENOTSUP}, Effect::Recovered},
};

// The host's promise of what each errno is (host.h's faults).
FailureKind kindOf(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT: return FailureKind::NoSpace;
    case EIO: return FailureKind::Io;
    case EACCES:
    case EPERM: return FailureKind::AccessDenied;
    case EROFS: return FailureKind::ReadOnly;
    case ETXTBSY: return FailureKind::Locked;
    case EMFILE: return FailureKind::TooManyOpen;
    case kShort: return FailureKind::ShortWrite;
  }
  throw std::logic_error("no kind for " + errnoName(error));
}

struct Outcome {
  int status = 0;
  bool newFile = true;  // the display file is the complete new one, else the old one
  bool named = false;   // the run made a named temporary
  bool warned = false;  // a warning says what the new display file could not keep
  bool kept = true;     // a new display file has the old one's attributes and access list
};

Outcome promised(Effect effect, int error, FileMode walked) {
  if (error == EINTR) return {};
  switch (effect) {
    case Effect::OpenWalked: return {openPromise(walked, kindOf(error)), false};
    case Effect::OpenConfig: return {openPromise(FileMode::Input, kindOf(error)), false};
    case Effect::OpenUsers: return {openPromise(FileMode::Random, kindOf(error)), false};
    case Effect::OpenDisplay: return {openPromise(FileMode::Output, kindOf(error)), false};
    case Effect::Transfer: return {test_support::transferPromise(kindOf(error)), false};
    case Effect::AfterReplace: return {test_support::transferPromise(kindOf(error)), true};
    case Effect::NoDrive: return {kDeviceUnavailable, false};
    case Effect::NotFound: return {kFileNotFound, false};
    case Effect::Recovered: return {};
    case Effect::Warned: return {0, true, false, true, false};
    case Effect::NothingKept: return {0, true, false, false, false};
    case Effect::NamedInstead: return {0, true, true};
    case Effect::OtherRoute: return {};
    case Effect::LastRoute: return {test_support::transferPromise(kindOf(error)), false};
  }
  return {};
}

struct TracedCall {
  std::string function;
  std::string path;
  std::string outcome;
  std::string attribute;  // the extended attribute a call is on, if any
};

std::vector<TracedCall> readTrace(const fs::path& file) {
  std::vector<TracedCall> calls;
  if (!fs::exists(file)) return calls;
  std::istringstream lines(readFile(file));
  for (std::string line; std::getline(lines, line);) {
    auto tab = line.find('\t');
    auto second = line.find('\t', tab + 1);
    auto third = line.find('\t', second + 1);
    std::string attribute = third == std::string::npos ? "" : line.substr(third + 1);
    calls.push_back({line.substr(0, tab), line.substr(tab + 1, second - tab - 1),
                     line.substr(second + 1, third - second - 1), attribute});
  }
  return calls;
}

std::string show(const std::vector<TracedCall>& calls) {
  std::string text;
  for (const auto& call : calls)
    text += "  " + call.function + " " + call.path + " " + call.outcome +
            (call.attribute.empty() ? "" : " " + call.attribute) + "\n";
  return text;
}

struct BoardKind {
  const char* name;
  bool bareFileSystem;    // no O_TMPFILE and no mapping: a named temporary, block reads
  bool linkAndLowerCase;  // the display file is a link into real/, the user file is users.dat
  std::vector<std::string> calls;  // functions the clean run must make, or the preload misses them
  bool userAttribute = false;      // the old display file has one, for the replace to keep
  bool accessList = false;  // the old display file grants 65534 read, for the replace to keep
};

constexpr char kAccessList[] = "system.posix_acl_access";

// What a replace keeps of a file's extended attributes: user.* and the access list, by name.
std::map<std::string, std::string> keptAttributes(const fs::path& file) {
  std::map<std::string, std::string> kept;
  char list[4096];
  ssize_t length = ::listxattr(file.c_str(), list, sizeof list);
  for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(list + at)) + 1) {
    std::string name = list + at;
    if (!name.starts_with("user.") && name != kAccessList) continue;
    char value[4096];
    ssize_t size = ::getxattr(file.c_str(), name.c_str(), value, sizeof value);
    kept[name] = size < 0 ? "(unreadable)" : std::string(value, static_cast<std::size_t>(size));
  }
  return kept;
}

// The calls the old display file's attributes and access list make the clean run make.
std::vector<std::string> attributeCalls(const BoardKind& kind) {
  std::vector<std::string> calls = {"flistxattr"};
  if (kind.userAttribute || kind.accessList) calls.insert(calls.end(), {"fgetxattr", "fsetxattr"});
  if (!kind.accessList) calls.push_back("fremovexattr");
  return calls;
}

// Functions every run makes; a clean run the preload saw none of would leave them untried.
const std::vector<std::string> kEveryRunCalls = {
    "getcwd", "fstatat", "fstat", "pread", "read",  "mmap",     "close",     "openat",
    "fchown", "fchmod",  "flock", "write", "fsync", "renameat", "getdents64"};

// The calls the promise of a whole new file or none rests on: a run that left one out would be
// a host that breaks it, whatever else the trace holds.
const std::vector<std::pair<std::string, On>> kDurableCalls = {
    {"fsync", On::Temporary}, {"renameat", On::Temporary}, {"fsync", On::Directory}};

// Which file each call of a trace serves: the one whose own calls come next.
std::vector<FileMode> walkedFiles(const std::vector<TracedCall>& calls);

// One board in a directory of its own, reset to its old display file before each run.
class Board {
 public:
  explicit Board(const BoardKind& kind)
      : kind_(kind),
        dir_(fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path()),
        root_(fs::canonical(dir_.path())) {
    dir_.write("PALVEX.CFG", kConfig);
    dir_.write(usersName(), kUsers);
    displayPath_ = kind.linkAndLowerCase ? "real/BULLETIN.BBS" : "BULLETIN.BBS";
    if (kind.linkAndLowerCase) {
      fs::create_directory(root_ / "real");
      fs::create_symlink("real/BULLETIN.BBS", root_ / "BULLETIN.BBS");
    }
    if (kind.accessList) {
      // setfacl makes the list once; every reset gives the file its bytes.
      const fs::path sample = root_ / "sample";
      test_support::writeFile(sample, "");
      fs::permissions(sample, kMode);
      auto made = test_support::runCommand({"setfacl", "-m", "u:65534:r", sample.string()}, root_);
      char value[256];
      ssize_t size = ::getxattr(sample.c_str(), kAccessList, value, sizeof value);
      if (made.exitStatus == 0 && size > 0)
        accessList_.assign(value, static_cast<std::size_t>(size));
      fs::remove(sample);
    }
    reset();
    names_ = test_support::allNames(root_);
    kept_ = keptAttributes(root_ / displayPath_);
    carries_ = (!kind.userAttribute || kept_.count("user.mime_type")) &&
               (!kind.accessList || kept_.count(kAccessList));
  }

  // Whether the old display file carries what the kind asks; not where the file system or the
  // machine's tools cannot give it.
  bool carries() const { return carries_; }

  const fs::path& root() const { return root_; }
  const std::string& displayPath() const { return displayPath_; }
  std::string usersName() const { return kind_.linkAndLowerCase ? "users.dat" : "USERS.DAT"; }

  void reset() const {
    for (const auto& name : test_support::allNames(root_)) {
      if (!names_.empty() && !names_.count(name)) fs::remove_all(root_ / name);
    }
    // A new file each time, so that it has what the kind asks and nothing a run gave it.
    const fs::path display = root_ / displayPath_;
    fs::remove(display);
    test_support::writeFile(display, kOld);
    fs::permissions(display, kMode);
    if (::chown(display.c_str(), geteuid(), group()) != 0) {
      throw std::runtime_error("cannot give the old display file its group");
    }
    const std::string type = "text/x-bulletin";
    if (kind_.userAttribute)
      ::setxattr(display.c_str(), "user.mime_type", type.data(), type.size(), 0);
    if (!accessList_.empty()) {
      ::setxattr(display.c_str(), kAccessList, accessList_.data(), accessList_.size(), 0);
    }
  }

  // Runs palvex with `faults` (the preload's PALVEX_FAULTS) and returns its result and trace.
  test_support::ProcessResult run(const std::string& faults, std::vector<TracedCall>& trace) const {
    fs::remove(traceFile());
    std::vector<std::string> environment = {
        "LD_PRELOAD=" PALVEX_PRELOAD, "PALVEX_FAULT_BOARD=" + root_.string(),
        "PALVEX_FAULT_TRACE=" + traceFile().string(), "PALVEX_FAULTS=" + faults};
    if (kind_.bareFileSystem) {
      environment.push_back("PALVEX_NO_TMPFILE=1");
      environment.push_back("PALVEX_NO_MAP=1");
    }
    // A static palvex takes no preloaded library: its twin on the shared C library runs instead.
    auto result =
        test_support::runCommand({test_support::palvexBinary(environment)}, root_, environment);
    trace = readTrace(traceFile());
    return result;
  }

  // What is wrong with the board after a run that should have had `outcome`.
  std::vector<std::string> check(const test_support::ProcessResult& result, const Outcome& outcome,
                                 const std::vector<TracedCall>& trace) const {
    std::vector<std::string> wrong;
    auto expect = [&](bool good, const std::string& what) {
      if (!good) wrong.push_back(what);
    };
    expect(result.exitStatus == outcome.status,
           "exit status " + std::to_string(result.exitStatus) +
               (result.signal ? " (signal " + std::to_string(result.signal) + ")" : "") +
               ", promised " + std::to_string(outcome.status));
    if (outcome.status != 0) {
      expect(result.output.find("\r\n" + std::string(errorMessage(outcome.status)) +
                                " in module PALVEX20 at address ") != std::string::npos,
             "no report of the error on the console");
    }
    expect(readFile(root_ / "PALVEX.CFG") == kConfig, "PALVEX.CFG changed");
    expect(readFile(root_ / usersName()) == kUsers, "the user file changed");
    std::string display = fs::exists(root_ / displayPath_) ? readFile(root_ / displayPath_) : "";
    // Exit 0 is promised only with the complete new file, whatever the table says of the call.
    if (outcome.newFile || result.exitStatus == 0) {
      expect(display == fresh, "the display file is not the complete new one");
      struct stat st {};
      ::stat((root_ / displayPath_).c_str(), &st);
      expect((st.st_mode & 07777) == static_cast<mode_t>(kMode),
             "the new display file lost the old one's mode");
      expect(st.st_uid == geteuid() && st.st_gid == group(),
             "the new display file lost the old one's owner or group");
      if (outcome.kept && !outcome.warned) {
        expect(keptAttributes(root_ / displayPath_) == kept_,
               "the new display file lost an attribute or the access list of the old one, "
               "unwarned");
      }
    } else {
      expect(display == kOld, "the old display file is not as it was");
    }
    bool warned =
        result.errors.find("palvex: warning: BULLETIN.BBS (" + root_.string() + "/" + displayPath_ +
                           "): the new display file could not keep ") != std::string::npos;
    expect(warned == outcome.warned, warned ? "a warning, with nothing refused: " + result.errors
                                            : "no warning of what the new display file lacks");
    if (kind_.linkAndLowerCase) {
      expect(fs::is_symlink(root_ / "BULLETIN.BBS"), "the link to the display file is gone");
    }
    expect(test_support::allNames(root_) == names_, "a file was left behind, or one is missing");
    if (outcome.named) {
      bool named = false;
      for (const auto& call : trace) named = named || onOf(call.function, call.path) == On::Named;
      expect(named, "no named temporary was made");
    }
    return wrong;
  }

  std::string fresh;  // the new display file of the clean run

 private:
  fs::path traceFile() const { return traceDir_.path() / "trace.txt"; }
  // A group the old display file has and a new file would not, where the test may give one.
  static gid_t group() { return geteuid() == 0 ? 65534 : getegid(); }

  static inline const std::string kConfig = readFile(PALVEX_EXAMPLES "/PALVEX.CFG");
  static inline const std::string kUsers = readFile(PALVEX_EXAMPLES "/USERS.DAT");
  static inline const std::string kOld = "the old bulletin";
  static constexpr fs::perms kMode = fs::perms(0640);

  const BoardKind& kind_;
  std::string accessList_;                   // the bytes of the old display file's access list
  std::map<std::string, std::string> kept_;  // what a new display file must keep of the old one
  bool carries_ = false;
  Scratch traceDir_;  // outside the board, so the trace is no file of the board's
  Scratch dir_;
  fs::path root_;
  std::string displayPath_;
  std::set<std::string> names_;
};

std::vector<const Promise*> promisesFor(const TracedCall& call) {
  std::vector<const Promise*> found;
  On on = onOf(call.function, call.path);
  for (const auto& promise : kPromises) {
    if (call.function != promise.function) continue;
    for (On what : promise.on) {
      if (what == on || what == On::Any) found.push_back(&promise);
    }
  }
  return found;
}

std::vector<FileMode> walkedFiles(const std::vector<TracedCall>& calls) {
  std::vector<FileMode> files(calls.size(), FileMode::Output);
  FileMode next = FileMode::Output;
  for (std::size_t i = calls.size(); i-- > 0;) {
    switch (onOf(calls[i].function, calls[i].path)) {
      case On::Config: next = FileMode::Input; break;
      case On::Users: next = FileMode::Random; break;
      case On::Display:
      case On::Unnamed:
      case On::Named:
      case On::Temporary: next = FileMode::Output; break;
      default: break;
    }
    files[i] = next;
  }
  return files;
}

bool injected(const std::vector<TracedCall>& trace) {
  for (const auto& call : trace) {
    if (call.outcome.starts_with("injected")) return true;
  }
  return false;
}

std::string report(const char* board, const std::string& faults, const std::string& path,
                   const std::vector<std::string>& wrong, const test_support::ProcessResult& result,
                   const std::vector<TracedCall>& trace) {
  std::string text = std::string(board) + ": " + faults + " (on " + path + "):";
  for (const auto& what : wrong) text += "\n  - " + what;
  return text + "\nconsole:" + result.output + "\ncalls:\n" + show(trace);
}

TEST(SystemCallFaults, EveryCallOfARealRunFailsInTurn) {
  const std::vector<BoardKind> kinds = {
      {"old display file with an attribute and an access list", false, false, kEveryRunCalls, true,
       true},
      {"no unnamed files, no mapping; an attribute", true, false, kEveryRunCalls, true, false},
      {"display file behind a link, user file in lower case",
       false,
       true,
       {"readlinkat", "fdopendir", "readdir", "closedir", "linkat", "munmap"}},
  };
  int runs = 0;
  for (const auto& kind : kinds) {
    Board board(kind);
    std::vector<TracedCall> clean;
    auto result = board.run("", clean);
    ASSERT_EQ(result.exitStatus, 0) << kind.name << "\n" << result.output << result.errors;
    board.fresh = readFile(board.root() / board.displayPath());
    std::map<std::string, int> counts;
    for (const auto& call : clean) ++counts[call.function];
    std::vector<std::string> required = kind.calls;
    if (board.carries()) {
      for (const auto& call : attributeCalls(kind)) required.push_back(call);
    } else {
      std::cout << kind.name << ": the old display file has no attribute or access list here "
                << "(setfacl, or the file system's support, is missing); their calls go untried"
                << std::endl;
    }
    for (const auto& function : required) {
      EXPECT_GT(counts[function], 0)
          << kind.name << ": the clean run made no " << function << " call that the preload saw:\n"
          << show(clean);
    }
    for (const auto& durable : kDurableCalls) {
      bool made = std::any_of(clean.begin(), clean.end(), [&](const TracedCall& call) {
        return call.function == durable.first && onOf(call.function, call.path) == durable.second;
      });
      EXPECT_TRUE(made) << kind.name << ": the clean run made no " << durable.first
                        << " call on what the promise needs:\n"
                        << show(clean);
    }
    // Where the kernel allows a link by descriptor, /proc is never looked up: its entries for a
    // new process are slow to make.
    bool byDescriptor = std::any_of(clean.begin(), clean.end(), [](const TracedCall& call) {
      return call.function == "linkat" && onOf(call.function, call.path) == On::Directory &&
             call.outcome == "EEXIST";
    });
    if (byDescriptor) {
      EXPECT_EQ(counts["access"], 0) << kind.name << ": /proc was looked up:\n" << show(clean);
    }
    const std::vector<FileMode> walked = walkedFiles(clean);
    if (kind.bareFileSystem) {
      EXPECT_EQ(counts["linkat"] + counts["munmap"], 0)
          << kind.name << ": an unnamed temporary, or a mapping, was made";
    }
    ASSERT_TRUE(board.check(result, {}, clean).empty()) << kind.name;

    std::map<std::string, int> seen;
    for (std::size_t index = 0; index < clean.size(); ++index) {
      const TracedCall& call = clean[index];
      int k = ++seen[call.function];
      auto promises = promisesFor(call);
      if (promises.empty()) {
        ADD_FAILURE() << kind.name << ": no promise for " << call.function << " on " << call.path;
        continue;
      }
      std::vector<std::pair<int, Effect>> cases = {{EINTR, Effect::Recovered}};
      // A link through /proc that the clean run needed, the kernel having refused the one by
      // descriptor (an unprivileged run on an older kernel), is the last way to name the file.
      bool lastRoute = call.function == "linkat" && call.outcome == "ok" && index > 0 &&
                       clean[index - 1].function == "linkat" && clean[index - 1].outcome != "ok";
      for (const Promise* promise : promises) {
        for (int error : promise->errors) {
          bool last = lastRoute && promise->effect == Effect::OtherRoute;
          cases.emplace_back(error, last ? Effect::LastRoute : promise->effect);
        }
      }
      for (const auto& [error, effect] : cases) {
        std::string faults = call.function + ":" + errnoName(error) + ":" + std::to_string(k);
        board.reset();
        std::vector<TracedCall> trace;
        auto faulty = board.run(faults, trace);
        ++runs;
        auto wrong = board.check(faulty, promised(effect, error, walked[index]), trace);
        if (!injected(trace)) wrong.push_back("the call to fail never came");
        if (call.function == "fsync" && error != EINTR && error != EINVAL &&
            faulty.exitStatus == 0) {
          wrong.push_back("exit 0 after a failed fsync");
        }
        if (!wrong.empty()) {
          ADD_FAILURE() << report(kind.name, faults, call.path, wrong, faulty, trace);
        }
      }
    }
  }
  std::cout << "system-call fault runs: " << runs << std::endl;
  testing::Test::RecordProperty("system_call_fault_runs", runs);
}

// A failure while cleaning up after another: the temporary's removal, and the second way of
// linking the new file after the first failed.
TEST(SystemCallFaults, CleanUpAfterAFailure) {
  struct Case {
    const char* name;
    bool bareFileSystem;
    std::string faults;
    Outcome outcome;
  };
  const std::vector<Case> cases = {
      {"a named temporary's removal interrupted after a failed write",
       true,
       "write:ENOSPC:1,unlinkat:EINTR:1",
       {kDiskFull, false}},
      {"a named temporary's removal interrupted after a failed replace",
       true,
       "renameat:EIO:1,unlinkat:EINTR:1",
       {kDeviceIoError, false}},
      {"the unnamed temporary's name removed after a failed replace, interrupted",
       false,
       "renameat:EACCES:1,unlinkat:EINTR:1",
       {kPathFileAccessError, false}},
      // The first link is the host's question whether the kernel allows a link by descriptor.
      // Where it does not, it says ENOENT, which says nothing of the medium: the reason the link
      // through /proc gives stands.
      {"the link by descriptor refused, the one through /proc fails",
       false,
       "linkat:ENOENT:2,linkat:ENOSPC:3",
       {kDiskFull, false}},
      {"both links fail, the second refused",
       false,
       "linkat:ENOSPC:2,linkat:ENOENT:3",
       {kDiskFull, false}},
      {"both links fail alike", false, "linkat:EIO:2,linkat:EIO:3", {kDeviceIoError, false}},
      {"no link by descriptor and no /proc: a named temporary",
       false,
       "linkat:ENOENT:1,access:ENOENT:1",
       {0, true, true}},
  };
  for (const auto& c : cases) {
    BoardKind kind{c.name, c.bareFileSystem, false, {}};
    Board board(kind);
    std::vector<TracedCall> clean;
    ASSERT_EQ(board.run("", clean).exitStatus, 0) << c.name;
    board.fresh = readFile(board.root() / board.displayPath());
    board.reset();
    std::vector<TracedCall> trace;
    auto result = board.run(c.faults, trace);
    auto wrong = board.check(result, c.outcome, trace);
    if (!wrong.empty()) ADD_FAILURE() << report(c.name, c.faults, "", wrong, result, trace);
  }
}

// The removal of a stale temporary, each of its calls failed in turn: the run goes on as if the
// file were not there, and the file stays for a later run, unless the call is made again (EINTR)
// or the file is already gone (its close).
TEST(SystemCallFaults, AStaleTemporaryIsRemovedOrLeft) {
  const std::string stale = ".palvex-1-0-00000000.tmp";
  const std::map<std::string, std::vector<int>> kErrors = {
      {"fstatat", {EIO, EACCES}},
      {"openat", {EACCES, EMFILE, ELOOP, EIO}},
      {"flock", {EWOULDBLOCK, ENOLCK}},
      {"fstat", {EIO}},
      {"unlinkat", {EIO, EACCES, EROFS, EBUSY}},
      {"close", {EIO}}};
  BoardKind kind{"a stale temporary", false, false, {}};
  Board board(kind);
  auto plant = [&] { test_support::writeFile(board.root() / stale, "left by a killed run"); };
  plant();
  std::vector<TracedCall> clean;
  ASSERT_EQ(board.run("", clean).exitStatus, 0);
  ASSERT_FALSE(fs::exists(board.root() / stale)) << show(clean);
  board.fresh = readFile(board.root() / board.displayPath());
  std::map<std::string, int> seen;
  std::set<std::string> tried;
  int runs = 0;
  for (const auto& call : clean) {
    int k = ++seen[call.function];
    if (fs::path(call.path).filename() != stale) continue;
    tried.insert(call.function);
    auto errors = kErrors.find(call.function);
    if (errors == kErrors.end()) {
      ADD_FAILURE() << "no errors to try for " << call.function << " on the stale temporary";
      continue;
    }
    std::vector<int> cases = errors->second;
    cases.push_back(EINTR);
    for (int error : cases) {
      std::string faults = call.function + ":" + errnoName(error) + ":" + std::to_string(k);
      board.reset();
      plant();
      std::vector<TracedCall> trace;
      auto result = board.run(faults, trace);
      ++runs;
      bool gone = error == EINTR || call.function == "close";
      std::vector<std::string> wrong;
      if (!injected(trace)) wrong.push_back("the call to fail never came");
      if (result.exitStatus != 0) wrong.push_back("exit " + std::to_string(result.exitStatus));
      if (readFile(board.root() / board.displayPath()) != board.fresh) {
        wrong.push_back("the display file is not the complete new one");
      }
      if (fs::exists(board.root() / stale) == gone) {
        wrong.push_back(gone ? "the stale temporary stayed" : "the stale temporary was removed");
      }
      if (!wrong.empty()) ADD_FAILURE() << report(kind.name, faults, stale, wrong, result, trace);
    }
  }
  EXPECT_EQ(tried,
            (std::set<std::string>{"fstatat", "openat", "flock", "fstat", "unlinkat", "close"}))
      << show(clean);
  std::cout << "stale temporary fault runs: " << runs << std::endl;
}

}  // namespace
}  // namespace palvex
