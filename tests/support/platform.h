// What a test needs to know of the platform it runs on, asked without a platform header.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

namespace palvex::test_support {

/// Whether this is the Windows host (in CI: the cross build under Wine).
bool onWindows();
/// Whether the process has root's privileges, which bypass file permissions.
bool runningAsRoot();
/// How many files, pipes and other handles the process holds open.
int openHandleCount();
/// A drive letter the machine does not have.
char absentDriveLetter();
/// POSIX only: the owner and group of `path` itself, not of a link's target; and gives it others.
std::pair<std::uint32_t, std::uint32_t> ownerOf(const std::filesystem::path& path);
void changeOwner(const std::filesystem::path& path, std::uint32_t owner, std::uint32_t group);
/// POSIX only: "uid N (name)" and "group N (name)" as the system's name service gives them, as a
/// failure names an account.
std::string userNameOf(std::uint32_t user);
std::string groupNameOf(std::uint32_t group);
/// POSIX only: holds an exclusive flock on `path` until unlockFile is given what this returns.
int lockFile(const std::filesystem::path& path);
void unlockFile(int lock);
/// Windows only: gives a file the hidden and system attributes, or tells whether it has both.
void makeHiddenSystem(const std::filesystem::path& file);
bool isHiddenSystem(const std::filesystem::path& file);
/// POSIX only: the page faults it takes to touch every 4 KiB of `size` bytes of `file` from
/// `offset`, freshly mapped: one per large page the page cache holds them in, more in small ones.
long faultsToTouch(const std::filesystem::path& file, std::uint64_t offset, std::size_t size);
/// POSIX only: makes the page cache drop `file` and reads it back whole, as after a read from disk.
void readBackFromDisk(const std::filesystem::path& file);

}  // namespace palvex::test_support
