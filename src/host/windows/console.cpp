// The Windows console: standard input, output and error, written as bytes to a file or a pipe and
// as UTF-16 text to a console.
#include <windows.h>

#include <algorithm>
#include <string>

#include "host/console.h"
#include "host/escape_interpreter.h"
#include "host/windows/interrupts.h"
#include "host/windows/text.h"

namespace palvex::host {
namespace {

using windows::cleanup;
using windows::installHandler;
using windows::restoreConsole;
using windows::widen;

bool isConsole(HANDLE handle) {
  DWORD mode;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode);
}

void writeFileAll(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
}

void writeConsoleText(HANDLE handle, std::string_view bytes) {
  std::wstring text;
  if (auto wide = widen(bytes)) {
    text = std::move(*wide);
  } else {
    for (char c : bytes) {
      text += static_cast<unsigned char>(c) < 0x80 ? static_cast<wchar_t>(c) : L'?';
    }
  }
  std::wstring_view rest = text;
  while (!rest.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 8192));
    DWORD written = 0;
    if (!WriteConsoleW(handle, rest.data(), chunk, &written, nullptr) || written == 0) return;
    rest.remove_prefix(written);
  }
}

// A console without virtual terminal processing (before Windows 10) gets the escape sequences
// Palvex writes (SGR colours, clear screen, home) carried out with console calls.
class LegacyConsole final : public EscapeSink {
 public:
  explicit LegacyConsole(HANDLE handle) : handle_(handle) {}

  void text(std::string_view bytes) override { writeConsoleText(handle_, bytes); }

  void sequence(std::string_view parameters, char command) override {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(handle_, &info)) return;
    if (command == 'm') {
      WORD defaults = cleanup.savedAttributes;
      SetConsoleTextAttribute(handle_, attributesAfter(parameters, info.wAttributes, defaults));
    } else if (command == 'J') {
      DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
      DWORD done;
      FillConsoleOutputCharacterW(handle_, L' ', cells, {0, 0}, &done);
      FillConsoleOutputAttribute(handle_, info.wAttributes, cells, {0, 0}, &done);
    } else if (command == 'H') {
      SetConsoleCursorPosition(handle_, {0, 0});
    }
  }

 private:
  HANDLE handle_;
};

class WindowsTerminal final : public Terminal {
 public:
  WindowsTerminal() = default;
  WindowsTerminal(const WindowsTerminal&) = delete;
  WindowsTerminal& operator=(const WindowsTerminal&) = delete;
  // At a normal exit, also after --view, whose escapes reach the console without setColours.
  ~WindowsTerminal() override {
    std::lock_guard guard(cleanup.lock);
    restoreConsole();
  }

  bool isTerminal(Stream stream) override {
    return isConsole(GetStdHandle(stream == Stream::Input ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE));
  }

  void writeOutput(std::string_view bytes) override { writeTo(STD_OUTPUT_HANDLE, bytes); }

  void writeError(std::string_view bytes) override { writeTo(STD_ERROR_HANDLE, bytes); }

  // The same sequences as on a POSIX terminal; a console carries them out (see writeTo).
  void coloursChanging() override { coloured_ = true; }

  void resetAttributes() override {
    if (!coloured_) return;
    coloured_ = false;
    {
      // A console gets its own attributes and mode back.
      std::lock_guard guard(cleanup.lock);
      if (cleanup.console != INVALID_HANDLE_VALUE) {
        restoreConsole();
        return;
      }
    }
    writeOutput(kResetAttributes);
  }

  void waitForKey(int milliseconds) override {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    Sleep(static_cast<DWORD>(milliseconds));
    FlushConsoleInputBuffer(input);
    // Console input is read as events, never echoed; a modifier alone is no key.
    for (;;) {
      INPUT_RECORD record;
      DWORD count = 0;
      if (!ReadConsoleInputW(input, &record, 1, &count)) return;
      if (count == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) {
        WORD key = record.Event.KeyEvent.wVirtualKeyCode;
        if (key != VK_SHIFT && key != VK_CONTROL && key != VK_MENU && key != VK_CAPITAL &&
            key != VK_NUMLOCK && key != VK_SCROLL && key != VK_LWIN && key != VK_RWIN) {
          return;
        }
      }
    }
  }

 private:
  // Standard output and error are written as bytes, never through a text mode, so CR LF stays
  // CR LF. A console gets text instead, as UTF-16, with the escape sequences carried out.
  void writeTo(DWORD stream, std::string_view bytes) {
    HANDLE handle = GetStdHandle(stream);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return;
    if (!isConsole(handle)) {
      writeFileAll(handle, bytes);
      return;
    }
    if (stream == STD_OUTPUT_HANDLE && bytes.find('\x1b') != std::string_view::npos) {
      prepareConsole(handle);
      if (!cleanup.virtualTerminal) {
        LegacyConsole legacy(handle);
        interpretEscapes(bytes, legacy);
        return;
      }
    }
    writeConsoleText(handle, bytes);
  }

  // Before the first escape sequence: virtual terminal processing where the console has it, and
  // what to give back at the end.
  void prepareConsole(HANDLE handle) {
    std::lock_guard guard(cleanup.lock);
    if (cleanup.console != INVALID_HANDLE_VALUE) return;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(handle, &info)) cleanup.savedAttributes = info.wAttributes;
    GetConsoleMode(handle, &cleanup.savedMode);
    cleanup.virtualTerminal = SetConsoleMode(
        handle, cleanup.savedMode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    cleanup.console = handle;
    coloured_ = true;
    installHandler();
  }

  bool coloured_ = false;
};

}  // namespace

Terminal& systemTerminal() {
  static WindowsTerminal terminal;
  return terminal;
}

}  // namespace palvex::host
