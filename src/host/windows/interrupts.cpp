#include "host/windows/interrupts.h"

#include <algorithm>

#include "host/windows/replace.h"

namespace palvex::host::windows {

Cleanup cleanup;

void restoreConsole() {
  if (cleanup.console == INVALID_HANDLE_VALUE) return;
  if (cleanup.virtualTerminal) {
    DWORD written;
    WriteConsoleW(cleanup.console, L"\x1b[0m", 4, &written, nullptr);
    SetConsoleMode(cleanup.console, cleanup.savedMode);
  } else {
    SetConsoleTextAttribute(cleanup.console, cleanup.savedAttributes);
  }
  cleanup.console = INVALID_HANDLE_VALUE;
}

namespace {

BOOL WINAPI onConsoleEvent(DWORD) {
  cleanup.lock.lock();
  // Gone when the process ends, which closes the handles.
  for (HANDLE file : cleanup.temporaries) markForDeletion(file);
  restoreConsole();
  // With the exit status the default handler gives, but without the exit-time code it would
  // run, which would wait for the lock held here.
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return TRUE;
}

}  // namespace

void installHandler() {
  if (!cleanup.handlerInstalled) {
    cleanup.handlerInstalled = SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  }
}

void forget(HANDLE file) { std::erase(cleanup.temporaries, file); }

}  // namespace palvex::host::windows
