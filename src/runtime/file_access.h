// File channels: numbered open files in the three modes the report uses.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/files.h"
#include "runtime/drives.h"
#include "runtime/file_name.h"
#include "runtime/name_walk.h"
#include "runtime/open_failure.h"
#include "runtime/runtime_error.h"

namespace palvex {

/// Size of the buffer of an Input or Output channel; Output writes its file in blocks of it.
inline constexpr std::size_t kChannelBufferSize = 512;
/// Record length that selects the mode's default.
inline constexpr int kDefaultRecordLength = 0;
inline constexpr int kFirstChannel = 1;
inline constexpr int kLastChannel = 255;

/// The channel the report opens each of its files on, one at a time.
inline constexpr int kReportChannel = kFirstChannel;

struct FileChannel;
struct Reached;

/// What a look at a name learns, as far as it can be known without writing.
struct FileFacts {
  /// Where the name leads; for Output, the file a link there points to.
  std::string hostPath;
  /// The file exists; for Output, false means the run would make a new one.
  bool exists = false;
  /// What the host knows of the file, when it exists.
  std::optional<host::EntryInfo> info;
  /// Output: the directory the file is written in, and what the host knows of it.
  std::string directory;
  std::optional<host::EntryInfo> directoryInfo;
  /// Who beside its owner and root may write the directory the file is in.
  host::OtherWriters directoryWriters = host::OtherWriters::None;
  /// Input: the first entry on the way, the file included, that an account other than the
  /// running user and root may change.
  std::optional<OtherWriter> otherWriter;
  /// Output: what the new file would not keep of the old one for want of privilege.
  std::vector<host::NotKept> notKeptWithoutPrivilege;
  /// Output: the error the run would meet making the new file or putting it in place, where the
  /// host sees something in the way, naming what refuses.
  std::optional<RuntimeError> refusedWrite;
};

/// Something a replaced file's new one could not take over, and the file.
struct NotKeptFrom {
  std::string name;      // as the configuration gives it
  std::string hostPath;  // where it led
  host::NotKept what;
};

/// A file this table wrote and put in place, whole.
struct WrittenFile {
  std::string name;      // as the configuration gives it
  std::string hostPath;  // where it led
};

/// How a read of a file the sysop names by its host path ended: before anything was read (it
/// could not be opened, or it is known to be too large), or after.
enum class PathReadEnd { NotOpened, KnownTooLarge, Whole, TooLarge, Failed };

/// The table of channels 1..255, on one host.
class FileTable {
 public:
  /// Names resolve on the host's own drives, with its working directory at each open.
  explicit FileTable(host::Files& host);
  /// Names resolve on `drives`.
  FileTable(host::Files& host, Drives drives);
  /// Abandons whatever is still open; an unfinished Output file never reaches its name.
  ~FileTable();
  FileTable(const FileTable&) = delete;
  FileTable& operator=(const FileTable&) = delete;

  /// Reads the file at host path `path`, one the sysop names rather than a board's name, handing
  /// it to `piece` as it is read, at most `limit` bytes in all; `fault` says why when the host
  /// refuses.
  PathReadEnd readPath(const std::string& path, std::uint64_t limit,
                       const std::function<void(std::string_view)>& piece, host::Fault& fault);
  /// Resolves `name` and opens it on `channel` (1..255). `recordLength` is 1..32767 or
  /// kDefaultRecordLength; only Random uses it.
  void openFile(std::string_view name, int channel, int recordLength, OpenMode mode);
  /// Opens the file at the absolute host path `path` for Output on `channel`, as openFile opens a
  /// board's name for Output: walked by the same rules, the trust rule included, but with its
  /// components matched as they stand. `name` names it in a failure. With `beside`, the walk
  /// must end in the directory of the file open for Output there. A file that another Output
  /// channel replaces is refused (75).
  void openHostFile(const std::string& path, std::string_view name, int channel,
                    std::optional<int> beside = std::nullopt);
  /// inspectFile for Output, of the file at the absolute host path `path`, named `name`.
  FileFacts inspectHostFile(const std::string& path, std::string_view name);
  /// The file open for Output on `channel` as a failure names it: with the host path its walk
  /// came to, and what its name holds.
  const FileContext& outputFile(int channel);
  /// Replaces the files open for Output on `channels` together: writes out and flushes every
  /// one, and only then moves each over its old file, in order. A failure before the first move
  /// leaves every old file; one during the moves stops them there and adds to the error which
  /// files are new and which are as they were.
  void closeTogether(const std::vector<int>& channels);
  /// Judges every component of each absolute, real host directory of `directories` (each with
  /// what it is for, as a failure names it) as the walks judge what they pass, so that a
  /// directory another account put in the place of the board's is refused before anything is
  /// read. The working directory needs none: every walk of a relative name passes it.
  void judgeDirectories(const std::vector<std::pair<std::string, std::string>>& directories);
  /// Trusts the owner of the file open on `channel` on the way of every later Random and Output
  /// open: whoever may write the configuration decides where those lead anyway.
  void trustOwnerOf(int channel);
  /// Resolves `name` and raises what openFile in `mode` would raise before a byte is written
  /// (Output: with write access checked on the file itself, and what would refuse the new file or
  /// its replace in refusedWrite), but keeps nothing open and creates nothing.
  FileFacts inspectFile(std::string_view name, OpenMode mode);
  /// The length of the channel's file in bytes.
  std::int64_t fileLength(int channel);
  /// Reads record `record` (from 1) of a Random channel into `destination`, zero-filled past the
  /// end.
  void readRecord(int channel, std::int32_t record, unsigned char* destination, std::size_t length);
  /// Reads `length` bytes at `offset` of an Input or Random channel without moving an Input
  /// channel on; returns how many the file had there. A failure on an Input channel is one of
  /// reading its lines.
  std::size_t readBlock(int channel, std::uint64_t offset, unsigned char* destination,
                        std::size_t length);
  /// Reads the next `length` bytes of an Input channel, fewer only at the end of the file.
  std::size_t readNext(int channel, unsigned char* destination, std::size_t length);
  /// Copies `width` bytes from `field` of each of `count` records of `stride` bytes from
  /// `offset` (a multiple of 64 KiB) of a Random channel's file of `length` bytes into `out`, in
  /// order, through a mapping where the host finds one pays. Returns how many records it copied:
  /// none where the host will not map the file, fewer where the file shrank. Gathers go forward,
  /// each past the last; what they passed is let go, so that memory does not grow with the file.
  std::size_t gatherMapped(int channel, std::uint64_t length, std::uint64_t offset,
                           std::size_t count, std::size_t stride, std::size_t field,
                           std::size_t width, unsigned char* out);
  /// Appends bytes, unchanged, to an Output channel.
  void writeText(int channel, std::string_view bytes);
  /// writeText, for one of several Output files: a failure names the file.
  void writeNamed(int channel, std::string_view bytes);
  /// Appends CR LF to an Output channel.
  void writeLineEnd(int channel);
  /// Writes out what is pending and frees the channel; a channel that is not open is left alone.
  /// An Output file replaces the old one only here, whole.
  void closeFile(int channel);
  /// closeFile for every open channel.
  void closeAllFiles();
  /// Frees every channel without raising; Output files are discarded, the old ones stay.
  void abandonAllFiles();
  /// What the files this table replaced could not take over of the old ones, in order.
  const std::vector<NotKeptFrom>& notKept() const { return notKept_; }
  /// The Output files this table put in place, in order.
  const std::vector<WrittenFile>& written() const { return written_; }

 private:
  FileChannel& openChannel(int channel);
  std::unique_ptr<FileChannel>& slot(int channel);
  ResolvedName resolve(std::string_view name);
  // Whom a walk for an open in `mode` trusts.
  WalkTrust trust(OpenMode mode) const;
  void writeOut(FileChannel& channel);
  // The Output half of an open, after the walk: the temporary in the directory it holds.
  void openOutput(Reached& reached, const FileContext& where, int channel);
  // Refuses a file that an open Output channel already replaces.
  void refuseTwice(const Reached& reached, const FileContext& where);
  FileFacts inspectReached(Reached& reached, OpenMode mode, const FileContext& where);
  // Moves a written and flushed Output channel's file over the old one; `moved` says whether
  // it got so far when the rest fails.
  void replace(FileChannel& channel, bool& moved);
  host::Files& host_;
  std::optional<Drives> drives_;
  std::vector<host::EntryInfo> inputs_;  // every file this table opened for reading
  std::optional<std::uint32_t> configurationOwner_;
  std::vector<NotKeptFrom> notKept_;
  std::vector<WrittenFile> written_;
  std::array<std::unique_ptr<FileChannel>, kLastChannel + 1> channels_;
};

}  // namespace palvex
