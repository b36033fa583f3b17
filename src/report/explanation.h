// What a failed run says on standard error: the failure in plain words, with the line or file a
// sysop can act on. The console report stays the board's own.
#pragma once

#include <string>
#include <string_view>

#include "report/error_stop.h"
#include "report/level_table.h"
#include "runtime/runtime_error.h"

namespace palvex {

/// What an error number means, in plain words; every number has its text.
std::string_view plainWords(int number);

/// The explanation of `error`, met at `step`, without "palvex: " and line end. `settings` are the
/// configuration's lines 2 and 3 once read, otherwise null.
std::string explanation(const RuntimeError& error, Step step, const ReportSettings* settings);

/// `bytes` (code page 437) fit for one line of a UTF-8 terminal: glyphs, with control bytes
/// written as \n, \t or \xNN.
std::string shownText(std::string_view bytes);
/// shownText between double quotes.
std::string quotedText(std::string_view bytes);

}  // namespace palvex
