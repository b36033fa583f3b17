// The program as the shell starts it: options first, then a run or a look at a display file.
#pragma once

#include <string>
#include <vector>

#include "host/console.h"
#include "host/files.h"
#include "host/process.h"

namespace palvex::cli {

/// Exit status of --view when its file cannot be read.
inline constexpr int kViewFailed = 1;
/// Exit status of a command line that cannot be carried out.
inline constexpr int kUsageError = 2;

/// Carries out the command line `arguments` (without the program's name) on `files`, `process`
/// and `console`; returns the exit status.
int runCommandLine(host::Files& files, host::Process& process, host::Console& console,
                   const std::vector<std::string>& arguments);

}  // namespace palvex::cli
