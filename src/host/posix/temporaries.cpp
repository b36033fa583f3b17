#include "host/posix/temporaries.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "host/posix/system_calls.h"

namespace palvex::host::posix::temporaries {

namespace {

constexpr const char* kTemporaryPrefix = ".palvex-";
constexpr const char* kTemporarySuffix = ".tmp";

}  // namespace

// A name that nothing else uses: process id, a counter and the time, which keeps two processes
// of one id in different namespaces apart as random bits did, without the system calls of
// reading /dev/urandom. Made with O_EXCL or linkat, so a clash is detected and another name
// taken, never overwritten.
std::string freshName() {
  static std::atomic<unsigned> counter{0};
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  char name[64];
  std::snprintf(name, sizeof name, "%s%ld-%u-%08lx%s", kTemporaryPrefix,
                static_cast<long>(getpid()), counter++, static_cast<unsigned long>(now.tv_nsec),
                kTemporarySuffix);
  return name;
}

bool isTemporaryName(std::string_view name) {
  return name.size() > std::strlen(kTemporaryPrefix) + std::strlen(kTemporarySuffix) &&
         name.starts_with(kTemporaryPrefix) && name.ends_with(kTemporarySuffix);
}

// The old file's owner and group, where the running user may give them: root always may, others
// only their own id and groups they belong to. Anything else is no failure.
int giveOwnership(int fd, const EntryInfo& like) {
  if (again([&] { return fchown(fd, like.owner, like.group); }) == 0) return 0;
  if (errno != EPERM) return -1;
  if (again([&] { return fchown(fd, static_cast<uid_t>(-1), like.group); }) == 0 ||
      errno == EPERM) {
    return 0;
  }
  return -1;
}

namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `name` in `directory` is the open file `fd`: 1 it is, 0 it is another or none, -1 the
// host cannot tell.
int nameIsFile(int directory, const char* name, int fd) {
  struct stat named, held;
  if (again([&] { return fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW); }) != 0) {
    return errno == ENOENT ? 0 : -1;
  }
  if (again([&] { return fstat(fd, &held); }) != 0) return -1;
  return sameFile(named, held) ? 1 : 0;
}

}  // namespace

// A live run holds an exclusive lock on its temporary from creation to replace; a later run
// removes only one it can lock. Where the file system has no locks the file goes unlocked.
bool lockTemporary(int fd) {
  return again([&] { return flock(fd, LOCK_EX | LOCK_NB); }) == 0 || errno != EWOULDBLOCK;
}

namespace {

// A named file exists for an instant before its lock, when another run's removal of stale
// temporaries may take it. A file lost so is given up (removed, where the name is still ours) for
// another name; after a few such losses the open fails rather than race someone who locks every
// new file.
constexpr int kLockTries = 8;

}  // namespace

int createNamedTemporary(int directory, std::string& name) {
  for (int tries = 0; tries < kLockTries;) {
    name = freshName();
    int fd = again([&] {
      return openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                    0666);
    });
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    if (!lockTemporary(fd)) {
      if (nameIsFile(directory, name.c_str(), fd) == 1) {
        again([&] { return unlinkat(directory, name.c_str(), 0); });
      }
    } else if (nameIsFile(directory, name.c_str(), fd) != 0) {
      return fd;
    }
    ::close(fd);
    ++tries;
  }
  errno = EWOULDBLOCK;
  return -1;
}

namespace {

// A stale temporary: a regular file of Palvex's pattern, of the running user (any, for root),
// with no other name, that no live run holds. Judged again on the file that is opened and
// locked, since another account may swap the name for another file in a shared directory.
bool mayRemove(const struct stat& st) {
  uid_t user = geteuid();
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && (user == 0 || st.st_uid == user);
}

}  // namespace

void removeIfStale(int directory, const char* name) {
  struct stat named;
  if (again([&] { return fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW); }) != 0 ||
      !mayRemove(named)) {
    return;
  }
  // O_NONBLOCK: a FIFO swapped in for the file cannot hang the run.
  int fd = again([&] {
    return openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  });
  if (fd < 0) return;
  struct stat held;
  if (again([&] { return flock(fd, LOCK_EX | LOCK_NB); }) == 0 &&
      again([&] { return fstat(fd, &held); }) == 0 && mayRemove(held) &&
      nameIsFile(directory, name, fd) == 1) {
    again([&] { return unlinkat(directory, name, 0); });
  }
  ::close(fd);
}

}  // namespace palvex::host::posix::temporaries
