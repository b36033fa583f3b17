// What a POSIX run guards with signal handlers: the clean-up at the signals from outside that end
// the process by default (named temporary files, a terminal left without echo, colours set on the
// terminal). The gather from a mapped view has a guard of its own (bus_guard.h).
#pragma once

#include <signal.h>
#include <termios.h>

#include <cstddef>
#include <string>

#include "host/files.h"

namespace palvex::host::posix {

// A named temporary file: the directory it is in, held open, and its name there.
struct TemporaryName {
  int directory = -1;
  std::string name;  // empty for an unnamed file
};

// Every signal the clean-up handles is blocked while the cleanup state changes, so the handler
// never sees a half-written path.
class SignalsBlocked {
 public:
  SignalsBlocked();
  ~SignalsBlocked();
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t saved_;
};

/// An interrupted run removes the temporary's name. The caller blocks signals from before the
/// name is made, so that none comes before the name is guarded.
void guardName(const TemporaryName& temporary);
/// An interrupted run no longer removes the temporary's name.
void releaseName(const TemporaryName& temporary);
/// An interrupted run gives the terminal its default colours back.
void guardColours();
/// Whether colours are set and guarded.
bool coloursGuarded();
/// The colours are back as they were.
void releaseColours();
/// An interrupted run gives the terminal `saved` back.
void guardTerminal(const struct termios& saved);
/// The terminal is back as it was.
void releaseTerminal();
/// Once per process: a console whose reader has gone and a file beyond the file-size limit fail
/// the write, which the run reports or survives; neither ends the process.
void ignoreFatalSignals();
}  // namespace palvex::host::posix
