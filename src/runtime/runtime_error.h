// The one way a run fails: a numbered run-time error, thrown where the
// failure is met and caught only by the error stop.
#pragma once

#include <cstdint>
#include <exception>
#include <string_view>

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

class RuntimeError : public std::exception {
 public:
  RuntimeError(int number, Operation operation) : number_(number), operation_(operation) {}
  int number() const { return number_; }
  Operation operation() const { return operation_; }
  const char* what() const noexcept override;

 private:
  int number_;
  Operation operation_;
};

/// The fixed message of an error number, "Unprintable error" for a number without one.
std::string_view errorMessage(int number);

}  // namespace palvex
