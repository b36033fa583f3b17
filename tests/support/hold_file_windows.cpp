// palvex_hold_file FILE SHARING READY RELEASE: holds FILE open for reading as a board node would,
// until a file RELEASE exists (a minute at most). SHARING is "none" (no other program may open
// FILE) or "read-write" (others may read and write it, but not delete or rename it, as the C
// runtime's fopen shares a file). READY is created once FILE is held.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>

int main() {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr || count != 5) {
    std::fprintf(stderr, "usage: palvex_hold_file FILE none|read-write READY RELEASE\n");
    return 2;
  }
  std::wstring sharing = argv[2];
  DWORD share = sharing == L"none" ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
  HANDLE held = CreateFileW(argv[1], GENERIC_READ, share, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "palvex_hold_file: cannot open: error %lu\n", GetLastError());
    return 1;
  }
  HANDLE ready = CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready == INVALID_HANDLE_VALUE) return 1;
  CloseHandle(ready);
  for (int waited = 0; waited < 60000; waited += 10) {
    if (GetFileAttributesW(argv[4]) != INVALID_FILE_ATTRIBUTES) break;
    Sleep(10);
  }
  CloseHandle(held);
  LocalFree(argv);
  return 0;
}
