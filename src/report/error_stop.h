// The error stop: how every failed run ends.
#pragma once

#include <string>

#include "host/console.h"
#include "report/level_table.h"
#include "report/run.h"
#include "runtime/file_access.h"
#include "runtime/runtime_error.h"

namespace palvex {

/// Whether an error stop may wait for a key: a run that was asked to be quiet never does, so that
/// nothing unattended waits on a terminal no one watches.
enum class KeyPrompt { OnATerminal, Never };

/// The report line of `error`: CR LF, message, module and address, CR LF.
std::string errorReport(const RuntimeError& error, Step step);

/// Reports `error` on the console and explains it on standard error, drops every open file (the
/// old display file stays as it was), asks for a key on an interactive console unless `prompt` is
/// Never, and returns the exit status: the error's number. `settings` are the configuration's,
/// once read.
int errorStop(host::Console& console, FileTable& files, const RuntimeError& error, Step step,
              const ReportSettings* settings = nullptr, KeyPrompt prompt = KeyPrompt::OnATerminal);

}  // namespace palvex
