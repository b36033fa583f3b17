// What a sysop is promised for each kind of failure, taken from the README's table of statuses and
// written apart from the code's mapping: the error of a failed open, by the mode of the file, and
// that of a failed read, write, sync, rename or close.
#pragma once

#include <map>
#include <utility>

#include "runtime/runtime_error.h"

namespace palvex::test_support {

enum class FailureKind { NoSpace, Io, AccessDenied, ReadOnly, Locked, TooManyOpen, ShortWrite };

// Input is the configuration, Random the user file (only ever read), Output the display file.
enum class FileMode { Input, Random, Output };

inline int transferPromise(FailureKind kind) {
  static const std::map<FailureKind, int> promise = {
      {FailureKind::NoSpace, kDiskFull},
      {FailureKind::Io, kDeviceIoError},
      {FailureKind::AccessDenied, kPathFileAccessError},
      {FailureKind::ReadOnly, kPermissionDenied},
      {FailureKind::Locked, kPermissionDenied},
      {FailureKind::TooManyOpen, kPathFileAccessError},
      {FailureKind::ShortWrite, kDiskFull},
  };
  return promise.at(kind);
}

// Only where a file is created does a full medium mean no room for another entry; no free file
// handle falls to each mode's "any other failure".
inline int openPromise(FileMode mode, FailureKind kind) {
  static const std::map<std::pair<FileMode, FailureKind>, int> promise = {
      {{FileMode::Input, FailureKind::NoSpace}, kFileNotFound},
      {{FileMode::Input, FailureKind::Io}, kDeviceIoError},
      {{FileMode::Input, FailureKind::AccessDenied}, kPathFileAccessError},
      {{FileMode::Input, FailureKind::ReadOnly}, kPermissionDenied},
      {{FileMode::Input, FailureKind::Locked}, kPermissionDenied},
      {{FileMode::Input, FailureKind::TooManyOpen}, kFileNotFound},
      {{FileMode::Random, FailureKind::NoSpace}, kPathFileAccessError},
      {{FileMode::Random, FailureKind::Io}, kDeviceIoError},
      {{FileMode::Random, FailureKind::AccessDenied}, kPathFileAccessError},
      {{FileMode::Random, FailureKind::ReadOnly}, kPermissionDenied},
      {{FileMode::Random, FailureKind::Locked}, kPermissionDenied},
      {{FileMode::Random, FailureKind::TooManyOpen}, kPathFileAccessError},
      {{FileMode::Output, FailureKind::NoSpace}, kTooManyFiles},
      {{FileMode::Output, FailureKind::Io}, kDeviceIoError},
      {{FileMode::Output, FailureKind::AccessDenied}, kPathFileAccessError},
      {{FileMode::Output, FailureKind::ReadOnly}, kPermissionDenied},
      {{FileMode::Output, FailureKind::Locked}, kPermissionDenied},
      {{FileMode::Output, FailureKind::TooManyOpen}, kTooManyFiles},
  };
  return promise.at({mode, kind});
}

}  // namespace palvex::test_support
