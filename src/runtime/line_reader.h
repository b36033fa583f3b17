// Text lines from an Input channel: CR or CR LF ends a line, an LF alone is an ordinary byte,
// NUL bytes are dropped and a Ctrl-Z ends the data. Data with no CR at all before their Ctrl-Z
// were written on the host: there an LF ends a line instead.
#pragma once

#include <optional>
#include <string>

#include "runtime/file_access.h"

namespace palvex {

/// The longest line, in kept bytes; one byte more is error 5.
inline constexpr std::size_t kMaxLineLength = 32766;

/// Lets LF end the lines of an Input channel whose data hold no CR at all; before the first read.
void chooseLineEnds(FileTable& files, int channel);
/// True when the data of an Input channel start with the UTF-8 byte-order mark and are valid
/// UTF-8 up to their end or first Ctrl-Z; reads at fixed offsets, so anytime.
bool hasUtf8Mark(FileTable& files, int channel);
/// The next byte of an Input channel, or nullopt at the end of the data (end of file or Ctrl-Z).
std::optional<unsigned char> readByte(FileTable& files, int channel);
/// Gives back the byte the last readByte delivered. Precondition: that call delivered a byte.
void unreadByte(FileTable& files, int channel);
/// The next line, without its line end. Throws 62 when no byte is left, 5 for a line too long.
std::string readLine(FileTable& files, int channel);
/// True exactly when the next readLine would throw 62; consumes nothing.
bool atEndOfFile(FileTable& files, int channel);

}  // namespace palvex
