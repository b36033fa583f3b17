// The POSIX file system: every file call of the program is made here.
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

#include "host/files.h"
#include "host/posix/account_process.h"
#include "host/posix/attributes.h"
#include "host/posix/bus_guard.h"
#include "host/posix/interrupts.h"
#include "host/posix/system_calls.h"
#include "host/posix/temporaries.h"
#include "host/process.h"

namespace palvex::host {
namespace {

using posix::again;
using posix::failed;
using posix::lastFault;
using posix::SignalsBlocked;
using posix::TemporaryName;
using namespace posix::temporaries;
namespace attributes = posix::attributes;

EntryInfo infoOf(const struct stat& st) {
  EntryInfo info;
  info.kind = S_ISREG(st.st_mode)   ? EntryKind::File
              : S_ISDIR(st.st_mode) ? EntryKind::Directory
              : S_ISLNK(st.st_mode) ? EntryKind::Link
                                    : EntryKind::Special;
  info.permissions = static_cast<std::uint32_t>(st.st_mode & 07777);
  info.owner = static_cast<std::uint32_t>(st.st_uid);
  info.group = static_cast<std::uint32_t>(st.st_gid);
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.device = static_cast<std::uint64_t>(st.st_dev);
  info.inode = static_cast<std::uint64_t>(st.st_ino);
  info.links = static_cast<std::uint64_t>(st.st_nlink);
  info.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  return info;
}

// The access list's entries, as the kernel keeps them in the attribute: a version word, then a
// tag, permissions and id to each entry, little-endian.
constexpr char kAccessList[] = "system.posix_acl_access";
constexpr std::uint16_t kNamedUser = 0x02, kOwningGroup = 0x04, kNamedGroup = 0x08, kMask = 0x10;
constexpr std::uint16_t kWrite = 0x02;

// Who the access list `list` lets write beside the owner: named accounts, the group, or nobody.
OtherWriters writersInList(const unsigned char* list, std::size_t size) {
  auto word = [&](std::size_t at) {
    return static_cast<std::uint16_t>(list[at] | (list[at + 1] << 8));
  };
  bool mask = true, named = false, group = false;
  for (std::size_t at = 4; at + 8 <= size; at += 8) {
    bool writes = (word(at + 2) & kWrite) != 0;
    switch (word(at)) {
      case kNamedUser:
      case kNamedGroup: named = named || writes; break;
      case kOwningGroup: group = writes; break;
      case kMask: mask = writes; break;
      default: break;
    }
  }
  if (!mask) return OtherWriters::None;
  if (named) return OtherWriters::AccessList;
  return group ? OtherWriters::Group : OtherWriters::None;
}

bool sameAs(const struct stat& st, const EntryInfo& looked) {
  return static_cast<std::uint64_t>(st.st_dev) == looked.device &&
         static_cast<std::uint64_t>(st.st_ino) == looked.inode;
}

bool sameAs(const struct statx& sx, const EntryInfo& looked) {
  return makedev(sx.stx_dev_major, sx.stx_dev_minor) == looked.device && sx.stx_ino == looked.inode;
}

// The components of a link's target, "." and ".." included; empty ones (from "//") left out.
std::vector<std::string> componentsOf(std::string_view target) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= target.size()) {
    std::size_t slash = target.find('/', start);
    if (slash == std::string_view::npos) slash = target.size();
    if (slash > start) parts.emplace_back(target.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// Whether the kernel lets this run link `file` into `directory` by its descriptor
// (AT_EMPTY_PATH), as recent kernels let a file's opener and every kernel a privileged run: a
// link named "." can only fail, with EEXIST once the descriptor may be linked and ENOENT where
// it may not, so the question makes no name.
bool linksByDescriptor(int file, int directory) {
  return linkat(file, "", directory, ".", AT_EMPTY_PATH) != 0 && errno == EEXIST;
}

// The inode flags chattr sets on the open `file`; none where its file system keeps none.
int inodeFlags(int file) {
  int flags = 0;
  return again([&] { return ioctl(file, FS_IOC_GETFLAGS, &flags); }) == 0 ? flags : 0;
}

// Whether the process may replace another's file in a sticky directory (CAP_FOWNER), as root may
// unless its unit took that away.
bool passesTheStickyRule() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return geteuid() == 0;
  return (data[CAP_FOWNER / 32].effective & (1u << (CAP_FOWNER % 32))) != 0;
}

// What statx says of `name` in `directory` (the directory itself for ""), without following a
// link; nullopt where it says nothing.
std::optional<struct statx> statxOf(int directory, const char* name, unsigned int mask) {
  struct statx sx {};
  int flags = AT_SYMLINK_NOFOLLOW | (*name == '\0' ? AT_EMPTY_PATH : 0);
  if (again([&] { return statx(directory, name, flags, mask, &sx); }) != 0) return std::nullopt;
  return sx;
}

// The page faults the process has taken that needed no read from the medium.
long minorFaults() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

class PosixFiles final : public Files, public Process {
 public:
  PosixFiles() { posix::ignoreFatalSignals(); }

  Result<std::string> currentDirectory() override {
    std::vector<char> buffer(PATH_MAX);
    while (again([&] { return getcwd(buffer.data(), buffer.size()); }) == nullptr) {
      if (errno != ERANGE) return failed<std::string>();
      buffer.resize(buffer.size() * 2);
    }
    return {std::string(buffer.data()), Fault::None};
  }

  // One drive: the board's C: is the host's root.
  std::vector<std::pair<char, std::string>> systemDrives() override { return {{'C', "/"}}; }

  // A POSIX name is bytes: the board's are kept as they are.
  std::string hostName(std::string_view boardName) override { return std::string(boardName); }

  Result<EntryInfo> entryInfo(const std::string& path) override {
    struct stat st;
    if (again([&] { return stat(path.c_str(), &st); }) != 0) return failed<EntryInfo>();
    return {infoOf(st), Fault::None};
  }

  Result<std::string> realPath(const std::string& path) override {
    char* resolved = again([&] { return realpath(path.c_str(), nullptr); });
    if (resolved == nullptr) return failed<std::string>();
    std::string result = resolved;
    std::free(resolved);
    return {result, Fault::None};
  }

  Fault changeDirectory(const std::string& path) override {
    return again([&] { return chdir(path.c_str()); }) == 0 ? Fault::None : lastFault();
  }

  bool runsAsRoot() override { return geteuid() == 0; }

  AccountRun runAsAccount(const Account& account,
                          const std::function<std::string()>& work) override {
    return posix::runAsAccount(account, work);
  }

  Result<Handle> openForReading(const std::string& path) override {
    int fd = again([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY); });
    if (fd < 0) return failed<Handle>();
    return {fd, Fault::None};
  }

  Result<Handle> openDirectory(const std::string& path) override {
    int fd = again([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) return failed<Handle>();
    return {fd, Fault::None};
  }

  std::string trustedPart(const std::string&) override { return "/"; }

  std::uint32_t runningUser() override { return static_cast<std::uint32_t>(geteuid()); }

  Result<OtherWriters> otherWriters(Handle file, const EntryInfo& looked) override {
    if ((looked.permissions & S_IWOTH) != 0) return {OtherWriters::Everyone, Fault::None};
    // Without write in the group's bits nobody else may write: with an access list they are
    // its mask, which bounds every entry but the owner's.
    if ((looked.permissions & S_IWGRP) == 0) return {OtherWriters::None, Fault::None};
    unsigned char list[4096];
    ssize_t size = again([&] { return fgetxattr(file, kAccessList, list, sizeof list); });
    if (size < 0) {
      // No list, or a file system without them: the bits are the whole story. A list too large
      // for the buffer holds named entries all the same.
      if (errno == ENODATA || errno == ENOTSUP) {
        return {looked.group == 0 ? OtherWriters::None : OtherWriters::Group, Fault::None};
      }
      if (errno == ERANGE) return {OtherWriters::AccessList, Fault::None};
      return failed<OtherWriters>();
    }
    return {writersInList(list, static_cast<std::size_t>(size)), Fault::None};
  }

  Result<EntryInfo> lookAt(Handle directory, const std::string& name) override {
    struct stat st;
    if (again([&] { return fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW); }) != 0) {
      return failed<EntryInfo>();
    }
    return {infoOf(st), Fault::None};
  }

  Fault listDirectory(Handle directory,
                      const std::function<void(std::string_view)>& each) override {
    // A fresh open of the directory: a dup would share its offset, and list nothing a second
    // time.
    int fd = again([&] { return openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) return lastFault();
    DIR* dir = again([&] { return fdopendir(fd); });
    if (dir == nullptr) {
      Fault fault = lastFault();
      ::close(fd);
      return fault;
    }
    // readdir says nothing of an error but through errno: the end leaves it alone.
    auto next = [dir] {
      struct dirent* entry;
      do {
        errno = 0;
        entry = readdir(dir);
      } while (entry == nullptr && errno == EINTR);
      return entry;
    };
    while (struct dirent* entry = next()) {
      std::string_view name = entry->d_name;
      if (name != "." && name != "..") each(name);
    }
    Fault fault = lastFault();
    closedir(dir);
    return fault;
  }

  Result<EntryInfo> lookThrough(Handle directory, const std::string& name) override {
    struct stat st;
    if (again([&] { return fstatat(directory, name.c_str(), &st, 0); }) != 0) {
      return failed<EntryInfo>();
    }
    return {infoOf(st), Fault::None};
  }

  Result<Handle> openDirectoryAt(Handle directory, const std::string& name,
                                 const EntryInfo& looked) override {
    return openLooked(directory, name, looked, O_RDONLY | O_DIRECTORY, S_IFDIR);
  }

  Result<Link> readLink(Handle directory, const std::string& name,
                        const EntryInfo& looked) override {
    // The link itself, held: its owner and its text come from the one inode.
    struct stat link {};
    auto held = openLooked(directory, name, looked, O_PATH, S_IFLNK, &link);
    if (!held.ok()) return {{}, held.fault};
    int fd = held.value;
    struct stat parent {};
    char target[PATH_MAX + 1];
    ssize_t length = -1;
    Fault fault = Fault::None;
    if (again([&] { return fstat(directory, &parent); }) != 0) {
      fault = lastFault();
    } else {
      length = again([&] { return readlinkat(fd, "", target, sizeof target); });
      if (length < 0) fault = lastFault();
      if (length >= static_cast<ssize_t>(sizeof target)) fault = Fault::NameTooLong;
    }
    ::close(fd);
    if (fault != Fault::None) return {{}, fault};
    // The kernel's rule for protected symlinks: in a sticky directory that others may write, a
    // link is followed only for its owner or when it belongs to the directory's owner.
    bool shared = (parent.st_mode & S_ISVTX) != 0 && (parent.st_mode & S_IWOTH) != 0;
    Link result;
    result.mayFollow = !shared || link.st_uid == geteuid() || link.st_uid == parent.st_uid;
    std::string_view text(target, static_cast<std::size_t>(length));
    if (text.starts_with('/')) result.root.assign(1, '/');
    result.components = componentsOf(text);
    return {std::move(result), Fault::None};
  }

  Result<Handle> openForReadingAt(Handle directory, const std::string& name,
                                  const EntryInfo& looked) override {
    return openLooked(directory, name, looked, O_RDONLY | O_NONBLOCK | O_NOCTTY, S_IFREG);
  }

  Result<Handle> openForWritingAt(Handle directory, const std::string& name,
                                  const EntryInfo& looked) override {
    return openLooked(directory, name, looked, O_WRONLY | O_NONBLOCK | O_NOCTTY, S_IFREG);
  }

  Result<WriteAccess> writeAccess(Handle directory, const std::string& name,
                                  const std::optional<EntryInfo>& looked) override {
    struct stat dir;
    if (again([&] { return fstat(directory, &dir); }) != 0) return failed<WriteAccess>();
    WriteAccess access;
    // The kernel answers for the effective account with its groups and privileges, the access
    // list and the mount: AT_EACCESS asks faccessat2, which a static glibc calls too.
    if (again([&] { return faccessat(directory, ".", W_OK | X_OK, AT_EACCESS); }) != 0) {
      if (errno != EROFS && errno != EACCES && errno != EPERM) return failed<WriteAccess>();
      access.makeFile = errno == EROFS ? Fault::ReadOnly : Fault::AccessDenied;
    }
    const int flags = inodeFlags(directory);
    access.directoryImmutable = (flags & FS_IMMUTABLE_FL) != 0;
    access.directoryAppendOnly = (flags & FS_APPEND_FL) != 0;
    access.accessList = again([&] { return fgetxattr(directory, kAccessList, nullptr, 0); }) > 0;
    if (!looked) return {access, Fault::None};

    // The file's flags, from the file the look saw; one that may not be read tells them by statx.
    auto file = openLooked(directory, name, *looked, O_RDONLY | O_NONBLOCK | O_NOCTTY, S_IFREG);
    if (file.ok()) {
      const int own = inodeFlags(file.value);
      ::close(file.value);
      access.fileImmutable = (own & FS_IMMUTABLE_FL) != 0;
      access.fileAppendOnly = (own & FS_APPEND_FL) != 0;
    } else if (auto sx = statxOf(directory, name.c_str(), STATX_INO); sx && sameAs(*sx, *looked)) {
      access.fileImmutable = (sx->stx_attributes & STATX_ATTR_IMMUTABLE) != 0;
      access.fileAppendOnly = (sx->stx_attributes & STATX_ATTR_APPEND) != 0;
    }
    // The kernel's rule for sticky directories, which renames meet and faccessat does not ask.
    const auto self = static_cast<std::uint32_t>(geteuid());
    access.stickyRefuses = (dir.st_mode & S_ISVTX) != 0 && looked->owner != self &&
                           static_cast<std::uint32_t>(dir.st_uid) != self && !passesTheStickyRule();
    // Another mount than the directory's: a mount point. A kernel that names no mounts tells it
    // by the device, which a mount of the same file system does not change.
    auto here = statxOf(directory, "", STATX_MNT_ID);
    auto there = statxOf(directory, name.c_str(), STATX_MNT_ID);
    if (here && there && (here->stx_mask & there->stx_mask & STATX_MNT_ID) != 0) {
      access.mountPoint = here->stx_mnt_id != there->stx_mnt_id;
    } else {
      access.mountPoint = looked->device != static_cast<std::uint64_t>(dir.st_dev);
    }
    return {access, Fault::None};
  }

  std::vector<EntryInfo> standardStreams() override {
    std::vector<EntryInfo> files;
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      struct stat st;
      if (again([&] { return fstat(fd, &st); }) == 0 && S_ISREG(st.st_mode)) {
        files.push_back(infoOf(st));
      }
    }
    return files;
  }

  Result<Handle> createTemporary(Handle directory, std::optional<Handle> like) override {
    // No name in an append-only directory can be removed again, so no rename there succeeds and
    // a temporary made there would stay: none is made.
    if ((inodeFlags(directory) & FS_APPEND_FL) != 0) return {-1, Fault::AccessDenied};
    // What the new file keeps is read from the old one before anything is made.
    std::optional<EntryInfo> old;
    attributes::Carried carried;
    if (like) {
      struct stat st;
      if (again([&] { return fstat(*like, &st); }) != 0) return failed<Handle>();
      old = infoOf(st);
      carried = attributes::readFrom(*like);
    }
    TemporaryName temporary{directory, ""};
    int fd = again([&] { return openat(directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666); });
    bool unnamedFiles = fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL);
    // An unnamed file gets its name at the end by its descriptor or, where the kernel does not
    // allow that, through /proc: without either it would never reach the board. /proc is looked
    // up only then, since its entries for a new process are slow to make (bench/).
    if (fd >= 0 && !linksByDescriptor(fd, directory) &&
        again([] { return access("/proc/self/fd", X_OK); }) != 0) {
      ::close(fd);
      fd = -1;
      unnamedFiles = false;
    }
    if (fd >= 0) lockTemporary(fd);
    if (!unnamedFiles) {
      // No unnamed files here: a named one, removed on every path out. A signal waits until the
      // clean-up knows the name.
      SignalsBlocked blocked;
      fd = createNamedTemporary(directory, temporary.name);
      if (fd >= 0) posix::guardName(temporary);
    }
    if (fd < 0) return failed<Handle>();
    // Owner first: a change of owner may clear mode bits. The attributes before the mode, which
    // may take away the write permission an unprivileged run needs to give them; the access list
    // last, since a change of mode rewrites its mask.
    if (old) {
      auto giveMode = [&] { return fchmod(fd, static_cast<mode_t>(old->permissions & 0777)); };
      bool given = giveOwnership(fd, *old) == 0;
      if (given) {
        attributes::giveAttributes(fd, carried);
        given = again(giveMode) == 0;
      }
      if (!given) {
        Fault fault = lastFault();
        ::close(fd);
        if (!temporary.name.empty()) {
          again([&] { return unlinkat(directory, temporary.name.c_str(), 0); });
          posix::releaseName(temporary);
        }
        return {-1, fault};
      }
      attributes::giveAccessList(fd, carried);
    }
    temporaries_[fd] = temporary;
    if (!carried.notKept.empty()) notKept_[fd] = std::move(carried.notKept);
    return {fd, Fault::None};
  }

  std::vector<NotKept> notKept(Handle temporary) override {
    auto it = notKept_.find(temporary);
    if (it == notKept_.end()) return {};
    std::vector<NotKept> notKept = std::move(it->second);
    notKept_.erase(it);
    return notKept;
  }

  std::vector<NotKept> notKeptWithoutPrivilege(Handle file) override {
    return attributes::notKeptWithoutPrivilege(file);
  }

  Fault commitTemporary(Handle file, Handle directory, const std::string& name) override {
    auto it = temporaries_.find(file);
    if (it == temporaries_.end() || it->second.directory != directory) return Fault::Other;
    TemporaryName& temporary = it->second;
    if (temporary.name.empty()) {
      // An unnamed file gets a name only for the instant before the rename.
      char self[64];
      std::snprintf(self, sizeof self, "/proc/self/fd/%d", file);
      TemporaryName linked{directory, ""};
      auto linkThroughProc = [&] {
        return linkat(AT_FDCWD, self, directory, linked.name.c_str(), AT_SYMLINK_FOLLOW);
      };
      auto linkByDescriptor = [&] {
        return linkat(file, "", directory, linked.name.c_str(), AT_EMPTY_PATH);
      };
      for (;;) {
        linked.name = freshName();
        // Until the name is known to be ours, a signal waits: the clean-up must never remove
        // another's file of that name.
        SignalsBlocked blocked;
        posix::guardName(linked);
        if (again(linkByDescriptor) == 0) break;
        Fault fault = lastFault();
        // ENOENT is how the kernel refuses AT_EMPTY_PATH to a run it does not allow it: that
        // says nothing of the medium, so then the second way's reason is the one to report.
        bool refused = errno == ENOENT;
        bool clash = errno == EEXIST;
        if (!clash) {
          if (again(linkThroughProc) == 0) break;
          clash = errno == EEXIST;
          if (refused) fault = lastFault();
        }
        posix::releaseName(linked);
        if (!clash) return fault;
      }
      temporary = linked;
    }
    auto replace = [&] {
      return renameat(directory, temporary.name.c_str(), directory, name.c_str());
    };
    if (again(replace) != 0) return lastFault();
    posix::releaseName(temporary);
    temporaries_.erase(it);
    notKept_.erase(file);
    return Fault::None;
  }

  void discardTemporary(Handle file) override {
    auto it = temporaries_.find(file);
    if (it == temporaries_.end()) return;
    ::close(file);
    if (!it->second.name.empty()) {
      again([&] { return unlinkat(it->second.directory, it->second.name.c_str(), 0); });
      posix::releaseName(it->second);
    }
    temporaries_.erase(it);
    notKept_.erase(file);
  }

  void removeStaleTemporaries(Handle directory) override {
    // Each name is judged as it is read, so that a directory of many names costs no memory. A
    // removal while the directory is read may make the file system skip an entry or give one
    // again. Neither can remove what should stay: what the reading gives is a name and nothing
    // more, and removeIfStale judges the file that name leads to at the moment of its removal,
    // as it would for a name gathered first. An entry given again is judged again, on whatever
    // the name leads to then; one skipped stays for a later run.
    // A page: a run touches no more of its stack than it must, and a board's directory is read
    // in a few calls all the same.
    alignas(struct dirent64) char buffer[4096];
    for (;;) {
      ssize_t n = again([&] { return getdents64(directory, buffer, sizeof buffer); });
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
        at += entry->d_reclen;
        bool maybeFile = entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN;
        if (maybeFile && isTemporaryName(entry->d_name)) removeIfStale(directory, entry->d_name);
      }
    }
  }

  Result<std::size_t> read(Handle file, void* buffer, std::size_t size) override {
    ssize_t n = again([&] { return ::read(file, buffer, size); });
    if (n < 0) return failed<std::size_t>();
    return {static_cast<std::size_t>(n), Fault::None};
  }

  Result<std::size_t> readAt(Handle file, void* buffer, std::size_t size,
                             std::uint64_t offset) override {
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
      ssize_t n = again([&] {
        return pread(file, bytes + done, size - done, static_cast<off_t>(offset + done));
      });
      if (n < 0) return failed<std::size_t>();
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return {done, Fault::None};
  }

  Result<std::size_t> write(Handle file, const void* data, std::size_t size) override {
    ssize_t n = again([&] { return ::write(file, data, size); });
    if (n < 0) return failed<std::size_t>();
    return {static_cast<std::size_t>(n), Fault::None};
  }

  Result<EntryInfo> fileInfo(Handle file) override {
    struct stat st;
    if (again([&] { return fstat(file, &st); }) != 0) return failed<EntryInfo>();
    return {infoOf(st), Fault::None};
  }

  Fault sync(Handle file) override {
    return again([&] { return fsync(file); }) == 0 ? Fault::None : lastFault();
  }

  Fault close(Handle file) override {
    if (auto it = mapped_.find(file); it != mapped_.end()) {
      Mapping& mapping = it->second;
      if (mapping.data != nullptr && mapping.released < mapping.size) {
        munmap(const_cast<unsigned char*>(mapping.data) + mapping.released,
               mapping.size - mapping.released);
      }
      mapped_.erase(it);
    }
    // A close interrupted by a signal has still released the descriptor.
    return ::close(file) == 0 || errno == EINTR ? Fault::None : lastFault();
  }

  Fault syncDirectory(Handle directory) override {
    if (again([&] { return fsync(directory); }) == 0) return Fault::None;
    // Some file systems cannot sync a directory and say EINVAL: nothing to do there.
    return errno == EINVAL ? Fault::None : lastFault();
  }

  std::size_t gatherMapped(Handle file, std::uint64_t length, std::uint64_t offset,
                           std::size_t count, std::size_t stride, std::size_t field,
                           std::size_t width, unsigned char* out) override {
    auto [it, fresh] = mapped_.try_emplace(file);
    Mapping& mapping = it->second;
    if (fresh) mapping = mapWhole(file, length);
    if (mapping.data == nullptr || offset < mapping.released || offset >= mapping.size) return 0;
    std::size_t bytes = std::min<std::uint64_t>(count * stride, mapping.size - offset);
    std::size_t got = posix::gatherGuarded(mapping.data + offset, bytes, bytes / stride, stride,
                                           field, width, out);
    // Let go as it goes, so that memory does not grow with the file; a window that fails to go
    // stays mapped until the close, which loses nothing.
    if (munmap(const_cast<unsigned char*>(mapping.data) + offset, bytes) == 0) {
      mapping.released = offset + bytes;
    }
    return got;
  }

 private:
  // Opens `name` in `directory` without following a link, and checks that what was opened is
  // what the look saw: of type `type`, the same inode. A link met where something else was seen
  // (ELOOP), or a non-directory where a directory was (ENOTDIR), has been put there since.
  static Result<Handle> openLooked(Handle directory, const std::string& name,
                                   const EntryInfo& looked, int flags, mode_t type,
                                   struct stat* seen = nullptr) {
    int fd =
        again([&] { return openat(directory, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0); });
    if (fd < 0) {
      if (errno == ELOOP || errno == ENOTDIR) return {-1, Fault::Changed};
      return failed<Handle>();
    }
    struct stat st;
    if (again([&] { return fstat(fd, &st); }) != 0) {
      Fault fault = lastFault();
      ::close(fd);
      return {-1, fault};
    }
    if ((st.st_mode & S_IFMT) != type || !sameAs(st, looked)) {
      ::close(fd);
      return {-1, Fault::Changed};
    }
    if (seen != nullptr) *seen = st;
    return {fd, Fault::None};
  }

  // A file mapped for gathers: the whole of it when first gathered from, and how much of it from
  // the start has been let go. No data where it is not to be mapped.
  struct Mapping {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    std::size_t released = 0;
  };

  // The mapping of `file` for its gathers, or none: where the file cannot be mapped, or where the
  // page cache holds it in small pages, as it holds a file just written in record-sized writes.
  // A mapping pays a fault for every 64 KiB of those and tears each down again, where a read
  // copies them faster; a file read back from disk is held in large pages, one fault each, and
  // a mapping reads it in a fraction of a read's time (bench/README.md). A file smaller than two
  // windows of the tally takes little time either way, and is mapped without asking.
  static Mapping mapWhole(Handle file, std::uint64_t length) {
    if (length == 0 || length > SIZE_MAX) return {};
    auto size = static_cast<std::size_t>(length);
    constexpr std::size_t kAskFrom = 8 << 20;
    constexpr std::size_t kLargePage = 2 << 20;
    // The middle stands for the file: its start may still be in the small pages that the
    // kernel's read-ahead begins with.
    if (size >= kAskFrom && !inLargePages(file, size / 2 / kLargePage * kLargePage)) return {};
    void* data = mmap(nullptr, size, PROT_READ, MAP_SHARED, file, 0);
    if (data == MAP_FAILED) return {};
    return {static_cast<const unsigned char*>(data), size, 0};
  }

  // Whether the page cache holds the 2 MiB of `file` from `offset` in one large page. The first
  // touch of a large page maps all of it; of a small one, the 64 KiB around it. So a second
  // touch 1 MiB on faults again only in small pages: the kernel's count of the process's page
  // faults says which, the same every time for the same cache. The first touch also brings in
  // every page of the gather's own, so that the second takes no fault but its own.
  static bool inLargePages(Handle file, std::uint64_t offset) {
    constexpr std::size_t kLargePage = 2 << 20;
    void* data = mmap(nullptr, kLargePage, PROT_READ, MAP_SHARED, file, static_cast<off_t>(offset));
    if (data == MAP_FAILED) return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    unsigned char byte = 0;
    bool large = posix::gatherGuarded(bytes, kLargePage, 1, 0, 0, 1, &byte) == 1;
    long before = minorFaults();
    large = large &&
            posix::gatherGuarded(bytes + kLargePage / 2, kLargePage / 2, 1, 0, 0, 1, &byte) == 1 &&
            minorFaults() == before;
    munmap(data, kLargePage);
    return large;
  }

  std::map<Handle, TemporaryName> temporaries_;     // open temporary files and where they are
  std::map<Handle, Mapping> mapped_;                // files gathered from, until their close
  std::map<Handle, std::vector<NotKept>> notKept_;  // what a temporary could not take over
};

// One object is both: the process's calls share the host's error mapping and its paths.
PosixFiles& host() {
  static PosixFiles files;
  return files;
}

}  // namespace

Files& systemFiles() { return host(); }

Process& systemProcess() { return host(); }

}  // namespace palvex::host
