#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "support/platform.h"

namespace palvex::testing {

bool onWindows() { return false; }

bool runningAsRoot() { return geteuid() == 0; }

int openHandleCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// The POSIX host has C: alone.
char absentDriveLetter() { return 'D'; }

std::pair<std::uint32_t, std::uint32_t> ownerOf(const std::filesystem::path& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) throw std::runtime_error("lstat " + path.string());
  return {st.st_uid, st.st_gid};
}

void changeOwner(const std::filesystem::path& path, std::uint32_t owner, std::uint32_t group) {
  if (lchown(path.c_str(), owner, group) != 0) throw std::runtime_error("lchown " + path.string());
}

int lockFile(const std::filesystem::path& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || flock(fd, LOCK_EX) != 0) throw std::runtime_error("flock " + path.string());
  return fd;
}

void unlockFile(int lock) { close(lock); }

void makeHiddenSystem(const std::filesystem::path&) {
  throw std::logic_error("POSIX files have no attributes");
}

bool isHiddenSystem(const std::filesystem::path&) {
  throw std::logic_error("POSIX files have no attributes");
}

}  // namespace palvex::testing
