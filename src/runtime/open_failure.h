// The three ways a file is opened, and what a failed open raises: the error the board's own
// system gives for that mode, with what stood in the file's way.
#pragma once

#include <optional>
#include <string>

#include "host/files.h"
#include "runtime/runtime_error.h"

namespace palvex {

enum class OpenMode { Input, Output, Random };

/// The run-time error of a failed open in `mode`, naming `where` and what stood in its way.
RuntimeError openFailure(OpenMode mode, host::Fault fault, const FileContext& where,
                         std::optional<FileProblem> problem = std::nullopt, std::string part = {});
/// Throws openFailure.
[[noreturn]] void failOpen(OpenMode mode, host::Fault fault, const FileContext& where,
                           std::optional<FileProblem> problem = std::nullopt,
                           std::string part = {});

}  // namespace palvex
