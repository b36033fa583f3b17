#include "host/console.h"

#include <cstdio>

namespace palvex::host {

std::string colourSequence(int foreground, int background) {
  char sequence[32];
  std::snprintf(sequence, sizeof sequence, "\x1b[0;%s%s3%d;4%dm", foreground >= 8 ? "1;" : "",
                background >= 8 ? "5;" : "", kAnsiOfPcColour[foreground & 7],
                kAnsiOfPcColour[background & 7]);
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
