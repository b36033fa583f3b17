// What a failed run says on standard error: the failure in plain words, with the line or file a
// sysop can act on. The console report stays the board's own.
#pragma once

#include <cstdint>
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

/// Which of the files replaced together are new and which are as they were, for the line after
/// the explanation of a failure among their renames; without "palvex: " and line end.
std::string replacedText(const ReplacedFiles& replaced);

/// An account as a failure names it: "uid 1001 (alice)", the name where /etc/passwd has one.
std::string userText(std::uint32_t id);
/// A group likewise: "group 1001 (bbs)".
std::string groupText(std::uint32_t id);
/// Who beside its owner and root may write `path`, as a clause: "others may write /srv/bbs".
std::string othersWrite(SharedBy sharedBy, std::uint32_t group, const std::string& path);

/// `bytes` (code page 437) fit for one line of a UTF-8 terminal: glyphs, with control bytes
/// written as \n, \t or \xNN.
std::string shownText(std::string_view bytes);
/// shownText between double quotes.
std::string quotedText(std::string_view bytes);

/// A level as a message names it: "20", "20.5", "1E+30".
std::string levelShown(float level);

/// Where levels and descriptions stop pairing, as a clause that names the line and what it
/// holds, the consequence and the likely cause.
std::string mispairingText(const Mispairing& mispairing);

/// What a UTF-16 configuration is and how to save it instead.
std::string utf16Text(const Utf16Form& form);

/// A drive that the run does not have, with the drives it has and the --drive that adds it.
std::string driveText(const DriveContext& drive);

/// Why the resolver refuses the component `typed` of a name, which cutComponents gives no cut.
std::string refusedComponentText(std::string_view typed);

/// What in line 3, `base`, makes the display file's name a bad one once .BBS is appended, as a
/// clause starting "line 3"; empty where nothing does.
std::string displayNameHint(std::string_view base);

}  // namespace palvex
