// Text lines from an Input channel: CR or CR LF ends a line, an LF alone is an ordinary byte,
// NUL bytes are dropped and a Ctrl-Z ends the data. Data with no CR at all before their Ctrl-Z
// were written on the host: there an LF ends a line instead.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "runtime/file_access.h"
#include "runtime/utf16_form.h"

namespace palvex {

/// The longest line, in kept bytes; one byte more is error 5.
inline constexpr std::size_t kMaxLineLength = 32766;

/// The lines of one Input channel, which stays open while they are read.
class LineReader {
 public:
  LineReader(FileTable& files, int channel) : files_(files), channel_(channel) {}

  /// Lets LF end the lines when the data hold no CR at all; before the first line is read.
  void chooseLineEnds();
  /// Whether an LF ends a line, as chooseLineEnds found.
  bool lfEndsLines() const { return lfEndsLines_; }
  /// The UTF-16 the data's first block shows, as chooseLineEnds found; it changes no reading.
  std::optional<Utf16Form> utf16() const { return utf16_; }
  /// True when the data start with the UTF-8 byte-order mark and are valid UTF-8 up to their
  /// end or first Ctrl-Z; reads at fixed offsets, so anytime.
  bool hasUtf8Mark();
  /// The next line, without its line end. Throws 62 when no byte is left, 5 for a line too long.
  std::string readLine();
  /// True exactly when the next readLine would throw 62; consumes nothing.
  bool atEndOfFile();

 private:
  std::optional<unsigned char> readByte();
  // Gives back the byte the last readByte delivered.
  void unreadByte() { --bufferPos_; }

  FileTable& files_;
  int channel_;
  std::array<unsigned char, kChannelBufferSize> buffer_{};
  std::size_t bufferPos_ = 0;    // the next byte to deliver
  std::size_t bufferCount_ = 0;  // bytes the last block read put in the buffer
  bool dataAvailable_ = true;    // cleared for good at the end of the data
  bool lfEndsLines_ = false;     // the data hold no CR, so an LF ends a line
  std::optional<Utf16Form> utf16_;
};

}  // namespace palvex
