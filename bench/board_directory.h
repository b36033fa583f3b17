// Where the benchmark keeps its boards: a directory whose files can come from a disk.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace palvex::bench {

/// The name of the file system `directory` is on when that file system keeps its files in memory
/// alone (tmpfs, ramfs): a file there never leaves the page cache, so it cannot be read back from
/// a disk, and a sync there writes nothing. Otherwise, or when the file system cannot be told,
/// nothing.
std::optional<std::string> memoryFileSystem(const std::filesystem::path& directory);

}  // namespace palvex::bench
