// What Ctrl-C, Ctrl-Break or a closed console window must undo: the temporary files and the
// console's colours. The console's handler runs on a thread of its own; it waits for a replace
// under way to end, and ends the process itself, so nothing is committed after it.
#pragma once

#include <windows.h>

#include <mutex>
#include <vector>

namespace palvex::host::windows {

struct Cleanup {
  std::mutex lock;
  std::vector<HANDLE> temporaries;  // each open with DELETE access
  bool handlerInstalled = false;
  HANDLE console = INVALID_HANDLE_VALUE;  // standard output, when colours were set on a console
  bool virtualTerminal = false;
  DWORD savedMode = 0;
  WORD savedAttributes = 0x07;
};

/// The process's one clean-up; its lock is held by every change to it.
extern Cleanup cleanup;

/// Gives the console its mode and attributes back, if colours were set on it. With the lock held.
void restoreConsole();
/// Installs the console's handler, once. With the lock held.
void installHandler();
/// The temporary `file` is no longer the handler's to remove. With the lock held.
void forget(HANDLE file);

}  // namespace palvex::host::windows
