#include "runtime/file_access.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <utility>

#include "runtime/ascii.h"
#include "runtime/held_directory.h"
#include "runtime/name_walk.h"
#include "runtime/runtime_error.h"

namespace palvex {

using host::EntryKind;
using host::Fault;

// One open file. Input and Random keep only the file; an Output channel buffers what it is
// given, and its bytes go to an unnamed temporary file in `directory`, held open from the open
// on, which replaces the file `targetName` there at close.
struct FileChannel {
  OpenMode mode = OpenMode::Input;
  host::Handle file = -1;
  int recordLength = static_cast<int>(kChannelBufferSize);
  std::array<unsigned char, kChannelBufferSize> buffer{};
  std::size_t bufferPos = 0;  // bytes held
  host::Handle directory = -1;
  std::string targetName;
  // What the walk saw of an Input or Random channel's file.
  host::EntryInfo entry;
  std::vector<NotKeptFrom> notKept;  // what the new file could not take over of the old one
};

namespace {

// The run-time error for a failed read, write, sync, rename or close.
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

}  // namespace

namespace {

void check(Fault fault, Operation operation) {
  if (fault != Fault::None) throw RuntimeError(transferError(fault), operation);
}

// A directory that was only read, or a probe that wrote nothing: a refused close loses nothing.
void closeQuietly(host::Files& host, host::Handle handle) { host.close(handle); }

}  // namespace

FileTable::FileTable(host::Files& host) : host_(host) {}

FileTable::FileTable(host::Files& host, Drives drives) : host_(host), drives_(std::move(drives)) {}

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

ResolvedName FileTable::resolve(std::string_view name) {
  std::optional<Drives> drives = drives_;
  try {
    if (!drives) {
      std::optional<std::string> cwd;
      if (auto got = host_.currentDirectory(); got.ok()) cwd = got.value;
      drives = hostDrives(host_.systemDrives(), cwd);
    }
    return resolveFileName(name, *drives);
  } catch (RuntimeError& error) {
    // A name refused before it reaches the host is explained by the name alone, and a drive
    // that is none of the run's by the drives it has.
    error.context().file = FileContext{std::string(name), {}, FileProblem::Unknown, {}, {}};
    if (error.number() == kDeviceUnavailable && drives && name.size() >= 2 && name[1] == ':' &&
        !drives->root(upperAscii(name[0]))) {
      DriveContext drive{upperAscii(name[0]), {}, drives_.has_value()};
      for (char letter = 'A'; letter <= 'Z'; ++letter) {
        if (const std::string* root = drives->root(letter)) drive.roots.emplace_back(letter, *root);
      }
      error.context().drive = std::move(drive);
    }
    throw;
  }
}

namespace {

// What a walked name's own look refuses, before anything is opened (docs/reliability.md).
void judge(host::Files& host, const WalkedName& walked, OpenMode mode, const FileContext& where,
           const std::vector<host::EntryInfo>& inputs) {
  if (!walked.entry) {
    // Random only ever reads: a missing user file is reported, never created.
    if (mode != OpenMode::Output) failOpen(mode, Fault::NotFound, where);
    return;
  }
  if (walked.entry->kind == EntryKind::Special) {
    FileContext context = where;
    context.problem = FileProblem::NotAFile;
    throw RuntimeError(kDeviceUnavailable, Operation::OpenFile, std::move(context));
  }
  if (walked.entry->kind == EntryKind::Directory) failOpen(mode, Fault::IsDirectory, where);
  if (mode != OpenMode::Output) return;
  auto isOwn = [&](const host::EntryInfo& file) { return host::sameFile(file, *walked.entry); };
  auto streams = host.standardStreams();
  if (std::any_of(inputs.begin(), inputs.end(), isOwn) ||
      std::any_of(streams.begin(), streams.end(), isOwn)) {
    failOpen(mode, Fault::AccessDenied, where, FileProblem::OwnFile);
  }
}

// Where a walk ended, and what was opened there: the file for reading, or for Output the write
// probe (none for a file still to be made). Both handles are the caller's.
struct Reached {
  WalkedName walked;
  host::Handle file = -1;
};

// Walks to `resolved` and opens what the walk found, again while a name on the way changes
// under it (docs/reliability.md). `where` learns the host path the walk came to.
Reached reach(host::Files& host, const ResolvedName& resolved, OpenMode mode, FileContext& where,
              const std::vector<host::EntryInfo>& inputs, const WalkTrust& trust) {
  for (int tries = 1;; ++tries) {
    WalkedName walked = walkName(host, resolved, mode, where, trust);
    if (!walked.changed) {
      HeldDirectory held(host, walked.directory);
      where.hostPath = walked.hostPath;
      judge(host, walked, mode, where, inputs);
      if (!walked.entry) {
        held.release();
        return {std::move(walked), -1};
      }
      auto file = mode == OpenMode::Output
                      ? host.openForWritingAt(walked.directory, walked.name, *walked.entry)
                      : host.openForReadingAt(walked.directory, walked.name, *walked.entry);
      if (file.ok()) {
        held.release();
        return {std::move(walked), file.value};
      }
      if (file.fault != Fault::Changed) failOpen(mode, file.fault, where);
    }
    if (tries == kWalkTries) failOpen(mode, Fault::Changed, where);
  }
}

}  // namespace

void FileTable::openFile(std::string_view name, int channel, int recordLength, OpenMode mode) {
  ResolvedName resolved = resolve(name);
  FileContext where{std::string(name), hostPathOf(resolved), FileProblem::Unknown, {}, {}};
  auto& entry = slot(channel);
  if (entry) throw RuntimeError(kFileAlreadyOpen, Operation::OpenFile);

  Reached reached = reach(host_, resolved, mode, where, inputs_, trust(mode));
  const WalkedName& walked = reached.walked;
  HeldDirectory held(host_, walked.directory);

  auto opened = std::make_unique<FileChannel>();
  opened->mode = mode;
  if (mode == OpenMode::Random) {
    opened->recordLength = recordLength == kDefaultRecordLength ? 128 : recordLength;
  }

  if (mode == OpenMode::Input || mode == OpenMode::Random) {
    opened->file = reached.file;
    opened->entry = *walked.entry;
    inputs_.push_back(*walked.entry);
    entry = std::move(opened);
    return;
  }

  // Output: everything that would refuse the file is met here, before a byte is written; the old
  // file is not touched until close. What the new file keeps is taken from the file the probe
  // holds.
  std::optional<host::Handle> like;
  if (reached.file >= 0) like = reached.file;
  host_.removeStaleTemporaries(walked.directory);
  auto temporary = host_.createTemporary(walked.directory, like);
  if (like) closeQuietly(host_, *like);
  if (!temporary.ok()) failOpen(mode, temporary.fault, where);
  for (auto& what : host_.notKept(temporary.value)) {
    opened->notKept.push_back({where.name, where.hostPath, std::move(what)});
  }
  opened->directory = held.release();
  opened->targetName = walked.name;
  opened->file = temporary.value;
  entry = std::move(opened);
}

// The open's own walk and checks, in its order, with every handle closed again and nothing made.
FileFacts FileTable::inspectFile(std::string_view name, OpenMode mode) {
  ResolvedName resolved = resolve(name);
  FileContext where{std::string(name), hostPathOf(resolved), FileProblem::Unknown, {}, {}};
  Reached reached = reach(host_, resolved, mode, where, inputs_, trust(mode));
  const WalkedName& walked = reached.walked;
  HeldDirectory held(host_, walked.directory);
  FileFacts facts;
  facts.hostPath = walked.hostPath;
  facts.otherWriter = walked.otherWriter;
  if (reached.file >= 0) {
    auto info = host_.fileInfo(reached.file);
    std::optional<host::Result<host::OtherWriters>> writers;
    if (info.ok() && !facts.otherWriter) writers = host_.otherWriters(reached.file, info.value);
    if (info.ok() && mode == OpenMode::Output) {
      facts.notKeptWithoutPrivilege = host_.notKeptWithoutPrivilege(reached.file);
    }
    closeQuietly(host_, reached.file);
    if (!info.ok()) failOpen(mode, info.fault, where);
    if (writers && !writers->ok()) failOpen(mode, writers->fault, where);
    facts.exists = true;
    facts.info = info.value;
    if (mode != OpenMode::Output) inputs_.push_back(*walked.entry);
    // The file itself, where nothing on its way was another's to change.
    if (writers && info.value.owner != kRootUser && info.value.owner != host_.runningUser()) {
      facts.otherWriter = OtherWriter{facts.hostPath, info.value.owner, SharedBy::Everyone, 0};
    } else if (writers && writers->value != host::OtherWriters::None) {
      facts.otherWriter =
          OtherWriter{facts.hostPath, std::nullopt, sharedByOf(writers->value), info.value.group};
    }
  }
  if (mode == OpenMode::Output) {
    auto slash = facts.hostPath.rfind('/');
    facts.directory = slash == facts.hostPath.find('/') ? facts.hostPath.substr(0, slash + 1)
                                                        : facts.hostPath.substr(0, slash);
    facts.directoryInfo = walked.directoryInfo;
    facts.directoryWriters = walked.directoryWriters;
  }
  return facts;
}

void FileTable::judgeDirectories(
    const std::vector<std::pair<std::string, std::string>>& directories) {
  for (const auto& [what, path] : directories) {
    judgeHostDirectory(host_, path, FileContext{what, path, FileProblem::Unknown, {}, {}});
  }
}

void FileTable::trustOwnerOf(int channel) {
  configurationOwner_ = openChannel(channel).entry.owner;
}

WalkTrust FileTable::trust(OpenMode mode) const {
  if (mode == OpenMode::Input) return {};
  return {configurationOwner_};
}

PathReadEnd FileTable::readPath(const std::string& path, std::uint64_t limit,
                                const std::function<void(std::string_view)>& piece,
                                host::Fault& fault) {
  auto file = host_.openForReading(path);
  fault = file.fault;
  if (!file.ok()) return PathReadEnd::NotOpened;
  auto info = host_.fileInfo(file.value);
  if (info.ok() && info.value.size > limit) {
    closeQuietly(host_, file.value);
    return PathReadEnd::KnownTooLarge;
  }
  PathReadEnd end = PathReadEnd::Whole;
  std::uint64_t total = 0;
  char buffer[65536];
  while (end == PathReadEnd::Whole) {
    // One byte past the limit tells a file of exactly `limit` bytes from a longer one.
    std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, limit + 1 - total));
    auto got = host_.read(file.value, buffer, want);
    fault = got.fault;
    if (!got.ok()) end = PathReadEnd::Failed;
    if (!got.ok() || got.value == 0) break;
    if (total + got.value > limit) {
      end = PathReadEnd::TooLarge;
      break;
    }
    total += got.value;
    piece(std::string_view(buffer, got.value));
  }
  closeQuietly(host_, file.value);
  return end;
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
  FileChannel& open = openChannel(channel);
  auto got = host_.readAt(open.file, destination, length, offset);
  check(got.fault, open.mode == OpenMode::Input ? Operation::ReadLine : Operation::ReadBlock);
  return got.value;
}

std::size_t FileTable::readNext(int channel, unsigned char* destination, std::size_t length) {
  auto got = host_.read(openChannel(channel).file, destination, length);
  check(got.fault, Operation::ReadLine);
  return got.value;
}

std::size_t FileTable::gatherMapped(int channel, std::uint64_t length, std::uint64_t offset,
                                    std::size_t count, std::size_t stride, std::size_t field,
                                    std::size_t width, unsigned char* out) {
  return host_.gatherMapped(openChannel(channel).file, length, offset, count, stride, field, width,
                            out);
}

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
  notKept_.insert(notKept_.end(), std::make_move_iterator(open->notKept.begin()),
                  std::make_move_iterator(open->notKept.end()));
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
