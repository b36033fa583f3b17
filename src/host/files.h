// The file system as the program sees it: held directories, handles, mapping and names. Every
// file call goes through a Files, so a test can stand in for any single call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace palvex::host {

/// Why a host call failed, in the terms the file layer maps to run-time errors.
enum class Fault {
  None,
  NotFound,      // no such file or directory
  NotDirectory,  // a component of the path is not a directory
  IsDirectory,   // a file was wanted and the name is a directory
  AccessDenied,  // permissions refuse the access
  Locked,        // another program holds the file (sharing or lock violation)
  ReadOnly,      // the medium or file system is write-protected
  NoSpace,       // the medium or a quota is full
  TooManyOpen,   // no free file handle
  Io,            // the device reported a fault
  NoDevice,      // no such unit
  NoMedium,      // drive not ready
  WrongMedium,   // medium of an unrecognised format
  NameTooLong,   // the host refuses the name's length
  Changed,       // the name no longer leads to what was looked at: another file, or no longer
                 // a directory, was put there since
  Other,
};

/// A value or the fault that prevented it.
template <typename T>
struct Result {
  T value{};
  Fault fault = Fault::None;
  bool ok() const { return fault == Fault::None; }
};

/// What a name is. Special is anything that opening could act on: a FIFO, a socket, a device.
enum class EntryKind { File, Directory, Link, Special };

/// What the host knows of an existing directory entry.
struct EntryInfo {
  EntryKind kind = EntryKind::File;
  std::uint32_t permissions = 0;  // the mode bits 07777
  std::uint32_t owner = 0;        // user and group ids, where the host has them
  std::uint32_t group = 0;
  std::uint64_t size = 0;
  std::uint64_t device = 0;  // with `inode`, which file this is
  std::uint64_t inode = 0;
  /// Whether `permissions` are the file's own; Windows guards files with access lists and makes
  /// the mode up from the read-only attribute.
  bool ownMode = true;
  /// How many names the file has; 1 where the host cannot tell.
  std::uint64_t links = 1;
  /// When its contents last changed, in seconds since 1970-01-01 00:00 UTC, where the host tells.
  std::optional<std::int64_t> modified = std::nullopt;
};

/// Who beside a file's owner and the administrator may write it: nobody, every account (the
/// others' write bit), the members of its group, or accounts its access list names.
enum class OtherWriters { None, Everyone, Group, AccessList };

/// Whether two looks saw the same file.
inline bool sameFile(const EntryInfo& a, const EntryInfo& b) {
  return a.device == b.device && a.inode == b.inode;
}

/// What a symbolic link (or a Windows reparse point) holds, and whether it may be followed.
struct Link {
  /// The host's own rule for links that others may have planted (POSIX: the kernel's rule for
  /// sticky directories; Windows: the link's owner).
  bool mayFollow = false;
  /// For a target that starts at a root, that root as a host path ("/", "C:/"); empty for a
  /// target relative to the directory that holds the link.
  std::string root;
  /// The target's components, "." and ".." as they stand.
  std::vector<std::string> components;
};

/// Something of a file that the new file made to replace it does not take over.
struct NotKept {
  enum class What {
    Attribute,            // the extended attribute `name`
    Attributes,           // the old file's extended attributes and access list: unreadable
    AccessList,           // the old file's access control list
    InheritedAccessList,  // the old file had none, and the list a new file gets there stays
    Owner,                // the owner, user id `name`
    Group,                // the group, group id `name`
  };
  What what = What::Attribute;
  std::string name;
  /// Why, in a few plain words ("operation not supported").
  std::string reason;
};

/// What stands in the way of a run writing a file as it does: making a new file in the directory,
/// then putting it in the place of the old one with a rename. Asked of the kernel for the running
/// account where it answers (permissions, access lists, a read-only mount); what it does not
/// answer there is looked at beside it.
struct WriteAccess {
  /// Making a file in the directory: None, AccessDenied (its permissions or access list refuse
  /// the account, or it is immutable) or ReadOnly (its file system is mounted read-only).
  Fault makeFile = Fault::None;
  /// The directory has an access list beside its mode bits.
  bool accessList = false;
  bool directoryImmutable = false;
  /// No entry of the directory may be removed or renamed: no rename there succeeds.
  bool directoryAppendOnly = false;
  /// The file's own flags, which refuse every account a write.
  bool fileImmutable = false;
  bool fileAppendOnly = false;
  /// The directory is sticky and the running account, without the privilege to pass that rule,
  /// owns neither the directory nor the file, so the rename may not replace it.
  bool stickyRefuses = false;
  /// The name is a mount point: no rename replaces what is mounted there.
  bool mountPoint = false;
};

/// An open file; only meaningful to the Files that returned it.
using Handle = int;

/// The file system, reduced to the calls Palvex makes. The paths a host gives are absolute,
/// with '/' between components after the root ("/" on POSIX, "C:/" on Windows); the Windows host
/// also takes backslashes. No call fails because a signal interrupted it: the host makes it
/// again, and a close so interrupted counts as done, since the handle is released all the same.
class Files {
 public:
  virtual ~Files() = default;

  /// The process's working directory as an absolute host path.
  virtual Result<std::string> currentDirectory() = 0;
  /// The machine's own drives: each letter (upper case) with its root as a host path. A name's
  /// host path is the root with the components after it, each behind a '/' unless the root
  /// already ends with one.
  virtual std::vector<std::pair<char, std::string>> systemDrives() = 0;
  /// The host's form of one component of a board's name, given in the board's bytes (code page
  /// 437).
  virtual std::string hostName(std::string_view boardName) = 0;

  /// Opens an existing file for reading only, by path: for a file the sysop names himself.
  virtual Result<Handle> openForReading(const std::string& path) = 0;
  /// Opens a directory by path, following links: what trustedPart leaves of a path a walk starts
  /// at, the root an absolute link starts at. Its handle is what a walk holds; closed by close.
  virtual Result<Handle> openDirectory(const std::string& path) = 0;
  /// The leading part of the absolute host path `path` that a walk opens by path and trusts as
  /// given; every component after it is walked and judged. POSIX: the root, so that no directory
  /// another account may change is taken on trust; Windows: the whole path, since drive roots,
  /// --drive directories and the working directory are the sysop's there.
  virtual std::string trustedPart(const std::string& path) = 0;
  /// The account the run acts as (POSIX: the effective user id; the administrator is 0).
  virtual std::uint32_t runningUser() = 0;
  /// Who beside its owner and the administrator may write the open `file`, which a look saw as
  /// `looked`. Windows answers None: its files are guarded by access lists, and its links by
  /// their owners (readLink).
  virtual Result<OtherWriters> otherWriters(Handle file, const EntryInfo& looked) = 0;

  // A board's names are walked one component at a time through held directories: each name is
  // looked at once, never following a link, and every later call on it must find what that look
  // saw (Fault::Changed otherwise), so nobody can swap it between the look and the use.

  /// What `name` in `directory` is, a link itself and not its target.
  virtual Result<EntryInfo> lookAt(Handle directory, const std::string& name) = 0;
  /// Hands `each` the names in `directory`, without "." and "..", in no particular order, one at
  /// a time: a directory another account filled with names costs the run no memory.
  virtual Fault listDirectory(Handle directory,
                              const std::function<void(std::string_view)>& each) = 0;
  /// What `name` in `directory` leads to, following links: only to tell whether two names are
  /// one file, never to open what it finds.
  virtual Result<EntryInfo> lookThrough(Handle directory, const std::string& name) = 0;
  /// Opens the directory `name` in `directory`, which a look saw as `looked`.
  virtual Result<Handle> openDirectoryAt(Handle directory, const std::string& name,
                                         const EntryInfo& looked) = 0;
  /// Reads the link `name` in `directory`, which a look saw as `looked`: the link judged is the
  /// link read.
  virtual Result<Link> readLink(Handle directory, const std::string& name,
                                const EntryInfo& looked) = 0;
  /// Opens the regular file `name` in `directory`, which a look saw as `looked`, for reading
  /// only; never waits for a writer.
  virtual Result<Handle> openForReadingAt(Handle directory, const std::string& name,
                                          const EntryInfo& looked) = 0;
  /// Opens the regular file `name` in `directory`, which a look saw as `looked`, for writing
  /// without changing it: to learn whether it may be replaced, and what the new one keeps.
  virtual Result<Handle> openForWritingAt(Handle directory, const std::string& name,
                                          const EntryInfo& looked) = 0;
  /// What stands in the way of this run writing `name` in `directory`, which a look saw as
  /// `looked` (nullopt where nothing is there), as WriteAccess says; nothing is made or changed.
  /// Windows answers nothing: its access lists are met by the run's own open and replace.
  virtual Result<WriteAccess> writeAccess(Handle directory, const std::string& name,
                                          const std::optional<EntryInfo>& looked) = 0;
  /// The files standard input, output and error are, where they are regular files.
  virtual std::vector<EntryInfo> standardStreams() = 0;
  /// Creates a new file in `directory` that no other name refers to, open for writing. With
  /// `like`, the open file it is to replace, it gets that file's permission bits (0777 at most:
  /// never set-id or sticky), where the running user may give them its owner and group, and what
  /// else the host keeps of a replaced file; otherwise what a new file gets there. Only a failure
  /// to make the file or to give it the permission bits fails the call: what else it could not
  /// take over, notKept says.
  virtual Result<Handle> createTemporary(Handle directory, std::optional<Handle> like) = 0;
  /// What createTemporary could not give `temporary` of the file it replaces, refused by the
  /// file system or unreadable; each thing once, so asked again it says nothing.
  virtual std::vector<NotKept> notKept(Handle temporary) = 0;
  /// What a new file that this run made to replace the open file `file` could not take over for
  /// want of privilege: an owner or group it may not give, what only a privileged run copies.
  virtual std::vector<NotKept> notKeptWithoutPrivilege(Handle file) = 0;
  /// Moves a temporary file over `name` in `directory` in one step, replacing any file of that
  /// name. Precondition: the temporary was created in `directory`.
  virtual Fault commitTemporary(Handle temporary, Handle directory, const std::string& name) = 0;
  /// Closes a temporary file that was not committed and removes every trace of it.
  virtual void discardTemporary(Handle temporary) = 0;
  /// Removes from `directory` the temporary files that runs killed before their replace left
  /// there, and none that a live run may still use; best effort, it never fails the run.
  virtual void removeStaleTemporaries(Handle directory) = 0;

  /// Reads up to `size` bytes at the current position; 0 at the end of the file.
  virtual Result<std::size_t> read(Handle file, void* buffer, std::size_t size) = 0;
  /// Reads up to `size` bytes at `offset`, fewer only at the end of the file; the position is kept.
  virtual Result<std::size_t> readAt(Handle file, void* buffer, std::size_t size,
                                     std::uint64_t offset) = 0;
  /// Writes at the current position; the count says how many bytes the host took.
  virtual Result<std::size_t> write(Handle file, const void* data, std::size_t size) = 0;
  /// Information on an open file.
  virtual Result<EntryInfo> fileInfo(Handle file) = 0;
  /// Forces the file's data to the medium.
  virtual Fault sync(Handle file) = 0;
  virtual Fault close(Handle file) = 0;
  /// Forces the entries of a held directory to the medium.
  virtual Fault syncDirectory(Handle directory) = 0;
  /// Copies `width` bytes from `field` of each of `count` records of `stride` bytes, the first at
  /// `offset` (a multiple of the page size), of the open `file` of `length` bytes into `out`, in
  /// order, through a mapping of the file: faster than reads where the page cache holds the file
  /// in large pages, as it holds one read back from disk. Calls on one file go forward, each
  /// past the last, with the same `length`; what they have passed is let go at once, and the
  /// rest when the file is closed. Returns how many records it copied: none where the host will
  /// not map the file (it cannot, or the cache holds it in small pages, where reads are faster),
  /// fewer where the file ends sooner than `length`. The caller reads the rest.
  virtual std::size_t gatherMapped(Handle file, std::uint64_t length, std::uint64_t offset,
                                   std::size_t count, std::size_t stride, std::size_t field,
                                   std::size_t width, unsigned char* out) = 0;
};

/// The file system the process runs on.
Files& systemFiles();

}  // namespace palvex::host
