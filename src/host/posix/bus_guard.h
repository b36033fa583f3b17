// The gather from a mapped view of the user file, guarded: a file shrunk under the mapping raises
// SIGBUS at a page it no longer reaches, which ends the gather, not the process.
#pragma once

#include <cstddef>

#include "host/files.h"

namespace palvex::host::posix {

/// The host's gatherFromView: what it copies before a page the file no longer reaches.
std::size_t gatherGuarded(const View& view, std::size_t count, std::size_t stride,
                          std::size_t offset, std::size_t width, unsigned char* out);

}  // namespace palvex::host::posix
