#include "board_directory.h"

#include <sys/vfs.h>

namespace palvex::bench {
namespace {

// The magic numbers of <linux/magic.h>, which not every C library's headers carry.
constexpr unsigned long kTmpfs = 0x01021994;
constexpr unsigned long kRamfs = 0x858458f6;

}  // namespace

std::optional<std::string> memoryFileSystem(const std::filesystem::path& directory) {
  struct statfs facts {};
  if (statfs(directory.c_str(), &facts) != 0) return std::nullopt;
  auto type = static_cast<unsigned long>(facts.f_type);
  if (type == kTmpfs) return "tmpfs";
  if (type == kRamfs) return "ramfs";
  return std::nullopt;
}

}  // namespace palvex::bench
