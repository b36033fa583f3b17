#include "runtime/line_reader.h"

#include <algorithm>
#include <array>
#include <new>

#include "runtime/runtime_error.h"
#include "runtime/utf8.h"

namespace palvex {
namespace {

constexpr unsigned char kNul = 0;
constexpr unsigned char kLf = 10;
constexpr unsigned char kCr = 13;
constexpr unsigned char kCtrlZ = 26;

// Kept bytes are staged and appended 255 at a time, so a long line costs one allocation per
// staging area rather than one per byte.
class LineBuilder {
 public:
  void keep(unsigned char byte) {
    if (line_.size() + count_ >= kMaxLineLength) {
      throw RuntimeError(kIllegalFunctionCall, Operation::ReadLine);
    }
    staging_[count_++] = static_cast<char>(byte);
    if (count_ == staging_.size()) flush();
  }

  std::string take() {
    flush();
    return std::move(line_);
  }

 private:
  void flush() {
    try {
      line_.append(staging_.data(), count_);
    } catch (const std::bad_alloc&) {
      throw RuntimeError(kOutOfStringSpace, Operation::ReadLine);
    }
    count_ = 0;
  }

  std::string line_;
  std::array<char, 255> staging_{};
  std::size_t count_ = 0;
};

}  // namespace

void chooseLineEnds(FileTable& files, int channel) {
  FileChannel& in = files.openChannel(channel);
  std::array<unsigned char, kChannelBufferSize> block{};
  for (std::uint64_t offset = 0;; offset += block.size()) {
    auto got = files.host().readAt(in.file, block.data(), block.size(), offset);
    if (!got.ok()) throw RuntimeError(transferError(got.fault), Operation::ReadLine);
    auto end = block.begin() + static_cast<std::ptrdiff_t>(got.value);
    auto mark =
        std::find_if(block.begin(), end, [](unsigned char b) { return b == kCr || b == kCtrlZ; });
    if (mark != end) {
      in.lfEndsLines = *mark == kCtrlZ;
      return;
    }
    // A positioned read is short only at the end of the file.
    if (got.value < block.size()) {
      in.lfEndsLines = true;
      return;
    }
  }
}

bool hasUtf8Mark(FileTable& files, int channel) {
  constexpr std::array<unsigned char, 3> kMark = {0xEF, 0xBB, 0xBF};
  FileChannel& in = files.openChannel(channel);
  std::array<unsigned char, kChannelBufferSize> block{};
  Utf8Check check;
  for (std::uint64_t offset = 0;; offset += block.size()) {
    auto got = files.host().readAt(in.file, block.data(), block.size(), offset);
    if (!got.ok()) throw RuntimeError(transferError(got.fault), Operation::ReadLine);
    if (offset == 0 && (got.value < kMark.size() || !std::equal(kMark.begin(), kMark.end(),
                                                               block.begin()))) {
      return false;
    }
    for (std::size_t i = 0; i < got.value; ++i) {
      if (block[i] == kCtrlZ) return check.valid();
      check.add(block[i]);
      if (check.broken()) return false;
    }
    if (got.value < block.size()) return check.valid();
  }
}

std::optional<unsigned char> readByte(FileTable& files, int channel) {
  FileChannel& in = files.openChannel(channel);
  if (!in.dataAvailable) return std::nullopt;
  if (in.bufferPos == in.bufferCount) {
    auto got = files.host().read(in.file, in.buffer.data(), in.buffer.size());
    if (!got.ok()) throw RuntimeError(transferError(got.fault), Operation::ReadLine);
    if (got.value == 0) {
      in.dataAvailable = false;
      return std::nullopt;
    }
    in.bufferCount = got.value;
    in.bufferPos = 0;
  }
  unsigned char byte = in.buffer[in.bufferPos++];
  if (byte == kCtrlZ) {
    --in.bufferPos;
    in.dataAvailable = false;
    return std::nullopt;
  }
  return byte;
}

void unreadByte(FileTable& files, int channel) { --files.openChannel(channel).bufferPos; }

std::string readLine(FileTable& files, int channel) {
  auto byte = readByte(files, channel);
  if (!byte) throw RuntimeError(kInputPastEnd, Operation::ReadLine);
  const bool lfEndsLines = files.openChannel(channel).lfEndsLines;
  LineBuilder line;
  bool afterLf = false;  // the byte just handled was a stored LF
  for (; byte; byte = readByte(files, channel)) {
    if (*byte == kLf && lfEndsLines) break;
    if (*byte == kCr && !afterLf) {
      auto next = readByte(files, channel);
      if (next && *next != kLf) unreadByte(files, channel);
      break;
    }
    afterLf = *byte == kLf;
    if (*byte != kNul) line.keep(*byte);
  }
  return line.take();
}

bool atEndOfFile(FileTable& files, int channel) {
  if (!files.openChannel(channel).dataAvailable) return true;
  if (!readByte(files, channel)) return true;
  unreadByte(files, channel);
  return false;
}

}  // namespace palvex
