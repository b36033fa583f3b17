#include "runtime/line_reader.h"

#include <algorithm>
#include <array>
#include <new>

#include "host/utf8.h"
#include "runtime/runtime_error.h"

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

void LineReader::chooseLineEnds() {
  std::array<unsigned char, kChannelBufferSize> block{};
  for (std::uint64_t offset = 0;; offset += block.size()) {
    std::size_t got = files_.readBlock(channel_, offset, block.data(), block.size());
    if (offset == 0) utf16_ = utf16FormOf({reinterpret_cast<const char*>(block.data()), got});
    auto end = block.begin() + static_cast<std::ptrdiff_t>(got);
    auto mark =
        std::find_if(block.begin(), end, [](unsigned char b) { return b == kCr || b == kCtrlZ; });
    if (mark != end) {
      lfEndsLines_ = *mark == kCtrlZ;
      return;
    }
    // A positioned read is short only at the end of the file.
    if (got < block.size()) {
      lfEndsLines_ = true;
      return;
    }
  }
}

bool LineReader::hasUtf8Mark() {
  constexpr std::array<unsigned char, 3> kMark = {0xEF, 0xBB, 0xBF};
  std::array<unsigned char, kChannelBufferSize> block{};
  host::Utf8Check check;
  for (std::uint64_t offset = 0;; offset += block.size()) {
    std::size_t got = files_.readBlock(channel_, offset, block.data(), block.size());
    if (offset == 0 &&
        (got < kMark.size() || !std::equal(kMark.begin(), kMark.end(), block.begin()))) {
      return false;
    }
    for (std::size_t i = 0; i < got; ++i) {
      if (block[i] == kCtrlZ) return check.valid();
      check.add(block[i]);
      if (check.broken()) return false;
    }
    if (got < block.size()) return check.valid();
  }
}

std::optional<unsigned char> LineReader::readByte() {
  if (!dataAvailable_) return std::nullopt;
  if (bufferPos_ == bufferCount_) {
    std::size_t got = files_.readNext(channel_, buffer_.data(), buffer_.size());
    if (got == 0) {
      dataAvailable_ = false;
      return std::nullopt;
    }
    bufferCount_ = got;
    bufferPos_ = 0;
  }
  unsigned char byte = buffer_[bufferPos_++];
  if (byte == kCtrlZ) {
    --bufferPos_;
    dataAvailable_ = false;
    return std::nullopt;
  }
  return byte;
}

std::string LineReader::readLine() {
  auto byte = readByte();
  if (!byte) throw RuntimeError(kInputPastEnd, Operation::ReadLine);
  LineBuilder line;
  bool afterLf = false;  // the byte just handled was a stored LF
  for (; byte; byte = readByte()) {
    if (*byte == kLf && lfEndsLines_) break;
    if (*byte == kCr && !afterLf) {
      auto next = readByte();
      if (next && *next != kLf) unreadByte();
      break;
    }
    afterLf = *byte == kLf;
    if (*byte != kNul) line.keep(*byte);
  }
  return line.take();
}

bool LineReader::atEndOfFile() {
  if (!dataAvailable_) return true;
  if (!readByte()) return true;
  unreadByte();
  return false;
}

}  // namespace palvex
