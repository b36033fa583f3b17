// The library the tests and the benchmark preload (LD_PRELOAD) into palvex, or into a test
// process and everything it starts; environment switches choose what it does, and with none set
// every call passes through unchanged.
//
//   PALVEX_NO_MAP            every mapping of a file fails with ENODEV, as on a file system that
//                            cannot map, so that a run takes the block-read path. Anonymous
//                            mappings still work.
//   PALVEX_NO_TMPFILE        every open with O_TMPFILE fails with EOPNOTSUPP, as on a file system
//                            without unnamed files.
//   PALVEX_HOLD_MARKER, PALVEX_HOLD_IN
//                            hold a run at a chosen call, for the signal tests
//                            (hold_call_preload.cpp).
//
// For the system-call fault test it counts the calls of each C library function that the host
// makes on the board's own files and directories, writes each of them to a trace, and makes the
// k-th call of a chosen function fail with a chosen errno:
//
//   PALVEX_FAULT_BOARD       the board's directory, absolute and free of links. A path call counts
//                            when its path lies in it; a descriptor call when the descriptor was
//                            opened there (or relative to a directory descriptor opened there);
//                            access("/proc/self/fd"), the host's test for naming an unnamed
//                            temporary, counts too. Nothing else is touched, so the loader, the
//                            C++ runtime and a sanitizer's own files are never hit.
//   PALVEX_FAULT_TRACE       a file outside the board; each counted call appends a line
//                            "function<TAB>path relative to the board<TAB>outcome", and for a
//                            call on an extended attribute "<TAB>name".
//   PALVEX_FAULTS            function:ERRNO:k[,function:ERRNO:k...], ERRNO a name such as EIO;
//                            "short" makes a read or write move half of what it was asked to.
//                            "k+" fails the k-th call and every one after it.
//
// The opens and mappings that PALVEX_NO_TMPFILE and PALVEX_NO_MAP refuse in the board are counted
// and traced like any other call.
//
// What glibc calls inside itself does not come through here: realpath's lstat and readlink,
// opendir's open, the descriptor behind a DIR. realpath, opendir, fdopendir, readdir and
// closedir are counted as calls of their own instead. Aliases count under one name (open64 as open,
// pread64 as pread, stat64 as stat, and so on).
//
// Only C library functions are used: palvex carries its C++ runtime inside, and one loaded here
// would be a second copy in the process. No function-local statics, for the same reason.
#include <dirent.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/preload.h"

namespace {

using preload::real;

// Injected as an errno, a transfer that moves half of what it was asked to.
constexpr int kShort = -1;

struct Fault {
  char function[32];
  int error;
  int k;
  bool onward;  // every call from the k-th on
};

struct Counter {
  const char* function;
  int calls;
};

struct Tracked {
  long key = -1;  // a descriptor, or the address of a DIR or of a mapping
  char path[PATH_MAX];
};

char board[PATH_MAX];
std::size_t boardLength = 0;
bool configured = false;
bool noTmpfile = false;
bool noFileMap = false;
Fault faults[8];
int faultCount = 0;
Counter counters[48];
int counterCount = 0;
Tracked tracked[32];
char tracePath[PATH_MAX];
int traceFd = -1;

int errnoNamed(const char* name, std::size_t length) {
  if (length == 5 && std::strncmp(name, "short", 5) == 0) return kShort;
  for (int e = 1; e < 4096; ++e) {
    const char* known = strerrorname_np(e);
    if (known != nullptr && std::strlen(known) == length &&
        std::strncmp(known, name, length) == 0) {
      return e;
    }
  }
  return 0;
}

// "function:ERRNO:k", as many as fit, separated by commas; anything malformed is left out.
void parseFaults(const char* text) {
  while (text != nullptr && *text != '\0' && faultCount < 8) {
    const char* end = std::strchr(text, ',');
    std::size_t length = end != nullptr ? static_cast<std::size_t>(end - text) : std::strlen(text);
    const char* colon = static_cast<const char*>(std::memchr(text, ':', length));
    const char* second =
        colon != nullptr
            ? static_cast<const char*>(std::memchr(colon + 1, ':', length - (colon + 1 - text)))
            : nullptr;
    if (second != nullptr && static_cast<std::size_t>(colon - text) < sizeof faults[0].function) {
      Fault& fault = faults[faultCount];
      std::memcpy(fault.function, text, static_cast<std::size_t>(colon - text));
      fault.function[colon - text] = '\0';
      fault.error = errnoNamed(colon + 1, static_cast<std::size_t>(second - colon - 1));
      fault.k = std::atoi(second + 1);
      fault.onward = second[1 + std::strspn(second + 1, "0123456789")] == '+';
      if (fault.error != 0 && fault.k > 0) ++faultCount;
    }
    text = end != nullptr ? end + 1 : nullptr;
  }
}

void configure() {
  if (configured) return;
  configured = true;
  if (const char* path = std::getenv("PALVEX_FAULT_BOARD"); path != nullptr && path[0] == '/') {
    boardLength = std::strlen(path);
    while (boardLength > 1 && path[boardLength - 1] == '/') --boardLength;
    if (boardLength < sizeof board) {
      std::memcpy(board, path, boardLength);
      board[boardLength] = '\0';
    } else {
      boardLength = 0;
    }
  }
  if (const char* path = std::getenv("PALVEX_FAULT_TRACE"); path != nullptr) {
    std::snprintf(tracePath, sizeof tracePath, "%s", path);
  }
  parseFaults(std::getenv("PALVEX_FAULTS"));
  noTmpfile = std::getenv("PALVEX_NO_TMPFILE") != nullptr;
  noFileMap = std::getenv("PALVEX_NO_MAP") != nullptr;
}

bool inBoard(const char* path) {
  return boardLength > 0 && std::strncmp(path, board, boardLength) == 0 &&
         (path[boardLength] == '\0' || path[boardLength] == '/');
}

Tracked* find(long key) {
  for (auto& entry : tracked) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

void track(long key, const char* path) {
  if (Tracked* old = find(key)) old->key = -1;
  if (path == nullptr) return;
  for (auto& entry : tracked) {
    if (entry.key == -1) {
      entry.key = key;
      std::snprintf(entry.path, sizeof entry.path, "%s", path);
      return;
    }
  }
}

void untrack(long key) {
  if (Tracked* entry = find(key)) entry->key = -1;
}

// The absolute path a call names, in `buffer`; nullptr where it cannot be told (a descriptor
// opened nowhere on the way to the board).
const char* absolutePath(int directory, const char* path, char* buffer, std::size_t size) {
  configure();
  if (path == nullptr || boardLength == 0) return nullptr;
  if (path[0] == '/') {
    std::snprintf(buffer, size, "%s", path);
    return buffer;
  }
  char base[PATH_MAX];
  if (directory == AT_FDCWD) {
    if (real<char* (*)(char*, std::size_t)>("getcwd")(base, sizeof base) == nullptr) return nullptr;
  } else if (Tracked* entry = find(directory)) {
    std::snprintf(base, sizeof base, "%s", entry->path);
  } else {
    return nullptr;
  }
  bool here = path[0] == '\0' || std::strcmp(path, ".") == 0;
  bool root = std::strcmp(base, "/") == 0;
  int length =
      std::snprintf(buffer, size, "%s%s%s", base, here || root ? "" : "/", here ? "" : path);
  if (length < 0 || static_cast<std::size_t>(length) >= size)
    return nullptr;  // no board path is that long
  return buffer;
}

// Whether `path` is a directory the walks pass on their way from the root to the board.
bool aboveBoard(const char* path) {
  std::size_t length = std::strlen(path);
  if (length == 1 && path[0] == '/') return true;
  return length < boardLength && std::strncmp(path, board, length) == 0 && board[length] == '/';
}

// The absolute path a call names, in `buffer`, when it lies in the board; nullptr otherwise.
const char* boardPath(int directory, const char* path, char* buffer, std::size_t size = PATH_MAX) {
  const char* full = absolutePath(directory, path, buffer, size);
  return full != nullptr && inBoard(full) ? full : nullptr;
}

// A descriptor's path when it lies in the board: the directories above it are tracked only to
// name what is opened relative to them.
const char* descriptorPath(int fd) {
  configure();
  Tracked* entry = fd >= 0 ? find(fd) : nullptr;
  return entry != nullptr && inBoard(entry->path) ? entry->path : nullptr;
}

int& callsOf(const char* function) {
  for (int i = 0; i < counterCount; ++i) {
    if (std::strcmp(counters[i].function, function) == 0) return counters[i].calls;
  }
  if (counterCount == 48) return counters[47].calls;
  counters[counterCount] = {function, 0};
  return counters[counterCount++].calls;
}

void trace(const char* function, const char* path, const char* outcome, const char* detail) {
  if (tracePath[0] == '\0') return;
  if (traceFd < 0) {
    traceFd = real<int (*)(const char*, int, ...)>("open")(
        tracePath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (traceFd < 0) return;
  }
  const char* relative = path;
  if (inBoard(path)) relative = path[boardLength] == '\0' ? "." : path + boardLength + 1;
  char line[PATH_MAX + 128];
  int length = std::snprintf(line, sizeof line, "%s\t%s\t%s%s%.255s\n", function, relative, outcome,
                             detail != nullptr ? "\t" : "", detail != nullptr ? detail : "");
  if (length > 0) {
    ssize_t ignored = real<ssize_t (*)(int, const void*, std::size_t)>("write")(
        traceFd, line, static_cast<std::size_t>(length));
    (void)ignored;
  }
}

// One call of a function: counted when it concerns the board, failed when it is the k-th of a
// fault, traced with its outcome either way.
class Call {
 public:
  // `path` is the board path the call is on, nullptr for a call that does not concern the board;
  // `detail`, where not null, is traced after the outcome.
  Call(const char* function, const char* path, const char* detail = nullptr)
      : function_(function), detail_(detail) {
    path_[0] = '\0';
    if (path == nullptr) return;
    std::snprintf(path_, sizeof path_, "%s", path);
    counted_ = true;
    int k = ++callsOf(function);
    for (int i = 0; i < faultCount; ++i) {
      bool due = faults[i].k == k || (faults[i].onward && k > faults[i].k);
      if (due && std::strcmp(faults[i].function, function) == 0) fault_ = &faults[i];
    }
  }

  bool counted() const { return counted_; }
  const char* path() const { return path_; }

  // Whether the call is to fail without being made: errno is set and the failure traced.
  bool fails() {
    if (fault_ == nullptr || fault_->error == kShort) return false;
    char outcome[64];
    std::snprintf(outcome, sizeof outcome, "injected %s", strerrorname_np(fault_->error));
    trace(function_, path_, outcome, detail_);
    errno = fault_->error;
    return true;
  }

  // For a read or write: the size to pass on, half of `size` when the call is to be short.
  std::size_t size(std::size_t size) const {
    return fault_ != nullptr && fault_->error == kShort && size > 1 ? size / 2 : size;
  }

  // Records the outcome of a call that was made; `failed` says whether it failed.
  template <typename R>
  R done(R result, bool failed) {
    if (!counted_) return result;
    int error = errno;
    if (fault_ != nullptr && fault_->error == kShort) {
      trace(function_, path_, "injected short", detail_);
    } else {
      const char* name = failed ? strerrorname_np(error) : "ok";
      trace(function_, path_, name != nullptr ? name : "failed", detail_);
    }
    errno = error;
    return result;
  }

 private:
  const char* function_;
  const char* detail_;
  char path_[PATH_MAX];
  bool counted_ = false;
  Fault* fault_ = nullptr;
};

// Makes a counted call of the C library's `symbol` with `arguments`, or fails it when it is the
// one to fail; `failure` is what the function returns when it fails.
template <typename R, typename... Arguments>
R passOn(Call& call, const char* symbol, R failure, Arguments... arguments) {
  if (call.fails()) return failure;
  R result = real<R (*)(Arguments...)>(symbol)(arguments...);
  return call.done(result, result == failure);
}

// A call of `symbol` on a path, counted as one of `function` when the path lies in the board.
template <typename R, typename... Arguments>
R onPath(const char* function, const char* symbol, R failure, const char* path, Arguments... rest) {
  char buffer[PATH_MAX];
  Call call(function, boardPath(AT_FDCWD, path, buffer));
  return passOn(call, symbol, failure, path, rest...);
}

// A call of `symbol` on a descriptor, counted as one of `function` when it was opened in the board.
template <typename R, typename... Arguments>
R onDescriptor(const char* function, const char* symbol, R failure, int fd, Arguments... rest) {
  Call call(function, descriptorPath(fd));
  return passOn(call, symbol, failure, fd, rest...);
}

template <typename Entry>
Entry* readEntry(const char* symbol, DIR* dir) {
  Tracked* entry = dir != nullptr ? find(reinterpret_cast<long>(dir)) : nullptr;
  Call call("readdir", entry != nullptr ? entry->path : nullptr);
  if (call.fails()) return nullptr;
  int before = errno;
  errno = 0;
  Entry* got = real<Entry* (*)(DIR*)>(symbol)(dir);
  bool failed = got == nullptr && errno != 0;
  if (!failed && got == nullptr) errno = before;  // the end of the directory leaves errno alone
  return call.done(got, failed);
}

}  // namespace

// Each of the open family comes here, with its own name and AT_FDCWD for open and open64.
static int interposedOpen(const char* symbol, int directory, const char* path, int flags,
                          mode_t mode) {
  char buffer[PATH_MAX];
  const char* full = absolutePath(directory, path, buffer, sizeof buffer);
  const char* where = full != nullptr && inBoard(full) ? full : nullptr;
  char label[PATH_MAX];
  bool unnamed = preload::isTmpfile(flags);
  if (where != nullptr && unnamed) {
    // The unnamed file is known by its directory and a mark that no real name has.
    std::snprintf(label, sizeof label, "%s/(unnamed)", where);
    where = label;
  }
  Call call(std::strncmp(symbol, "openat", 6) == 0 ? "openat" : "open", where);
  if (call.fails()) return -1;
  int fd;
  if (unnamed && noTmpfile) {
    errno = EOPNOTSUPP;
    fd = -1;
  } else {
    fd = preload::openThrough(symbol, directory, path, flags, mode);
  }
  if (fd >= 0) track(fd, where != nullptr || full == nullptr || !aboveBoard(full) ? where : full);
  if (fd >= 0 && (flags & O_CREAT) && preload::isTemporary(path)) {
    int error = errno;
    preload::holdIn("openat");
    errno = error;
  }
  return call.done(fd, fd < 0);
}

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = preload::modeOf(flags, args);
  va_end(args);
  return interposedOpen("open", AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = preload::modeOf(flags, args);
  va_end(args);
  return interposedOpen("open64", AT_FDCWD, path, flags, mode);
}

int openat(int directory, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = preload::modeOf(flags, args);
  va_end(args);
  return interposedOpen("openat", directory, path, flags, mode);
}

// What a fortified caller calls when its flags are not known at compile time.
int __open_2(const char* path, int flags) {
  return interposedOpen("open", AT_FDCWD, path, flags, 0);
}
int __open64_2(const char* path, int flags) {
  return interposedOpen("open64", AT_FDCWD, path, flags, 0);
}
int __openat_2(int directory, const char* path, int flags) {
  return interposedOpen("openat", directory, path, flags, 0);
}
int __openat64_2(int directory, const char* path, int flags) {
  return interposedOpen("openat64", directory, path, flags, 0);
}

int openat64(int directory, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = preload::modeOf(flags, args);
  va_end(args);
  return interposedOpen("openat64", directory, path, flags, mode);
}

}  // extern "C"

extern "C" {

ssize_t read(int fd, void* buffer, size_t size) {
  Call call("read", descriptorPath(fd));
  return passOn(call, "read", ssize_t{-1}, fd, buffer, call.size(size));
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  Call call("pread", descriptorPath(fd));
  return passOn(call, "pread", ssize_t{-1}, fd, buffer, call.size(size), offset);
}

ssize_t pread64(int fd, void* buffer, size_t size, off64_t offset) {
  Call call("pread", descriptorPath(fd));
  return passOn(call, "pread64", ssize_t{-1}, fd, buffer, call.size(size), offset);
}

ssize_t write(int fd, const void* data, size_t size) {
  Call call("write", descriptorPath(fd));
  return passOn(call, "write", ssize_t{-1}, fd, data, call.size(size));
}

int fsync(int fd) {
  preload::holdIn("fsync");
  return onDescriptor("fsync", "fsync", -1, fd);
}

int fdatasync(int fd) { return onDescriptor("fdatasync", "fdatasync", -1, fd); }

int fstat(int fd, struct stat* st) { return onDescriptor("fstat", "fstat", -1, fd, st); }

int fstat64(int fd, struct stat64* st) { return onDescriptor("fstat", "fstat64", -1, fd, st); }

int stat(const char* path, struct stat* st) { return onPath("stat", "stat", -1, path, st); }

int stat64(const char* path, struct stat64* st) { return onPath("stat", "stat64", -1, path, st); }

int lstat(const char* path, struct stat* st) { return onPath("lstat", "lstat", -1, path, st); }

int lstat64(const char* path, struct stat64* st) {
  return onPath("lstat", "lstat64", -1, path, st);
}

int fstatat(int directory, const char* path, struct stat* st, int flags) {
  char buffer[PATH_MAX];
  bool byDescriptor = (flags & AT_EMPTY_PATH) && path[0] == '\0';
  Call call("fstatat",
            byDescriptor ? descriptorPath(directory) : boardPath(directory, path, buffer));
  return passOn(call, "fstatat", -1, directory, path, st, flags);
}

int access(const char* path, int mode) {
  char buffer[PATH_MAX];
  const char* where = boardPath(AT_FDCWD, path, buffer);
  if (where == nullptr && std::strcmp(path, "/proc/self/fd") == 0) where = path;
  Call call("access", where);
  return passOn(call, "access", -1, path, mode);
}

int fchown(int fd, uid_t owner, gid_t group) {
  return onDescriptor("fchown", "fchown", -1, fd, owner, group);
}

int fchmod(int fd, mode_t mode) { return onDescriptor("fchmod", "fchmod", -1, fd, mode); }

int flock(int fd, int operation) { return onDescriptor("flock", "flock", -1, fd, operation); }

// The extended attributes and access list that the new display file takes over of the old one.
ssize_t flistxattr(int fd, char* list, size_t size) {
  return onDescriptor("flistxattr", "flistxattr", ssize_t{-1}, fd, list, size);
}

// Each traced with the attribute's name.
ssize_t fgetxattr(int fd, const char* name, void* value, size_t size) {
  Call call("fgetxattr", descriptorPath(fd), name);
  return passOn(call, "fgetxattr", ssize_t{-1}, fd, name, value, size);
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  Call call("fsetxattr", descriptorPath(fd), name);
  return passOn(call, "fsetxattr", -1, fd, name, value, size, flags);
}

int fremovexattr(int fd, const char* name) {
  Call call("fremovexattr", descriptorPath(fd), name);
  return passOn(call, "fremovexattr", -1, fd, name);
}

// Reading a directory through its descriptor, as the search for stale temporaries does.
ssize_t getdents64(int fd, void* buffer, size_t size) {
  return onDescriptor("getdents64", "getdents64", ssize_t{-1}, fd, buffer, size);
}

// A link counts when the new name lies in the board; it is traced under that name.
int linkat(int oldDirectory, const char* oldPath, int newDirectory, const char* newPath,
           int flags) {
  char buffer[PATH_MAX];
  Call call("linkat", boardPath(newDirectory, newPath, buffer));
  return passOn(call, "linkat", -1, oldDirectory, oldPath, newDirectory, newPath, flags);
}

int link(const char* oldPath, const char* newPath) {
  char buffer[PATH_MAX];
  Call call("link", boardPath(AT_FDCWD, newPath, buffer));
  return passOn(call, "link", -1, oldPath, newPath);
}

// A rename is traced under the name it moves.
int renameat(int oldDirectory, const char* oldPath, int newDirectory, const char* newPath) {
  char buffer[PATH_MAX];
  char other[PATH_MAX];
  const char* where = boardPath(oldDirectory, oldPath, buffer);
  if (where == nullptr) where = boardPath(newDirectory, newPath, other);
  if (preload::isTemporary(oldPath)) preload::holdIn("renameat");
  Call call("renameat", where);
  return passOn(call, "renameat", -1, oldDirectory, oldPath, newDirectory, newPath);
}

int rename(const char* oldPath, const char* newPath) {
  char buffer[PATH_MAX];
  char other[PATH_MAX];
  const char* where = boardPath(AT_FDCWD, oldPath, buffer);
  if (where == nullptr) where = boardPath(AT_FDCWD, newPath, other);
  Call call("rename", where);
  return passOn(call, "rename", -1, oldPath, newPath);
}

int unlinkat(int directory, const char* path, int flags) {
  char buffer[PATH_MAX];
  Call call("unlinkat", boardPath(directory, path, buffer));
  return passOn(call, "unlinkat", -1, directory, path, flags);
}

int unlink(const char* path) { return onPath("unlink", "unlink", -1, path); }

// A failed close has released the descriptor all the same, as the kernel's does.
int close(int fd) {
  Call call("close", descriptorPath(fd));
  untrack(fd);
  int result = real<int (*)(int)>("close")(fd);
  if (call.counted() && call.fails()) return -1;
  return call.done(result, result != 0);
}

char* getcwd(char* buffer, size_t size) {
  char* result = real<char* (*)(char*, size_t)>("getcwd")(buffer, size);
  // Counted when the working directory is the board's: the call names no file, but its answer
  // locates every one.
  configure();
  Call call("getcwd", result != nullptr && inBoard(result) ? board : nullptr);
  if (call.fails()) return nullptr;
  return call.done(result, result == nullptr);
}

char* realpath(const char* path, char* resolved) {
  return onPath("realpath", "realpath", static_cast<char*>(nullptr), path, resolved);
}

DIR* opendir(const char* path) {
  char buffer[PATH_MAX];
  Call call("opendir", boardPath(AT_FDCWD, path, buffer));
  DIR* dir = passOn(call, "opendir", static_cast<DIR*>(nullptr), path);
  if (dir != nullptr) track(reinterpret_cast<long>(dir), call.counted() ? call.path() : nullptr);
  return dir;
}

// The DIR takes the descriptor over, and closedir closes it unseen: from here on the DIR is
// what is tracked.
DIR* fdopendir(int fd) {
  Call call("fdopendir", descriptorPath(fd));
  DIR* dir = passOn(call, "fdopendir", static_cast<DIR*>(nullptr), fd);
  if (dir != nullptr && call.counted()) {
    untrack(fd);
    track(reinterpret_cast<long>(dir), call.path());
  }
  return dir;
}

ssize_t readlinkat(int directory, const char* path, char* buffer, size_t size) {
  char where[PATH_MAX];
  Call call("readlinkat",
            path[0] == '\0' ? descriptorPath(directory) : boardPath(directory, path, where));
  return passOn(call, "readlinkat", ssize_t{-1}, directory, path, buffer, size);
}

struct dirent* readdir(DIR* dir) {
  return readEntry<struct dirent>("readdir", dir);
}

struct dirent64* readdir64(DIR* dir) {
  return readEntry<struct dirent64>("readdir64", dir);
}

int closedir(DIR* dir) {
  Tracked* entry = find(reinterpret_cast<long>(dir));
  Call call("closedir", entry != nullptr ? entry->path : nullptr);
  untrack(reinterpret_cast<long>(dir));
  int result = real<int (*)(DIR*)>("closedir")(dir);
  if (call.counted() && call.fails()) return -1;
  return call.done(result, result != 0);
}

}  // extern "C"

namespace {

// A mapping counts when it maps a board file; its release counts under that file's name.
template <typename Offset>
void* mapThrough(const char* symbol, void* address, size_t length, int protection, int flags,
                 int fd, Offset offset) {
  Call call("mmap", descriptorPath(fd));
  void* mapped;
  if (noFileMap && (flags & MAP_ANONYMOUS) == 0) {
    if (call.fails()) return MAP_FAILED;
    errno = ENODEV;
    mapped = call.done(MAP_FAILED, true);
  } else {
    mapped = passOn(call, symbol, MAP_FAILED, address, length, protection, flags, fd, offset);
  }
  if (call.counted() && mapped != MAP_FAILED) track(reinterpret_cast<long>(mapped), call.path());
  return mapped;
}

}  // namespace

extern "C" {

void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  return mapThrough("mmap", address, length, protection, flags, fd, offset);
}

void* mmap64(void* address, size_t length, int protection, int flags, int fd, off64_t offset) {
  return mapThrough("mmap64", address, length, protection, flags, fd, offset);
}

// A failed release leaves the mapping in place, as munmap's own failures do.
int munmap(void* address, size_t length) {
  Tracked* entry = boardLength > 0 ? find(reinterpret_cast<long>(address)) : nullptr;
  Call call("munmap", entry != nullptr ? entry->path : nullptr);
  int result = passOn(call, "munmap", -1, address, length);
  if (call.counted() && result == 0) untrack(reinterpret_cast<long>(address));
  return result;
}

}  // extern "C"
