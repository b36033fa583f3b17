#include "host/console.h"

#include <cstdio>

namespace palvex::host {

std::string colourSequence(int foreground, int background) {
  // PC palette order is blue, green, cyan, red, ...; ANSI's is red, green, yellow, blue, ...
  static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  char sequence[32];
  std::snprintf(sequence, sizeof sequence, "\x1b[0;%s3%d;4%dm", foreground >= 8 ? "1;" : "",
                kAnsi[foreground & 7], kAnsi[background & 7]);
  return sequence;
}

void Console::clearScreen() {
  if (!escapesOn()) return;
  setColours(7, 0);
  writeOutput(kClearAndHome);
}

void Console::setColours(int foreground, int background) {
  if (!escapesOn()) return;
  std::string sequence = colourSequence(foreground, background);
  terminal_.coloursChanging();
  writeOutput(sequence);
}

bool Console::escapesOn() {
  if (!escapes_) escapes_ = isTerminal(Stream::Output);
  return *escapes_;
}

}  // namespace palvex::host
