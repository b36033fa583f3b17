// The example board with its display file sent elsewhere, for the tests that move it.
#pragma once

#include <string>

#include "support/scratch.h"

namespace palvex::test_support {

/// The example configuration with line 3, the display file's base, set to `displayBase`.
inline std::string exampleConfigFor(const std::string& displayBase) {
  const std::string header = "Palvex configuration for the example board\r\n\r\n";
  std::string config = readFile(PALVEX_EXAMPLES "/PALVEX.CFG");
  return config.replace(0, header.size() + std::string("BULLETIN\r\n").size(),
                        header + displayBase + "\r\n");
}

/// The example board in `dir`, its display file at `displayBase` + .BBS.
inline void writeExampleBoard(const Scratch& dir, const std::string& displayBase) {
  dir.write("PALVEX.CFG", exampleConfigFor(displayBase));
  dir.write("USERS.DAT", readFile(PALVEX_EXAMPLES "/USERS.DAT"));
}

}  // namespace palvex::test_support
