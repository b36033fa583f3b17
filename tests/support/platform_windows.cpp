#include <windows.h>

#include <cstdint>
#include <stdexcept>

#include "support/platform.h"

namespace palvex::test_support {

bool onWindows() { return true; }

bool runningAsRoot() { return false; }

// GetProcessHandleCount says 0 under Wine. Handles are numbered in steps of 4, each new one taking
// the lowest free number, so those that answer up to a long run of free numbers are all there are.
int openHandleCount() {
  constexpr int kGap = 64;
  int count = 0;
  int free = 0;
  for (std::uintptr_t value = 4; free < kGap; value += 4) {
    DWORD flags;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
      ++count;
      free = 0;
    } else {
      ++free;
    }
  }
  return count;
}

char absentDriveLetter() {
  DWORD drives = GetLogicalDrives();
  for (char letter = 'D'; letter <= 'Z'; ++letter) {
    if (!(drives & (1u << (letter - 'A')))) return letter;
  }
  return 'A';
}

std::pair<std::uint32_t, std::uint32_t> ownerOf(const std::filesystem::path&) {
  throw std::logic_error("Windows files have no POSIX owner");
}

void changeOwner(const std::filesystem::path&, std::uint32_t, std::uint32_t) {
  throw std::logic_error("Windows files have no POSIX owner");
}

std::string userNameOf(std::uint32_t) { throw std::logic_error("Windows has no POSIX users"); }

std::string groupNameOf(std::uint32_t) { throw std::logic_error("Windows has no POSIX groups"); }

int lockFile(const std::filesystem::path&) { throw std::logic_error("no flock on Windows"); }

void unlockFile(int) { throw std::logic_error("no flock on Windows"); }
long faultsToTouch(const std::filesystem::path&, std::uint64_t, std::size_t) {
  throw std::logic_error("the Windows host never maps files");
}

void readBackFromDisk(const std::filesystem::path&) {
  throw std::logic_error("the Windows host never maps files");
}

void makeHiddenSystem(const std::filesystem::path& file) {
  SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
}

bool isHiddenSystem(const std::filesystem::path& file) {
  DWORD attributes = GetFileAttributesW(file.c_str());
  constexpr DWORD kBoth = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & kBoth) == kBoth;
}

}  // namespace palvex::test_support
