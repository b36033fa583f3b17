#include "runtime/open_failure.h"

namespace palvex {

using host::Fault;

namespace {

// The run-time error for a failed open in `mode`.
int openError(OpenMode mode, Fault fault) {
  switch (fault) {
    case Fault::NotFound: return mode == OpenMode::Output ? kPathNotFound : kFileNotFound;
    case Fault::NotDirectory: return kPathNotFound;
    case Fault::IsDirectory:
    case Fault::AccessDenied:
    case Fault::Changed: return kPathFileAccessError;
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

// What a host's failure says stood in a file's way, for the explanation of a failed open.
FileProblem problemOf(Fault fault) {
  switch (fault) {
    case Fault::NotFound: return FileProblem::Missing;
    case Fault::NotDirectory: return FileProblem::NotADirectory;
    case Fault::IsDirectory: return FileProblem::IsADirectory;
    case Fault::AccessDenied: return FileProblem::AccessDenied;
    case Fault::Locked: return FileProblem::HeldByAnother;
    case Fault::ReadOnly: return FileProblem::ReadOnly;
    case Fault::NameTooLong: return FileProblem::NameTooLong;
    case Fault::Changed: return FileProblem::Changed;
    case Fault::TooManyOpen: return FileProblem::NoHandle;
    case Fault::Io:
    case Fault::NoDevice:
    case Fault::NoMedium:
    case Fault::WrongMedium: return FileProblem::Device;
    default: return FileProblem::Unknown;
  }
}

}  // namespace

RuntimeError openFailure(OpenMode mode, Fault fault, const FileContext& where,
                         std::optional<FileProblem> problem, std::string part) {
  FileContext context = where;
  context.problem = problem.value_or(problemOf(fault));
  context.part = std::move(part);
  return RuntimeError(openError(mode, fault), Operation::OpenFile, std::move(context));
}

void failOpen(OpenMode mode, Fault fault, const FileContext& where,
              std::optional<FileProblem> problem, std::string part) {
  throw openFailure(mode, fault, where, problem, std::move(part));
}

}  // namespace palvex
