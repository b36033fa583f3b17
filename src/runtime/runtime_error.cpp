#include "runtime/runtime_error.h"

namespace palvex {

std::string_view errorMessage(int number) {
  switch (number) {
    case kIllegalFunctionCall: return "Illegal function call";
    case kOverflow: return "Overflow";
    case kSubscriptOutOfRange: return "Subscript out of range";
    case kDivisionByZero: return "Division by zero";
    case kTypeMismatch: return "Type mismatch";
    case kOutOfStringSpace: return "Out of string space";
    case kDeviceFault: return "Device fault";
    case kFileNotFound: return "File not found";
    case kFileAlreadyOpen: return "File already open";
    case kDeviceIoError: return "Device I/O error";
    case kDiskFull: return "Disk full";
    case kInputPastEnd: return "Input past end of file";
    case kBadRecordNumber: return "Bad record number";
    case kBadFileName: return "Bad file name";
    case kTooManyFiles: return "Too many files";
    case kDeviceUnavailable: return "Device unavailable";
    case kPermissionDenied: return "Permission denied";
    case kDiskNotReady: return "Disk not ready";
    case kDiskMediaError: return "Disk-media error";
    case kPathFileAccessError: return "Path/File access error";
    case kPathNotFound: return "Path not found";
    default: return "Unprintable error";
  }
}

const char* RuntimeError::what() const noexcept {
  // Every message is a literal, so its view is null-terminated.
  return errorMessage(number_).data();
}

const ErrorContext& RuntimeError::context() const {
  static const ErrorContext kNone;
  return context_ ? *context_ : kNone;
}

ErrorContext& RuntimeError::context() {
  if (!context_) context_ = std::make_shared<ErrorContext>();
  return *context_;
}

}  // namespace palvex
