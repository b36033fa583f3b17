// palvex --check: what a run would do and what looks wrong, found without writing anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/files.h"
#include "report/run.h"
#include "runtime/file_access.h"

namespace palvex {

/// Exit status of a check that found something to fix, a warning, in a board that would run.
inline constexpr int kFindings = 3;

/// A file as the configuration names it and where it leads; empty where the check stopped first.
struct CheckedFile {
  std::string name;
  std::string hostPath;
};

/// How much a finding matters: a note, something to fix, or what stops the run.
enum class Severity { Info, Warning, Error };

/// "info", "warning" or "error".
std::string_view severityName(Severity severity);

/// A finding's code with its severity, as the manual lists them.
struct FindingCode {
  std::string_view code;
  Severity severity;
};

/// Every code a finding can have.
const std::vector<FindingCode>& findingCodes();

/// The severity of `code`. Throws std::logic_error for a code findingCodes lacks.
Severity severityOf(std::string_view code);

/// One thing that looks wrong: a stable code, its severity, the configuration line (0 for none)
/// and the text.
struct Finding {
  std::string code;
  Severity severity = Severity::Warning;
  std::size_t line = 0;
  std::string text;
};

/// A row of the table as the run would write it.
struct CheckedLevel {
  std::size_t line = 0;
  float level = 0;
  std::string description;  // code page 437, 26 bytes
  std::optional<float> users;
  std::optional<float> share;
};

/// The error the run would stop with: its number, console report and explanation.
struct CheckedError {
  int number = 0;
  std::string report;
  std::string explanation;
};

/// A sibling the run would write: its format's name, the file, and what a look learns of it.
struct CheckedSibling {
  std::string format;
  CheckedFile file;
  std::optional<FileFacts> facts;
};

struct BoardCheck {
  CheckedFile configuration;
  std::string lineEnds;  // "CR LF", "CR", "LF", or both kinds of CR
  std::string encoding;  // "code page 437", "UTF-8", "UTF-16LE" or "UTF-16BE"
  CheckedFile users;
  std::optional<std::int64_t> userFileSize;
  std::optional<std::int64_t> records;
  /// The records whose level some entry lists, and those whose level none does.
  std::optional<std::int64_t> usersCounted;
  std::optional<std::int64_t> usersInNoEntry;
  CheckedFile display;
  std::optional<FileFacts> displayFacts;
  std::vector<CheckedSibling> siblings;
  std::vector<CheckedLevel> levels;
  std::vector<Finding> findings;
  std::optional<CheckedError> error;

  /// The exit status: the error's number; kFindings where a finding is above info; or 0.
  int status() const;
};

/// Reads the board as a run with `options` would; creates, replaces and removes nothing. `byRoot`:
/// root checks of its own accord, so the answer is root's, as a finding says.
BoardCheck checkBoard(host::Files& host, const RunOptions& options, bool byRoot = false);

/// The check as text for a terminal, in UTF-8.
std::string checkText(const BoardCheck& check);

}  // namespace palvex
