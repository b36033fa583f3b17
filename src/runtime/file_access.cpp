#include "runtime/file_access.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "runtime/runtime_error.h"

namespace palvex {

using host::EntryKind;
using host::Fault;

int openError(OpenMode mode, Fault fault) {
  switch (fault) {
    case Fault::NotFound: return mode == OpenMode::Output ? kPathNotFound : kFileNotFound;
    case Fault::NotDirectory: return kPathNotFound;
    case Fault::IsDirectory:
    case Fault::AccessDenied: return kPathFileAccessError;
    case Fault::Locked:
    case Fault::ReadOnly: return kPermissionDenied;
    case Fault::Io: return kDeviceIoError;
    case Fault::NoDevice: return kDeviceUnavailable;
    case Fault::NoMedium: return kDiskNotReady;
    case Fault::WrongMedium: return kDiskMediaError;
    case Fault::NameTooLong: return kBadFileName;
    case Fault::NoSpace:
      // Only Output creates a file, so only there is a full medium a full directory.
      if (mode == OpenMode::Output) return kTooManyFiles;
      [[fallthrough]];
    default:
      switch (mode) {
        case OpenMode::Input: return kFileNotFound;
        case OpenMode::Output: return kTooManyFiles;
        case OpenMode::Random: return kPathFileAccessError;
      }
  }
  return kPathFileAccessError;
}

int transferError(Fault fault) {
  switch (fault) {
    case Fault::NoSpace: return kDiskFull;
    case Fault::Io: return kDeviceIoError;
    case Fault::Locked:
    case Fault::ReadOnly: return kPermissionDenied;
    case Fault::NoDevice: return kDeviceUnavailable;
    case Fault::NoMedium: return kDiskNotReady;
    case Fault::WrongMedium: return kDiskMediaError;
    default: return kPathFileAccessError;
  }
}

namespace {

[[noreturn]] void failOpen(OpenMode mode, Fault fault) {
  throw RuntimeError(openError(mode, fault), Operation::OpenFile);
}

void check(Fault fault, Operation operation) {
  if (fault != Fault::None) throw RuntimeError(transferError(fault), operation);
}

// The directory of an absolute host path; a root keeps its '/' ("/", "C:/").
std::string directoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == path.find('/') ? path.substr(0, slash + 1) : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// A display file is written where others may have planted links: each link among the name's own
// components is followed only where the host's rule for shared directories would follow it.
void checkLink(host::Host& host, const std::string& path, OpenMode mode) {
  if (mode != OpenMode::Output) return;
  auto trusted = host.mayFollowLink(path);
  if (!trusted.ok()) failOpen(mode, trusted.fault);
  if (!trusted.value) failOpen(mode, Fault::AccessDenied);
}

bool sameIgnoringCase(const std::string& a, const std::string& b) {
  auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

// Where a resolved name lies on the host: the path, whether its last component exists, and what
// the look-up of its exact name learned of it.
struct Located {
  std::string path;
  bool found = false;
  std::optional<host::EntryInfo> info;
};

// Each of the name's own components is matched against the directory's entries without regard to
// letter case: the exact name first, then the first match in byte order.
Located locate(host::Host& host, const ResolvedName& name, OpenMode mode) {
  std::string directory = name.hostRoot;
  for (const auto& part : name.hostDirectory) directory = joinHostPath(directory, part);
  // The drive's root and the working directory are the host's own names: only the name's own
  // components are matched without regard to case.
  if (name.components.empty()) failOpen(mode, Fault::IsDirectory);

  for (std::size_t i = 0; i < name.components.size(); ++i) {
    const std::string wanted = host.hostName(name.components[i]);
    bool last = i + 1 == name.components.size();
    std::string match;
    auto exact = host.entryInfo(joinHostPath(directory, wanted));
    if (exact.ok()) {
      match = wanted;
    } else if (exact.fault == Fault::NotDirectory) {
      throw RuntimeError(kPathNotFound, Operation::OpenFile);
    } else if (exact.fault != Fault::NotFound) {
      failOpen(mode, exact.fault);
    } else if (auto listing = host.listDirectory(directory); listing.ok()) {
      for (const auto& entry : listing.value) {
        if (sameIgnoringCase(entry, wanted) && (match.empty() || entry < match)) match = entry;
      }
    }
    if (match.empty()) {
      if (!last) throw RuntimeError(kPathNotFound, Operation::OpenFile);
      return {joinHostPath(directory, wanted), false, std::nullopt};
    }
    std::string path = joinHostPath(directory, match);
    if (last && mode != OpenMode::Output) {
      return {path, true, exact.ok() ? std::optional(exact.value) : std::nullopt};
    }
    auto info = match == wanted ? exact : host.entryInfo(path);
    if (info.ok() && info.value.isLink) checkLink(host, path, mode);
    if (last) return {path, true, info.ok() ? std::optional(info.value) : std::nullopt};
    if (!info.ok() || info.value.kind != EntryKind::Directory) {
      if (info.ok() || info.fault == Fault::NotFound || info.fault == Fault::NotDirectory) {
        throw RuntimeError(kPathNotFound, Operation::OpenFile);
      }
      failOpen(mode, info.fault);
    }
    directory = path;
  }
  return {directory, true, std::nullopt};  // not reached: the loop returns at the last component
}

}  // namespace

FileTable::FileTable(host::Host& host) : host_(host) {}

FileTable::FileTable(host::Host& host, Drives drives) : host_(host), drives_(std::move(drives)) {}

FileTable::~FileTable() { abandonAllFiles(); }

std::unique_ptr<FileChannel>& FileTable::slot(int channel) {
  if (channel < kFirstChannel || channel > kLastChannel) {
    throw std::invalid_argument("channel out of range");
  }
  return channels_[static_cast<std::size_t>(channel)];
}

FileChannel& FileTable::openChannel(int channel) {
  auto& entry = slot(channel);
  if (!entry) throw std::logic_error("channel not open");
  return *entry;
}

void FileTable::openFile(std::string_view name, int channel, int recordLength, OpenMode mode) {
  ResolvedName resolved = [&] {
    if (drives_) return resolveFileName(name, *drives_);
    std::optional<std::string> cwd;
    if (auto got = host_.currentDirectory(); got.ok()) cwd = got.value;
    return resolveFileName(name, hostDrives(host_.systemDrives(), cwd));
  }();
  auto& entry = slot(channel);
  if (entry) throw RuntimeError(kFileAlreadyOpen, Operation::OpenFile);

  Located located = locate(host_, resolved, mode);
  auto opened = std::make_unique<FileChannel>();
  opened->mode = mode;
  opened->fullName = resolved.fullName;
  if (mode == OpenMode::Random) {
    opened->recordLength = recordLength == kDefaultRecordLength ? 128 : recordLength;
  }

  if (mode == OpenMode::Input || mode == OpenMode::Random) {
    // Random only ever reads: a missing user file is reported, never created.
    if (!located.found) failOpen(mode, Fault::NotFound);
    auto file = host_.openForReading(located.path);
    if (!file.ok()) failOpen(mode, file.fault);
    auto info = host_.fileInfo(file.value);
    if (!info.ok() || info.value.kind == EntryKind::Directory) {
      host_.close(file.value);
      failOpen(mode, info.ok() ? Fault::IsDirectory : info.fault);
    }
    opened->file = file.value;
    entry = std::move(opened);
    return;
  }

  // Output: everything that would refuse the file is met here, before a byte is written; the old
  // file is not touched until close.
  std::optional<host::EntryInfo> like;
  std::string target = located.path;
  std::optional<host::EntryInfo> named = located.info;
  if (located.found && !named) {
    // Found under another letter case, or a link that leads nowhere: what it is comes only now.
    auto info = host_.entryInfo(located.path);
    if (info.ok()) {
      named = info.value;
      // A link that led nowhere at the first look may lead somewhere now: judge it here too.
      if (named->isLink) checkLink(host_, located.path, mode);
    } else if (info.fault != Fault::NotFound) {
      failOpen(mode, info.fault);
    }
  }
  if (named) {
    if (named->kind == EntryKind::Directory) failOpen(mode, Fault::IsDirectory);
    auto probe = host_.openForWriting(located.path);
    if (!probe.ok()) failOpen(mode, probe.fault);
    // What the new file keeps is taken from the file the probe holds: a look-up by name could
    // already find another file, or none.
    auto held = host_.fileInfo(probe.value);
    host_.close(probe.value);
    if (!held.ok()) failOpen(mode, held.fault);
    like = held.value;
    if (named->isLink) {
      // A link stays a link: the file it points to is the one replaced.
      auto real = host_.realPath(located.path);
      if (!real.ok()) failOpen(mode, real.fault);
      target = real.value;
    }
  }
  auto directory = host_.openDirectory(directoryOf(target));
  if (!directory.ok()) failOpen(mode, directory.fault);
  host_.removeStaleTemporaries(directory.value);
  auto temporary = host_.createTemporary(directory.value, like);
  if (!temporary.ok()) {
    host_.close(directory.value);
    failOpen(mode, temporary.fault);
  }
  opened->directory = directory.value;
  opened->targetName = baseNameOf(target);
  opened->file = temporary.value;
  entry = std::move(opened);
}

std::int64_t FileTable::fileLength(int channel) {
  auto info = host_.fileInfo(openChannel(channel).file);
  check(info.fault, Operation::FileLength);
  return static_cast<std::int64_t>(info.value.size);
}

void FileTable::readRecord(int channel, std::int32_t record, unsigned char* destination,
                           std::size_t length) {
  if (record < 1) throw RuntimeError(kBadRecordNumber, Operation::ReadRecord);
  FileChannel& open = openChannel(channel);
  std::uint64_t position =
      static_cast<std::uint64_t>(record - 1) * static_cast<std::uint64_t>(open.recordLength);
  if (position > std::numeric_limits<std::uint32_t>::max()) {
    throw RuntimeError(kBadRecordNumber, Operation::ReadRecord);
  }
  auto got = host_.readAt(open.file, destination, length, position);
  check(got.fault, Operation::ReadRecord);
  std::memset(destination + got.value, 0, length - got.value);
}

std::size_t FileTable::readBlock(int channel, std::uint64_t offset, unsigned char* destination,
                                 std::size_t length) {
  auto got = host_.readAt(openChannel(channel).file, destination, length, offset);
  check(got.fault, Operation::ReadBlock);
  return got.value;
}

std::optional<host::View> FileTable::mapBlock(int channel, std::uint64_t offset,
                                              std::size_t length) {
  auto view = host_.mapView(openChannel(channel).file, offset, length);
  if (!view.ok()) return std::nullopt;
  return view.value;
}

void FileTable::releaseBlock(const host::View& view) { host_.releaseView(view); }

void FileTable::writeOut(FileChannel& channel) {
  if (channel.bufferPos == 0) return;
  auto taken = host_.write(channel.file, channel.buffer.data(), channel.bufferPos);
  check(taken.fault, Operation::WriteText);
  if (taken.value < channel.bufferPos) throw RuntimeError(kDiskFull, Operation::WriteText);
  channel.bufferPos = 0;
}

void FileTable::writeText(int channel, std::string_view bytes) {
  FileChannel& open = openChannel(channel);
  while (!bytes.empty()) {
    // A full buffer goes out only when another byte arrives, so a block of 512 is written at the
    // 513th byte and whatever is left waits for close.
    if (open.bufferPos == kChannelBufferSize) writeOut(open);
    std::size_t room = kChannelBufferSize - open.bufferPos;
    std::size_t take = std::min(room, bytes.size());
    std::memcpy(open.buffer.data() + open.bufferPos, bytes.data(), take);
    open.bufferPos += take;
    bytes.remove_prefix(take);
  }
}

void FileTable::writeLineEnd(int channel) { writeText(channel, "\r\n"); }

void FileTable::closeFile(int channel) {
  auto& entry = slot(channel);
  if (!entry) return;
  std::unique_ptr<FileChannel> open = std::move(entry);
  if (open->mode != OpenMode::Output) {
    check(host_.close(open->file), Operation::CloseFile);
    return;
  }
  try {
    writeOut(*open);
    check(host_.sync(open->file), Operation::CloseFile);
    check(host_.commitTemporary(open->file, open->directory, open->targetName),
          Operation::CloseFile);
  } catch (...) {
    host_.discardTemporary(open->file);
    host_.close(open->directory);
    throw;
  }
  // The new file is in place and complete; a failure from here on is still reported.
  Fault closed = host_.close(open->file);
  Fault synced = host_.syncDirectory(open->directory);
  host_.close(open->directory);
  check(synced, Operation::CloseFile);
  check(closed, Operation::CloseFile);
}

void FileTable::closeAllFiles() {
  for (int channel = kFirstChannel; channel <= kLastChannel; ++channel) closeFile(channel);
}

void FileTable::abandonAllFiles() {
  for (auto& entry : channels_) {
    if (!entry) continue;
    if (entry->mode == OpenMode::Output) {
      host_.discardTemporary(entry->file);
      host_.close(entry->directory);
    } else {
      host_.close(entry->file);
    }
    entry.reset();
  }
}

}  // namespace palvex
