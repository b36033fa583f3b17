// The POSIX host: every system call of the program is made here.
#include <dirent.h>
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "host/host.h"

namespace palvex::host {
namespace {

Fault faultOf(int error) {
  switch (error) {
    case 0: return Fault::None;
    case ENOENT: return Fault::NotFound;
    case ENOTDIR: return Fault::NotDirectory;
    case EISDIR: return Fault::IsDirectory;
    case EACCES:
    case EPERM: return Fault::AccessDenied;
    case EAGAIN:
    case ETXTBSY:
    case EBUSY: return Fault::Locked;
    case EROFS: return Fault::ReadOnly;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return Fault::NoSpace;
    case EMFILE:
    case ENFILE: return Fault::TooManyOpen;
    case EIO: return Fault::Io;
    case ENXIO:
    case ENODEV: return Fault::NoDevice;
    case ENOMEDIUM: return Fault::NoMedium;
    case EMEDIUMTYPE: return Fault::WrongMedium;
    case ENAMETOOLONG: return Fault::NameTooLong;
    default: return Fault::Other;
  }
}

Fault lastFault() { return faultOf(errno); }

template <typename T>
Result<T> failed() {
  return Result<T>{T{}, lastFault()};
}

EntryInfo infoOf(const struct stat& st) {
  EntryInfo info;
  info.kind = S_ISREG(st.st_mode)   ? EntryKind::File
              : S_ISDIR(st.st_mode) ? EntryKind::Directory
                                    : EntryKind::Other;
  info.permissions = static_cast<std::uint32_t>(st.st_mode & 07777);
  info.size = static_cast<std::uint64_t>(st.st_size);
  return info;
}

std::string directoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// What a signal handler must undo before the process ends: named temporary
// files, a terminal left without echo, colours set on the terminal. Written
// only outside the handler, read inside it; the handler calls only
// async-signal-safe functions.
struct InterruptCleanup {
  static constexpr int kSlots = 4;
  char paths[kSlots][PATH_MAX] = {};
  volatile sig_atomic_t used[kSlots] = {};
  struct termios terminal {};
  volatile sig_atomic_t restoreTerminal = 0;
  volatile sig_atomic_t resetColours = 0;
  bool installed = false;
  struct sigaction previous[3] {};
};

InterruptCleanup cleanup;
constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
constexpr char kResetAttributes[] = "\x1b[0m";

void onInterrupt(int signal) {
  for (int i = 0; i < InterruptCleanup::kSlots; ++i) {
    if (cleanup.used[i]) unlink(cleanup.paths[i]);
  }
  if (cleanup.restoreTerminal) tcsetattr(STDIN_FILENO, TCSANOW, &cleanup.terminal);
  if (cleanup.resetColours) {
    ssize_t ignored = write(STDOUT_FILENO, kResetAttributes, sizeof kResetAttributes - 1);
    (void)ignored;
  }
  // End as the signal would have ended the process without us.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(signal);
}

bool cleanupNeeded() {
  if (cleanup.restoreTerminal || cleanup.resetColours) return true;
  for (int i = 0; i < InterruptCleanup::kSlots; ++i) {
    if (cleanup.used[i]) return true;
  }
  return false;
}

// Handlers exist only while there is something to clean up; a signal the
// parent told us to ignore stays ignored.
void updateHandlers() {
  bool needed = cleanupNeeded();
  if (needed == cleanup.installed) return;
  for (int i = 0; i < 3; ++i) {
    if (needed) {
      struct sigaction action {};
      action.sa_handler = onInterrupt;
      sigfillset(&action.sa_mask);
      sigaction(kSignals[i], &action, &cleanup.previous[i]);
      // Blocked signals cannot arrive before an ignored one is ignored again.
      if (cleanup.previous[i].sa_handler == SIG_IGN) {
        sigaction(kSignals[i], &cleanup.previous[i], nullptr);
      }
    } else {
      sigaction(kSignals[i], &cleanup.previous[i], nullptr);
    }
  }
  cleanup.installed = needed;
}

// Signals are blocked while the cleanup state changes, so the handler never
// sees a half-written path.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kSignals) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t saved_;
};

void guardPath(const std::string& path) {
  SignalsBlocked blocked;
  for (int i = 0; i < InterruptCleanup::kSlots; ++i) {
    if (!cleanup.used[i] && path.size() < PATH_MAX) {
      std::memcpy(cleanup.paths[i], path.c_str(), path.size() + 1);
      cleanup.used[i] = 1;
      break;
    }
  }
  updateHandlers();
}

void releasePath(const std::string& path) {
  SignalsBlocked blocked;
  for (int i = 0; i < InterruptCleanup::kSlots; ++i) {
    if (cleanup.used[i] && path == cleanup.paths[i]) cleanup.used[i] = 0;
  }
  updateHandlers();
}

// The view a gather is reading, for the SIGBUS handler: a page past the end of a file that shrank
// after it was mapped ends the gather, not the process.
struct BusGuard {
  sigjmp_buf jump;
  volatile std::uintptr_t begin = 0;
  volatile std::uintptr_t end = 0;
  struct sigaction previous {};
};

BusGuard busGuard;
constexpr std::size_t kGatherAhead = 16;

void onBusError(int, siginfo_t* info, void*) {
  auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (address >= busGuard.begin && address < busGuard.end) siglongjmp(busGuard.jump, 1);
  // Not the view: once the previous handling is back, the instruction faults again and the fault
  // takes its ordinary course.
  sigaction(SIGBUS, &busGuard.previous, nullptr);
}

// A name in `directory` that nothing else uses: process id, a counter and the
// time, which keeps two processes of one id in different namespaces apart as
// random bits did, without the system calls of reading /dev/urandom. Made with
// O_EXCL or linkat, so a clash is detected and another name taken, never
// overwritten.
std::string freshName(const std::string& directory) {
  static std::atomic<unsigned> counter{0};
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  char name[64];
  std::snprintf(name, sizeof name, "/.palvex-%ld-%u-%08lx.tmp", static_cast<long>(getpid()),
                counter++, static_cast<unsigned long>(now.tv_nsec));
  return directory + name;
}

int retryOpen(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

class PosixHost final : public Host {
 public:
  Result<std::string> currentDirectory() override {
    std::vector<char> buffer(PATH_MAX);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
      if (errno != ERANGE) return failed<std::string>();
      buffer.resize(buffer.size() * 2);
    }
    return {std::string(buffer.data()), Fault::None};
  }

  Result<EntryInfo> entryInfo(const std::string& path) override {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return failed<EntryInfo>();
    bool isLink = S_ISLNK(st.st_mode);
    if (isLink && stat(path.c_str(), &st) != 0) return failed<EntryInfo>();
    EntryInfo info = infoOf(st);
    info.isLink = isLink;
    return {info, Fault::None};
  }

  Result<std::vector<std::string>> listDirectory(const std::string& path) override {
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return failed<std::vector<std::string>>();
    std::vector<std::string> names;
    errno = 0;
    while (struct dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(std::move(name));
      errno = 0;
    }
    Fault fault = lastFault();
    closedir(dir);
    if (fault != Fault::None) return {{}, fault};
    return {std::move(names), Fault::None};
  }

  Result<std::string> realPath(const std::string& path) override {
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return failed<std::string>();
    std::string result = resolved;
    std::free(resolved);
    return {result, Fault::None};
  }

  Result<Handle> openForReading(const std::string& path) override {
    int fd = retryOpen(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return failed<Handle>();
    return {fd, Fault::None};
  }

  Result<Handle> openForWriting(const std::string& path) override {
    // O_NONBLOCK keeps a FIFO without a reader from hanging the run.
    int fd = retryOpen(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return failed<Handle>();
    return {fd, Fault::None};
  }

  Result<Handle> createTemporary(const std::string& directory,
                                 std::optional<std::uint32_t> permissions) override {
    std::string name;
    // An unnamed file can be given its name later only through /proc (or with a privilege), so
    // without /proc it would never reach the board.
    int fd = -1;
    errno = EOPNOTSUPP;
    if (access("/proc/self/fd", X_OK) == 0) {
      fd = retryOpen(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    }
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
      // No unnamed files on this file system: a named one, removed on every path out.
      do {
        name = freshName(directory);
        fd = retryOpen(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
      } while (fd < 0 && errno == EEXIST);
      if (fd >= 0) guardPath(name);
    }
    if (fd < 0) return failed<Handle>();
    if (permissions && fchmod(fd, static_cast<mode_t>(*permissions)) != 0) {
      Fault fault = lastFault();
      ::close(fd);
      if (!name.empty()) {
        unlink(name.c_str());
        releasePath(name);
      }
      return {-1, fault};
    }
    temporaries_[fd] = name;
    return {fd, Fault::None};
  }

  Fault commitTemporary(Handle temporary, const std::string& target) override {
    auto it = temporaries_.find(temporary);
    if (it == temporaries_.end()) return Fault::Other;
    std::string& name = it->second;
    if (name.empty()) {
      // An unnamed file gets a name only for the instant before the rename.
      char self[64];
      std::snprintf(self, sizeof self, "/proc/self/fd/%d", temporary);
      std::string linked;
      for (;;) {
        linked = freshName(directoryOf(target));
        guardPath(linked);
        if (linkat(AT_FDCWD, self, AT_FDCWD, linked.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
            (errno != EEXIST &&
             linkat(temporary, "", AT_FDCWD, linked.c_str(), AT_EMPTY_PATH) == 0)) {
          break;
        }
        bool clash = errno == EEXIST;
        Fault fault = lastFault();
        releasePath(linked);
        if (!clash) return fault;
      }
      name = linked;
    }
    if (rename(name.c_str(), target.c_str()) != 0) return lastFault();
    releasePath(name);
    temporaries_.erase(it);
    return Fault::None;
  }

  void discardTemporary(Handle temporary) override {
    auto it = temporaries_.find(temporary);
    if (it == temporaries_.end()) return;
    ::close(temporary);
    if (!it->second.empty()) {
      unlink(it->second.c_str());
      releasePath(it->second);
    }
    temporaries_.erase(it);
  }

  Result<std::size_t> read(Handle file, void* buffer, std::size_t size) override {
    ssize_t n;
    do {
      n = ::read(file, buffer, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return failed<std::size_t>();
    return {static_cast<std::size_t>(n), Fault::None};
  }

  Result<std::size_t> readAt(Handle file, void* buffer, std::size_t size,
                             std::uint64_t offset) override {
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
      ssize_t n = pread(file, bytes + done, size - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return failed<std::size_t>();
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return {done, Fault::None};
  }

  Result<std::size_t> write(Handle file, const void* data, std::size_t size) override {
    ssize_t n;
    do {
      n = ::write(file, data, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return failed<std::size_t>();
    return {static_cast<std::size_t>(n), Fault::None};
  }

  Result<EntryInfo> fileInfo(Handle file) override {
    struct stat st;
    if (fstat(file, &st) != 0) return failed<EntryInfo>();
    return {infoOf(st), Fault::None};
  }

  Fault sync(Handle file) override { return fsync(file) == 0 ? Fault::None : lastFault(); }

  Fault close(Handle file) override {
    // A close interrupted by a signal has still released the descriptor.
    return ::close(file) == 0 || errno == EINTR ? Fault::None : lastFault();
  }

  Fault syncDirectory(const std::string& path) override {
    int fd = retryOpen(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return lastFault();
    // Some file systems cannot sync a directory and say EINVAL: nothing to do there.
    Fault fault = fsync(fd) == 0 || errno == EINVAL ? Fault::None : lastFault();
    ::close(fd);
    return fault;
  }

  Result<View> mapView(Handle file, std::uint64_t offset, std::size_t size) override {
    void* data = mmap(nullptr, size, PROT_READ, MAP_SHARED, file, static_cast<off_t>(offset));
    if (data == MAP_FAILED) return failed<View>();
    return {{static_cast<const unsigned char*>(data), size}, Fault::None};
  }

  std::size_t gatherFromView(const View& view, std::size_t count, std::size_t stride,
                             std::size_t offset, std::size_t width, unsigned char* out) override {
    // In memory, never only in a register: after the jump out of the loop it still says how far
    // the loop got.
    volatile std::size_t done = 0;
    struct sigaction action {};
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    busGuard.begin = reinterpret_cast<std::uintptr_t>(view.data);
    busGuard.end = busGuard.begin + view.size;
    // Unguarded, a shrunk file would end the process: then the view is not read at all.
    if (sigaction(SIGBUS, &action, &busGuard.previous) != 0) return 0;
    if (sigsetjmp(busGuard.jump, 1) == 0) {
      const unsigned char* const first = view.data + offset;
      for (std::size_t r = done; r < count; r = done) {
        const unsigned char* from = first + r * stride;
        // A few records to a page leave the hardware prefetcher idle; asking for a record well
        // ahead keeps enough of the misses in flight (measured: a quarter less time at 1 KiB).
        if (r + kGatherAhead < count) __builtin_prefetch(from + kGatherAhead * stride);
        for (std::size_t b = 0; b < width; ++b) out[r * width + b] = from[b];
        done = r + 1;
      }
    }
    sigaction(SIGBUS, &busGuard.previous, nullptr);
    busGuard.begin = 0;
    busGuard.end = 0;
    return done;
  }

  Fault releaseView(const View& view) override {
    return munmap(const_cast<unsigned char*>(view.data), view.size) == 0 ? Fault::None
                                                                          : lastFault();
  }

  bool isTerminal(Stream stream) override {
    // Standard output is asked about at every colour change; what it is cannot change.
    if (stream == Stream::Input) return isatty(STDIN_FILENO) == 1;
    if (!outputChecked_) outputTerminal_ = isatty(STDOUT_FILENO) == 1;
    outputChecked_ = true;
    return outputTerminal_;
  }

  void writeOutput(std::string_view bytes) override {
    // The console is best effort: a closed or full standard output cannot be reported anywhere.
    while (!bytes.empty()) {
      ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  void clearScreen() override {
    if (!isTerminal(Stream::Output)) return;
    setColours(7, 0);
    writeOutput("\x1b[2J\x1b[H");
  }

  void setColours(int foreground, int background) override {
    if (!isTerminal(Stream::Output)) return;
    // PC palette order is blue, green, cyan, red, ...; ANSI's is red, green, yellow, blue, ...
    static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    char sequence[32];
    std::snprintf(sequence, sizeof sequence, "\x1b[0;%s3%d;4%dm", foreground >= 8 ? "1;" : "",
                  kAnsi[foreground & 7], kAnsi[background & 7]);
    {
      SignalsBlocked blocked;
      cleanup.resetColours = 1;
      updateHandlers();
    }
    writeOutput(sequence);
  }

  void resetAttributes() override {
    if (!cleanup.resetColours) return;
    writeOutput(kResetAttributes);
    SignalsBlocked blocked;
    cleanup.resetColours = 0;
    updateHandlers();
  }

  void waitForKey(int milliseconds) override {
    struct termios saved;
    bool raw = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (raw) {
      struct termios quiet = saved;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
      quiet.c_cc[VMIN] = 1;
      quiet.c_cc[VTIME] = 0;
      {
        SignalsBlocked blocked;
        cleanup.terminal = saved;
        cleanup.restoreTerminal = 1;
        updateHandlers();
      }
      tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    struct timespec pause {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
    tcflush(STDIN_FILENO, TCIFLUSH);
    char key;
    while (::read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
    }
    if (raw) {
      tcsetattr(STDIN_FILENO, TCSANOW, &saved);
      SignalsBlocked blocked;
      cleanup.restoreTerminal = 0;
      updateHandlers();
    }
  }

 private:
  std::map<Handle, std::string> temporaries_;  // open temporary files and their names, if any
  bool outputChecked_ = false;
  bool outputTerminal_ = false;
};

}  // namespace

Host& systemHost() {
  static PosixHost host;
  return host;
}

}  // namespace palvex::host
