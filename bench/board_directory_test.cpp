#include "board_directory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace palvex::bench {
namespace {

// The file system type /proc/mounts gives the mount point `at`, or "" for none.
std::string mountedType(const std::string& at) {
  std::ifstream mounts("/proc/mounts");
  std::string device, point, type, rest;
  std::string found;
  while (mounts >> device >> point >> type && std::getline(mounts, rest)) {
    if (point == at) found = type;  // the last mount there is the one seen
  }
  return found;
}

// The benchmark refuses a board directory in memory: checked against what the kernel's own list
// of mounts says of /dev/shm, and on /proc, which is no tmpfs.
TEST(BoardDirectory, TellsAFileSystemInMemory) {
  if (mountedType("/dev/shm") != "tmpfs") GTEST_SKIP() << "/dev/shm is no tmpfs here";
  EXPECT_EQ(memoryFileSystem("/dev/shm"), "tmpfs");
  EXPECT_EQ(memoryFileSystem("/proc"), std::nullopt);
  EXPECT_EQ(memoryFileSystem("/nonexistent/palvex-bench"), std::nullopt);
}

}  // namespace
}  // namespace palvex::bench
