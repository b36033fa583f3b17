// The one way a run fails: a numbered run-time error, thrown where the failure is met. The error
// stop reports it; on its way there, code that knows more of the failure (the line, the file)
// catches it to add that and throws it on, and --check catches it to predict the run's end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/utf16_form.h"

namespace palvex {

/// The run-time error numbers the program can raise.
enum ErrorNumber : int {
  kIllegalFunctionCall = 5,
  kOverflow = 6,
  kSubscriptOutOfRange = 9,
  kDivisionByZero = 11,
  kTypeMismatch = 13,
  kOutOfStringSpace = 14,
  kDeviceFault = 25,
  kFileNotFound = 53,
  kFileAlreadyOpen = 55,
  kDeviceIoError = 57,
  kDiskFull = 61,
  kInputPastEnd = 62,
  kBadRecordNumber = 63,
  kBadFileName = 64,
  kTooManyFiles = 67,
  kDeviceUnavailable = 68,
  kPermissionDenied = 70,
  kDiskNotReady = 71,
  kDiskMediaError = 72,
  kPathFileAccessError = 75,
  kPathNotFound = 76,
};

/// The operation that met a failure; the error stop reports it in the error's address.
enum class Operation : std::uint16_t {
  ResolveName = 0x0010,
  OpenFile = 0x0020,
  FileLength = 0x0030,
  ReadRecord = 0x0040,
  ReadBlock = 0x0048,
  WriteText = 0x0050,
  CloseFile = 0x0060,
  ReadLine = 0x0070,
  ParseNumber = 0x0080,
  ConvertNumber = 0x0090,
  StoreEntry = 0x00A0,
  ComputeShare = 0x00B0,
};

/// What stood in a file's way, as far as the open learned it.
enum class FileProblem {
  Unknown,
  Missing,           // the file itself does not exist
  DirectoryMissing,  // `part` is a directory that does not exist
  NotADirectory,     // `part` is on the way to the file but is no directory
  IsADirectory,      // the name is a directory
  LinkRefused,       // `part` is a link others may have planted; the host's rule refuses it
  HeldByAnother,     // another program holds the file
  AccessDenied,      // permissions refuse the access
  ReadOnly,          // the medium is write-protected
  NameTooLong,       // the host refuses the name's length
  Device,            // the device failed or is missing
  NotAFile,          // a FIFO, a socket or a device where a file is wanted
  TooManyLinks,      // more links on the way than may be followed
  Changed,           // the name changed between its look and its open
  OwnFile,           // the display file is one of the run's own files
  NoHandle,          // no file handle is free
  Planted,           // `part`, in a directory others may write, is no trusted account's
  Ambiguous,         // `part` and `twin` both match one name in a directory others may write
  // What refused a write, as WriteCulprit describes it:
  FileRefused,          // the file's permissions refuse the account writing it
  Immutable,            // the file is immutable
  AppendOnly,           // the file is append-only
  DirectoryRefused,     // the directory's permissions or access list refuse the account a file
  ReadOnlyFileSystem,   // the directory is on a file system mounted read-only
  DirectoryImmutable,   // the directory is immutable
  DirectoryAppendOnly,  // no entry of the directory may be replaced
  StickyDirectory,      // a sticky directory, whose rule refuses replacing another's file
  MountPoint,           // the file is a mount point, which no rename replaces
  WrittenTwice,         // `part`, another file the run writes, is this file too
};

/// Who beside its owner and root may write a directory in which an entry was refused.
enum class SharedBy { Everyone, Group, AccessList };

/// An entry refused in a directory that others may write.
struct Refusal {
  std::string directory;  // the directory's host path
  SharedBy sharedBy = SharedBy::Everyone;
  std::uint32_t group = 0;  // the directory's group, for SharedBy::Group
  std::uint32_t owner = 0;  // the entry's owner
  std::uint64_t names = 1;  // how many names the entry has
  /// On the user file's or the display file's way: the account the configuration could be given
  /// to for the run to use the entry (its owner), where nothing else refuses it.
  std::optional<std::uint32_t> remedy;
  std::string twin;  // for FileProblem::Ambiguous: the other entry's host path
};

/// A refused write's directory and file, for the explanation to name the one that refused.
struct WriteCulprit {
  std::string directory;  // the directory's host path
  std::uint32_t directoryOwner = 0;
  std::uint32_t directoryGroup = 0;
  std::uint32_t directoryMode = 0;  // the mode bits 07777
  bool accessList = false;          // the directory has an access list beside its mode
  bool fileExists = false;          // and the file, where there is one:
  std::uint32_t fileOwner = 0;
  std::uint32_t fileGroup = 0;
  std::uint32_t fileMode = 0;
  std::uint32_t account = 0;  // the account the run acts as
};

/// What an Output file's name holds once its open or its close has failed.
enum class OutputLeft {
  Nothing,  // no file was there, and none is now
  OldFile,  // the file that was there, untouched
  NewFile,  // the new file, complete: it replaced the old one before the failure
};

/// The file a failure concerns.
struct FileContext {
  std::string name;      // as the configuration gives it
  std::string hostPath;  // the host path it came to
  FileProblem problem = FileProblem::Unknown;
  std::string part;  // the directory or link the problem lies in
  std::optional<Refusal> refusal;
  std::optional<WriteCulprit> culprit{};
  OutputLeft left = OutputLeft::Nothing;
};

/// Where the level and description lines of a configuration stop pairing: the first line that
/// breaks the pairing, and how it does.
struct Mispairing {
  enum class Kind {
    BlankLevel,          // `line` is blank where a level belongs, and the line after holds one
    BlankBefore,         // `line` is blank, and the line after holds no number where a level
                         // belongs: a blank line too many
    TextLevel,           // `line` holds no number where a level belongs: the level before it is
                         // missing, or it is a line too many
    MissingDescription,  // `line` holds a level where the description of `level` belongs
    MissingHeader,       // `line`, the heading, holds a level: a header line is missing
  };
  Kind kind = Kind::TextLevel;
  std::size_t line = 0;
  std::string text;  // what `line` holds
  std::string next;  // what the line after it holds, for BlankLevel and BlankBefore
  float level = 0;   // for MissingDescription
};

/// The configuration line a failure was met on.
struct LineContext {
  std::size_t number = 0;
  std::string text;       // the level line a number was read from
  std::string lastLevel;  // the last level line read, for a description missing
  float lastValue = 0;    // the level it reads as
  std::optional<Mispairing> mispairing;
  std::size_t lfInside = 0;  // the first line holding an LF alone in a CR file, 0 for none
  std::optional<Utf16Form> utf16;
};

/// The drives a name was resolved on, where it names a drive that is none of them.
struct DriveContext {
  char letter = 'C';
  /// Each drive's letter and root.
  std::vector<std::pair<char, std::string>> roots;
  /// Whether --drive gave the drives, rather than the host.
  bool mapped = false;
};

/// Files replaced together, when a failure stopped the replacing: those already new, then those
/// still as they were, in order, as failures name them.
struct ReplacedFiles {
  std::vector<std::string> fresh;
  std::vector<std::string> kept;
};

/// What the explanation of a failure draws on; every part is optional.
struct ErrorContext {
  std::optional<FileContext> file;
  std::optional<LineContext> line;
  std::optional<ReplacedFiles> replaced;
  /// For a failure of another file written with the display file, before the display file is
  /// replaced: what the display file's name holds.
  std::optional<OutputLeft> display;
  std::optional<DriveContext> drive;
};

class RuntimeError : public std::exception {
 public:
  RuntimeError(int number, Operation operation) : number_(number), operation_(operation) {}
  RuntimeError(int number, Operation operation, FileContext file)
      : number_(number), operation_(operation), context_(std::make_shared<ErrorContext>()) {
    context_->file = std::move(file);
  }
  int number() const { return number_; }
  Operation operation() const { return operation_; }
  const char* what() const noexcept override;
  /// What is known of the failure beyond its number; empty unless someone added to it.
  const ErrorContext& context() const;
  /// The context, to add what the code that meets the error on its way out knows.
  ErrorContext& context();

 private:
  int number_;
  Operation operation_;
  // Shared so that the exception stays cheap to copy.
  std::shared_ptr<ErrorContext> context_;
};

/// The fixed message of an error number, "Unprintable error" for a number without one.
std::string_view errorMessage(int number);

}  // namespace palvex
