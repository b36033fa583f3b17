// Runs the built palvex as a separate process, as a scheduler or a sysop would.
#pragma once

#include <filesystem>
#include <string>

namespace palvex::testing {

struct ProcessResult {
  int exitStatus = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string output;  // standard output
  std::string errors;  // standard error
};

/// Runs palvex in `directory` with standard input from /dev/null and both outputs captured.
ProcessResult runPalvex(const std::filesystem::path& directory);

/// Runs palvex in `directory` on a pseudo-terminal; once the output holds `waitFor`, types `key`.
/// Gives up after `timeoutSeconds`.
ProcessResult runPalvexOnTerminal(const std::filesystem::path& directory,
                                  const std::string& waitFor, char key, int timeoutSeconds = 20);

}  // namespace palvex::testing
