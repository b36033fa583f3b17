// The gather from a mapped view of the user file, guarded: a file shrunk under the mapping raises
// SIGBUS at a page it no longer reaches, which ends the gather, not the process.
#pragma once

#include <cstddef>

#include "host/files.h"

namespace palvex::host::posix {

/// Copies `width` bytes from `offset` of each of `count` records of `stride` bytes from the
/// `size` mapped bytes at `data` into `out`, in order; returns how many it copied before a page
/// the file no longer reaches.
std::size_t gatherGuarded(const unsigned char* data, std::size_t size, std::size_t count,
                          std::size_t stride, std::size_t offset, std::size_t width,
                          unsigned char* out);

}  // namespace palvex::host::posix
