// The codes of --check's findings and their severities: what a monitor keys on, and what the
// manual lists. A code, once given, keeps its meaning.
#include <algorithm>
#include <stdexcept>

#include "report/check.h"

namespace palvex {

const std::vector<FindingCode>& findingCodes() {
  using enum Severity;
  static const std::vector<FindingCode> codes = {
      // Who answered.
      {"checked-as-root", Info},
      // The configuration as a file.
      {"configuration-writers", Warning},
      {"utf16", Warning},
      {"lf-in-crlf", Warning},
      {"no-last-line-end", Info},
      {"utf8-in-cp437", Warning},
      {"not-in-cp437", Warning},
      // Lines 2 and 3: the names.
      {"folder-without-backslash", Warning},
      {"drive-not-mapped", Error},
      {"drive-c-is-root", Warning},
      {"display-without-name", Error},
      {"display-extension", Error},
      {"name-refused", Error},
      {"name-cut", Warning},
      // The level table.
      {"lines-mispaired", Warning},
      {"blank-level", Warning},
      {"level-not-a-number", Warning},
      {"level-with-text", Warning},
      {"level-blank-inside", Warning},
      {"level-out-of-range", Warning},
      {"level-not-whole", Warning},
      {"level-twice", Warning},
      {"description-cut", Warning},
      {"description-colour-code", Warning},
      {"description-control", Warning},
      // The user file.
      {"users-in-no-entry", Info},
      {"level-without-users", Warning},
      {"user-file-length", Warning},
      // The display file.
      {"display-directory-shared", Warning},
      {"attributes-not-kept", Warning},
  };
  return codes;
}

Severity severityOf(std::string_view code) {
  const auto& codes = findingCodes();
  auto found = std::find_if(codes.begin(), codes.end(),
                            [&](const FindingCode& known) { return known.code == code; });
  if (found == codes.end()) throw std::logic_error("a finding code without a severity");
  return found->severity;
}

std::string_view severityName(Severity severity) {
  switch (severity) {
    case Severity::Info: return "info";
    case Severity::Warning: return "warning";
    case Severity::Error: return "error";
  }
  return "error";
}

}  // namespace palvex
