#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/platform.h"

namespace palvex::test_support {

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

// The test process has the C library's name service, which palvex, linked whole, does without.
std::string userNameOf(std::uint32_t user) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return "uid " + std::to_string(user);
  }
  return "uid " + std::to_string(user) + " (" + found->pw_name + ")";
}

std::string groupNameOf(std::uint32_t group) {
  struct group entry {};
  struct group* found = nullptr;
  std::vector<char> buffer(16384);
  if (getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return "group " + std::to_string(group);
  }
  return "group " + std::to_string(group) + " (" + found->gr_name + ")";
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

namespace {

// Touches every 4 KiB of `size` bytes at `bytes`. Not instrumented by a sanitizer: its shadow
// memory would take faults of its own, as many as the mapping's small pages.
__attribute__((no_sanitize("address"))) void touchEveryPage(const volatile unsigned char* bytes,
                                                            std::size_t size) {
  for (std::size_t at = 0; at < size; at += 4096) (void)bytes[at];
}

}  // namespace

long faultsToTouch(const std::filesystem::path& file, std::uint64_t offset, std::size_t size) {
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("open " + file.string());
  void* data = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(offset));
  close(fd);
  if (data == MAP_FAILED) throw std::runtime_error("mmap " + file.string());
  auto faults = [] {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
  };
  const volatile unsigned char* bytes = static_cast<const unsigned char*>(data);
  long before = faults();
  touchEveryPage(bytes, size);
  long taken = faults() - before;
  munmap(data, size);
  return taken;
}

void readBackFromDisk(const std::filesystem::path& file) {
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("open " + file.string());
  // Clean pages only can be dropped.
  fsync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  std::vector<char> buffer(1 << 20);
  while (read(fd, buffer.data(), buffer.size()) > 0) {
  }
  close(fd);
}

}  // namespace palvex::test_support
