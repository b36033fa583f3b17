// Makes user files of our own for the example board, the tests and the benchmark.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace palvex::tools {

/// The security levels of `users` callers, the same for the same seed on every platform.
std::vector<std::int16_t> generateLevels(std::uint64_t users, std::uint32_t seed);

/// Writes a user file of 1024-byte records, one per level, each named and carrying its level
/// at offset 408 (16-bit, low byte first).
void writeUserFile(const std::filesystem::path& path, const std::vector<std::int16_t>& levels);

}  // namespace palvex::tools
