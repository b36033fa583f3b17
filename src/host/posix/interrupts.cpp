#include "host/posix/interrupts.h"

#include <limits.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "host/console.h"

namespace palvex::host::posix {
namespace {

// The signals from outside that end the process by default and that a terminal, kill, a timer or
// asynchronous input sends: the terminal's (SIGINT, SIGQUIT, SIGHUP), kill's (SIGTERM, SIGUSR1,
// SIGUSR2), the timers' (SIGALRM, SIGVTALRM, SIGPROF) and SIGPOLL. The faults of the program's own
// instructions (SIGSEGV, SIGBUS and the like) are not among them: after one, nothing the process
// holds can be trusted, and the gather has SIGBUS for its own. SIGPIPE and SIGXFSZ are ignored.
constexpr int kSignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1,
                            SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGPOLL};
constexpr int kCleanedUpSignals = sizeof kSignals / sizeof kSignals[0];

// What a signal handler must undo before the process ends: named temporary
// files, a terminal left without echo, colours set on the terminal. Written
// only outside the handler, read inside it; the handler calls only
// async-signal-safe functions.
struct NameSlot {
  int directory = -1;
  char name[NAME_MAX + 1] = {};
  volatile sig_atomic_t used = 0;
};

struct InterruptCleanup {
  // As many slots as the run has ever guarded names at once: grown, never shrunk, and swapped
  // only while the signals are blocked, so the handler always reads a whole array.
  NameSlot* slots = nullptr;
  int slotCount = 0;
  struct termios terminal {};
  volatile sig_atomic_t restoreTerminal = 0;
  volatile sig_atomic_t resetColours = 0;
  bool installed = false;
  struct sigaction previous[kCleanedUpSignals] {};
};

InterruptCleanup cleanup;

void onInterrupt(int signal) {
  for (int i = 0; i < cleanup.slotCount; ++i) {
    if (cleanup.slots[i].used) unlinkat(cleanup.slots[i].directory, cleanup.slots[i].name, 0);
  }
  if (cleanup.restoreTerminal) tcsetattr(STDIN_FILENO, TCSANOW, &cleanup.terminal);
  if (cleanup.resetColours) {
    ssize_t ignored = write(STDOUT_FILENO, kResetAttributes, sizeof kResetAttributes - 1);
    (void)ignored;
  }
  // End as the signal would have ended the process without us: its default action, SIGQUIT's
  // core dump included.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(signal);
}

bool cleanupNeeded() {
  if (cleanup.restoreTerminal || cleanup.resetColours) return true;
  for (int i = 0; i < cleanup.slotCount; ++i) {
    if (cleanup.slots[i].used) return true;
  }
  return false;
}

// Handlers exist only while there is something to clean up; a signal the
// parent told us to ignore stays ignored.
void updateHandlers() {
  bool needed = cleanupNeeded();
  if (needed == cleanup.installed) return;
  for (int i = 0; i < kCleanedUpSignals; ++i) {
    if (needed) {
      struct sigaction action {};
      action.sa_handler = onInterrupt;
      sigfillset(&action.sa_mask);
      sigaction(kSignals[i], &action, &cleanup.previous[i]);
      // Blocked signals cannot arrive before an ignored one is ignored again.
      if (cleanup.previous[i].sa_handler == SIG_IGN) {
        sigaction(kSignals[i], &cleanup.previous[i], nullptr);
      }
    } else {
      sigaction(kSignals[i], &cleanup.previous[i], nullptr);
    }
  }
  cleanup.installed = needed;
}

}  // namespace

SignalsBlocked::SignalsBlocked() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kSignals) sigaddset(&set, s);
  sigprocmask(SIG_BLOCK, &set, &saved_);
}

SignalsBlocked::~SignalsBlocked() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

void guardName(const TemporaryName& temporary) {
  SignalsBlocked blocked;
  if (temporary.name.size() > NAME_MAX) return;  // no such name can have been made
  NameSlot* slot = nullptr;
  for (int i = 0; i < cleanup.slotCount && !slot; ++i) {
    if (!cleanup.slots[i].used) slot = &cleanup.slots[i];
  }
  if (!slot) {
    const int count = cleanup.slotCount == 0 ? 4 : cleanup.slotCount * 2;
    auto* grown = new NameSlot[count];
    for (int i = 0; i < cleanup.slotCount; ++i) {
      grown[i].directory = cleanup.slots[i].directory;
      std::memcpy(grown[i].name, cleanup.slots[i].name, sizeof grown[i].name);
      grown[i].used = cleanup.slots[i].used;
    }
    delete[] std::exchange(cleanup.slots, grown);
    slot = &cleanup.slots[cleanup.slotCount];
    cleanup.slotCount = count;
  }
  slot->directory = temporary.directory;
  std::memcpy(slot->name, temporary.name.c_str(), temporary.name.size() + 1);
  slot->used = 1;
  updateHandlers();
}

void releaseName(const TemporaryName& temporary) {
  SignalsBlocked blocked;
  for (int i = 0; i < cleanup.slotCount; ++i) {
    NameSlot& slot = cleanup.slots[i];
    if (slot.used && slot.directory == temporary.directory && temporary.name == slot.name) {
      slot.used = 0;
    }
  }
  updateHandlers();
}

void guardColours() {
  SignalsBlocked blocked;
  cleanup.resetColours = 1;
  updateHandlers();
}

bool coloursGuarded() { return cleanup.resetColours != 0; }

void releaseColours() {
  SignalsBlocked blocked;
  cleanup.resetColours = 0;
  updateHandlers();
}

void guardTerminal(const struct termios& saved) {
  SignalsBlocked blocked;
  cleanup.terminal = saved;
  cleanup.restoreTerminal = 1;
  updateHandlers();
}

void releaseTerminal() {
  SignalsBlocked blocked;
  cleanup.restoreTerminal = 0;
  updateHandlers();
}

void ignoreFatalSignals() {
  static bool ignored = false;
  if (ignored) return;
  ignored = true;
  for (int signal : {SIGPIPE, SIGXFSZ}) {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
  }
}

}  // namespace palvex::host::posix
