// The escape sequences both hosts write for the PC's screen: a POSIX terminal and a Windows
// console (with virtual terminal processing, or carrying them out itself) read them alike.
#pragma once

#include <cstdio>
#include <string>

namespace palvex::host {

inline constexpr char kClearAndHome[] = "\x1b[2J\x1b[H";
inline constexpr char kResetAttributes[] = "\x1b[0m";

/// Select PC text colours (0..15), bright for a foreground of 8 and up.
inline std::string colourSequence(int foreground, int background) {
  // PC palette order is blue, green, cyan, red, ...; ANSI's is red, green, yellow, blue, ...
  static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  char sequence[32];
  std::snprintf(sequence, sizeof sequence, "\x1b[0;%s3%d;4%dm", foreground >= 8 ? "1;" : "",
                kAnsi[foreground & 7], kAnsi[background & 7]);
  return sequence;
}

}  // namespace palvex::host
