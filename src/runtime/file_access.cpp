#include "runtime/file_access.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <utility>

#include "runtime/ascii.h"
#include "runtime/drives.h"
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
  WrittenFile written;               // an Output channel's file, once it is in place
  // Output: the file a failure names, with the host path its walk came to; what that walk saw of
  // the directory and of the file it replaces, if any.
  FileContext where;
  host::EntryInfo directoryInfo;
  std::optional<host::EntryInfo> replaced;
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

// The same for an Output channel's file, which the failure names.
void check(Fault fault, Operation operation, const FileContext& where) {
  if (fault != Fault::None) throw RuntimeError(transferError(fault), operation, where);
}

// Where a run's write of an Output file can be refused: the open's write probe of the old file,
// the making of the new one, and the rename that puts it in place.
enum class WriteStage { Probe, MakeFile, Replace };

// What `access` says refused a write at `stage` that failed with `fault` (None: one still to be
// made); Unknown where it names nothing that refuses there.
FileProblem refusalAt(WriteStage stage, const host::WriteAccess& access, Fault fault) {
  const bool denied = fault == Fault::AccessDenied || fault == Fault::None;
  switch (stage) {
    case WriteStage::Probe:
      if (fault == Fault::ReadOnly && access.makeFile == Fault::ReadOnly) {
        return FileProblem::ReadOnlyFileSystem;
      }
      if (fault != Fault::AccessDenied) return FileProblem::Unknown;
      if (access.fileImmutable) return FileProblem::Immutable;
      return access.fileAppendOnly ? FileProblem::AppendOnly : FileProblem::FileRefused;
    case WriteStage::MakeFile:
      if (fault != Fault::ReadOnly && !denied) return FileProblem::Unknown;
      if (access.makeFile == Fault::ReadOnly) return FileProblem::ReadOnlyFileSystem;
      if (access.directoryImmutable) return FileProblem::DirectoryImmutable;
      // The host makes no file where it could not remove its name again.
      if (access.directoryAppendOnly) return FileProblem::DirectoryAppendOnly;
      if (access.makeFile == Fault::AccessDenied) return FileProblem::DirectoryRefused;
      return FileProblem::Unknown;
    case WriteStage::Replace:
      // In the kernel's order: the rename's removal of the new file's name, the replaced file's
      // (both refused), then the mount (busy).
      if (denied && access.directoryAppendOnly) return FileProblem::DirectoryAppendOnly;
      if (denied && access.stickyRefuses) return FileProblem::StickyDirectory;
      if ((fault == Fault::Locked || fault == Fault::None) && access.mountPoint) {
        return FileProblem::MountPoint;
      }
      return FileProblem::Unknown;
  }
  return FileProblem::Unknown;
}

// `where` with `problem`, what refused the write of its file, and the culprit's facts.
FileContext withCulprit(host::Files& host, FileContext where, FileProblem problem,
                        const host::WriteAccess& access, const host::EntryInfo& directoryInfo,
                        const std::optional<host::EntryInfo>& file) {
  WriteCulprit culprit;
  culprit.directory = hostDirectoryOf(where.hostPath);
  culprit.directoryOwner = directoryInfo.owner;
  culprit.directoryGroup = directoryInfo.group;
  culprit.directoryMode = directoryInfo.permissions;
  culprit.accessList = access.accessList;
  if (file) {
    culprit.fileExists = true;
    culprit.fileOwner = file->owner;
    culprit.fileGroup = file->group;
    culprit.fileMode = file->permissions;
  }
  culprit.account = host.runningUser();
  where.problem = problem;
  where.culprit = std::move(culprit);
  return where;
}

// `where` naming what the host says refused the write of its file in `directory` at `stage`,
// which failed with `fault`; nullopt where the host names nothing that refuses there.
std::optional<FileContext> refusedAt(host::Files& host, const FileContext& where, WriteStage stage,
                                     Fault fault, host::Handle directory, const std::string& name,
                                     const host::EntryInfo& directoryInfo,
                                     const std::optional<host::EntryInfo>& file) {
  auto access = host.writeAccess(directory, name, file);
  if (!access.ok()) return std::nullopt;
  FileProblem problem = refusalAt(stage, access.value, fault);
  if (problem == FileProblem::Unknown) return std::nullopt;
  // Windows makes its mode bits up: there the file's own refusal has no owner or mode to name.
  if (problem == FileProblem::FileRefused && !(file && file->ownMode)) return std::nullopt;
  return withCulprit(host, where, problem, access.value, directoryInfo, file);
}

// The open's error for a write of Output file `where` refused at `stage` (the probe or the new
// file's making) with `fault`, naming what refused it where the host tells.
[[noreturn]] void failWrite(host::Files& host, const FileContext& where, WriteStage stage,
                            Fault fault, host::Handle directory, const std::string& name,
                            const host::EntryInfo& directoryInfo,
                            const std::optional<host::EntryInfo>& file) {
  auto refused = refusedAt(host, where, stage, fault, directory, name, directoryInfo, file);
  if (!refused) failOpen(OpenMode::Output, fault, where);
  failOpen(OpenMode::Output, fault, *refused, refused->problem);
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

// Where a walk ended, and what was opened there: the file for reading, or for Output the write
// probe (none for a file still to be made). Both handles are the caller's.
struct Reached {
  WalkedName walked;
  host::Handle file = -1;
};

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

// A walk to the file: walkName's or walkHostPath's, with what they take.
using Walker = std::function<WalkedName(const FileContext&)>;

// Walks with `walk` and opens what the walk found, again while a name on the way changes under
// it (docs/reliability.md). `where` learns the host path the walk came to.
Reached reach(host::Files& host, const Walker& walk, OpenMode mode, FileContext& where,
              const std::vector<host::EntryInfo>& inputs) {
  for (int tries = 1;; ++tries) {
    WalkedName walked = walk(where);
    if (!walked.changed) {
      HeldDirectory held(host, walked.directory);
      where.hostPath = walked.hostPath;
      bool oldFile = walked.entry && walked.entry->kind == EntryKind::File;
      where.left = oldFile ? OutputLeft::OldFile : OutputLeft::Nothing;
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
      if (file.fault != Fault::Changed && mode == OpenMode::Output) {
        failWrite(host, where, WriteStage::Probe, file.fault, walked.directory, walked.name,
                  walked.directoryInfo, walked.entry);
      }
      if (file.fault != Fault::Changed) failOpen(mode, file.fault, where);
    }
    if (tries == kWalkTries) failOpen(mode, Fault::Changed, where);
  }
}

// What the host says would refuse the run the new file in the directory `walked` holds, or its
// replace of the file there, as the run's open or close would raise it; nullopt for nothing.
std::optional<RuntimeError> refusedWrite(host::Files& host, const WalkedName& walked,
                                         const FileContext& where) {
  auto access = host.writeAccess(walked.directory, walked.name, walked.entry);
  if (!access.ok()) return openFailure(OpenMode::Output, access.fault, where);
  const host::WriteAccess& found = access.value;
  auto culprit = [&](FileProblem problem) {
    return withCulprit(host, where, problem, found, walked.directoryInfo, walked.entry);
  };
  if (found.makeFile != Fault::None || found.directoryAppendOnly) {
    Fault fault = found.makeFile == Fault::None ? Fault::AccessDenied : found.makeFile;
    FileProblem problem = refusalAt(WriteStage::MakeFile, found, fault);
    if (problem == FileProblem::Unknown) return openFailure(OpenMode::Output, fault, where);
    return openFailure(OpenMode::Output, fault, culprit(problem), problem);
  }
  // The replace's rename: refused, or busy at a mount point.
  FileProblem problem = refusalAt(WriteStage::Replace, found, Fault::None);
  if (problem == FileProblem::Unknown) return std::nullopt;
  Fault fault = problem == FileProblem::MountPoint ? Fault::Locked : Fault::AccessDenied;
  return RuntimeError(transferError(fault), Operation::CloseFile, culprit(problem));
}

}  // namespace

void FileTable::openFile(std::string_view name, int channel, int recordLength, OpenMode mode) {
  ResolvedName resolved = resolve(name);
  FileContext where{std::string(name), hostPathOf(resolved), FileProblem::Unknown, {}, {}};
  auto& entry = slot(channel);
  if (entry) throw RuntimeError(kFileAlreadyOpen, Operation::OpenFile);

  const WalkTrust trusted = trust(mode);
  Reached reached = reach(
      host_, [&](const FileContext& at) { return walkName(host_, resolved, mode, at, trusted); },
      mode, where, inputs_);
  if (mode == OpenMode::Output) return openOutput(reached, where, channel);
  const WalkedName& walked = reached.walked;
  HeldDirectory held(host_, walked.directory);

  auto opened = std::make_unique<FileChannel>();
  opened->mode = mode;
  if (mode == OpenMode::Random) {
    opened->recordLength = recordLength == kDefaultRecordLength ? 128 : recordLength;
  }
  opened->file = reached.file;
  opened->entry = *walked.entry;
  inputs_.push_back(*walked.entry);
  entry = std::move(opened);
}

void FileTable::openOutput(Reached& reached, const FileContext& where, int channel) {
  const WalkedName& walked = reached.walked;
  HeldDirectory held(host_, walked.directory);
  auto opened = std::make_unique<FileChannel>();
  opened->mode = OpenMode::Output;
  // Output: everything that would refuse the file is met here, before a byte is written; the old
  // file is not touched until close. What the new file keeps is taken from the file the probe
  // holds.
  std::optional<host::Handle> like;
  if (reached.file >= 0) like = reached.file;
  host_.removeStaleTemporaries(walked.directory);
  auto temporary = host_.createTemporary(walked.directory, like);
  if (like) closeQuietly(host_, *like);
  if (!temporary.ok()) {
    failWrite(host_, where, WriteStage::MakeFile, temporary.fault, walked.directory, walked.name,
              walked.directoryInfo, walked.entry);
  }
  for (auto& what : host_.notKept(temporary.value)) {
    opened->notKept.push_back({where.name, where.hostPath, std::move(what)});
  }
  opened->written = {where.name, where.hostPath};
  opened->directory = held.release();
  opened->targetName = walked.name;
  opened->file = temporary.value;
  opened->where = where;
  opened->directoryInfo = walked.directoryInfo;
  opened->replaced = walked.entry;
  slot(channel) = std::move(opened);
}

void FileTable::refuseTwice(const Reached& reached, const FileContext& where) {
  const WalkedName& walked = reached.walked;
  for (const auto& other : channels_) {
    if (!other || other->mode != OpenMode::Output) continue;
    bool sameName = host::sameFile(other->directoryInfo, walked.directoryInfo) &&
                    sameIgnoringCase(other->targetName, walked.name);
    bool sameFile =
        other->replaced && walked.entry && host::sameFile(*other->replaced, *walked.entry);
    if (!sameName && !sameFile) continue;
    if (reached.file >= 0) closeQuietly(host_, reached.file);
    host_.close(walked.directory);
    FileContext context = where;
    context.problem = FileProblem::WrittenTwice;
    context.part = other->where.name;
    throw RuntimeError(kPathFileAccessError, Operation::OpenFile, std::move(context));
  }
}

void FileTable::openHostFile(const std::string& path, std::string_view name, int channel,
                             std::optional<int> beside) {
  FileContext where{std::string(name), path, FileProblem::Unknown, {}, {}};
  if (slot(channel)) throw RuntimeError(kFileAlreadyOpen, Operation::OpenFile);
  std::optional<host::EntryInfo> directory;
  if (beside) directory = openChannel(*beside).directoryInfo;
  const WalkTrust trusted = trust(OpenMode::Output);
  auto walk = [&](const FileContext& at) {
    WalkedName walked = walkHostPath(host_, path, OpenMode::Output, at, trusted);
    // Another directory put in the place of the one beside: walked again, as any other change.
    if (!walked.changed && directory && !host::sameFile(*directory, walked.directoryInfo)) {
      host_.close(walked.directory);
      WalkedName again;
      again.changed = true;
      return again;
    }
    return walked;
  };
  Reached reached = reach(host_, walk, OpenMode::Output, where, inputs_);
  refuseTwice(reached, where);
  openOutput(reached, where, channel);
}

const FileContext& FileTable::outputFile(int channel) { return openChannel(channel).where; }

// The open's own walk and checks, in its order, with every handle closed again and nothing made.
FileFacts FileTable::inspectFile(std::string_view name, OpenMode mode) {
  ResolvedName resolved = resolve(name);
  FileContext where{std::string(name), hostPathOf(resolved), FileProblem::Unknown, {}, {}};
  const WalkTrust trusted = trust(mode);
  Reached reached = reach(
      host_, [&](const FileContext& at) { return walkName(host_, resolved, mode, at, trusted); },
      mode, where, inputs_);
  return inspectReached(reached, mode, where);
}

FileFacts FileTable::inspectHostFile(const std::string& path, std::string_view name) {
  FileContext where{std::string(name), path, FileProblem::Unknown, {}, {}};
  const WalkTrust trusted = trust(OpenMode::Output);
  Reached reached = reach(
      host_,
      [&](const FileContext& at) {
        return walkHostPath(host_, path, OpenMode::Output, at, trusted);
      },
      OpenMode::Output, where, inputs_);
  return inspectReached(reached, OpenMode::Output, where);
}

FileFacts FileTable::inspectReached(Reached& reached, OpenMode mode, const FileContext& where) {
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
    facts.directory = hostDirectoryOf(facts.hostPath);
    facts.directoryInfo = walked.directoryInfo;
    facts.directoryWriters = walked.directoryWriters;
    facts.refusedWrite = refusedWrite(host_, walked, where);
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
  check(taken.fault, Operation::WriteText, channel.where);
  if (taken.value < channel.bufferPos) {
    throw RuntimeError(kDiskFull, Operation::WriteText, channel.where);
  }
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
    check(host_.sync(open->file), Operation::CloseFile, open->where);
  } catch (...) {
    host_.discardTemporary(open->file);
    host_.close(open->directory);
    throw;
  }
  bool moved = false;
  replace(*open, moved);
}

void FileTable::replace(FileChannel& open, bool& moved) {
  try {
    Fault replaced = host_.commitTemporary(open.file, open.directory, open.targetName);
    if (replaced != Fault::None) {
      auto refused = refusedAt(host_, open.where, WriteStage::Replace, replaced, open.directory,
                               open.targetName, open.directoryInfo, open.replaced);
      check(replaced, Operation::CloseFile, refused.value_or(open.where));
    }
  } catch (...) {
    host_.discardTemporary(open.file);
    host_.close(open.directory);
    throw;
  }
  moved = true;
  // The new file is in place and complete; a failure from here on is still reported.
  notKept_.insert(notKept_.end(), std::make_move_iterator(open.notKept.begin()),
                  std::make_move_iterator(open.notKept.end()));
  open.where.left = OutputLeft::NewFile;
  Fault closed = host_.close(open.file);
  Fault synced = host_.syncDirectory(open.directory);
  host_.close(open.directory);
  check(synced, Operation::CloseFile, open.where);
  check(closed, Operation::CloseFile, open.where);
  written_.push_back(std::move(open.written));
}

namespace {

// A failure of one of several files names the file, where nothing named it yet.
void name(RuntimeError& error, const FileChannel& channel) {
  if (!error.context().file) error.context().file = channel.where;
}

}  // namespace

void FileTable::writeNamed(int channel, std::string_view bytes) {
  try {
    writeText(channel, bytes);
  } catch (RuntimeError& error) {
    name(error, openChannel(channel));
    throw;
  }
}

void FileTable::closeTogether(const std::vector<int>& channels) {
  // A failure here leaves every channel open, for the error stop to discard.
  for (int channel : channels) {
    FileChannel& open = openChannel(channel);
    try {
      writeOut(open);
      check(host_.sync(open.file), Operation::CloseFile, open.where);
    } catch (RuntimeError& error) {
      name(error, open);
      throw;
    }
  }
  ReplacedFiles replaced;
  for (int channel : channels) replaced.kept.push_back(openChannel(channel).where.name);
  for (int channel : channels) {
    std::unique_ptr<FileChannel> open = std::move(slot(channel));
    bool moved = false;
    try {
      replace(*open, moved);
    } catch (RuntimeError& error) {
      name(error, *open);
      if (moved) {
        replaced.fresh.push_back(replaced.kept.front());
        replaced.kept.erase(replaced.kept.begin());
      }
      error.context().replaced = std::move(replaced);
      throw;
    }
    replaced.fresh.push_back(replaced.kept.front());
    replaced.kept.erase(replaced.kept.begin());
  }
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
