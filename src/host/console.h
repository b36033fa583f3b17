// The console: a small terminal per platform, and one portable Console above it that decides
// whether escape sequences are written and writes the same ones everywhere. A POSIX terminal and
// a Windows console (with virtual terminal processing, or carrying them out itself) read them
// alike.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace palvex::host {

enum class Stream { Input, Output };

inline constexpr char kClearAndHome[] = "\x1b[2J\x1b[H";
inline constexpr char kResetAttributes[] = "\x1b[0m";

/// The ANSI colour of each of the PC's eight base colours (black, blue, green, cyan, red,
/// magenta, brown, grey), in the order ESC[3Nm and ESC[4Nm number them; the order is its own
/// inverse, so it gives the PC colour of each ANSI one too.
inline constexpr std::array<int, 8> kAnsiOfPcColour = {0, 4, 2, 6, 1, 5, 3, 7};

/// Selects PC text colours (0..15): ESC[0; then 1; for a foreground of 8 and up, 5; for a
/// background of 8 and up, then the two ANSI colours.
std::string colourSequence(int foreground, int background);

/// Standard input, output and error as the platform has them.
class Terminal {
 public:
  virtual ~Terminal() = default;

  /// Whether `stream` is a terminal (on Windows, a console).
  virtual bool isTerminal(Stream stream) = 0;
  /// Writes bytes to standard output as they are.
  virtual void writeOutput(std::string_view bytes) = 0;
  /// Writes bytes to standard error as they are.
  virtual void writeError(std::string_view bytes) = 0;
  /// Colours are about to be written: from now on the terminal's attributes are to be given back,
  /// at resetAttributes or when the process is interrupted.
  virtual void coloursChanging() = 0;
  /// Gives the terminal its default attributes back, if anything changed them.
  virtual void resetAttributes() = 0;
  /// Waits `milliseconds`, drops keys already typed, then waits for one key without echoing it.
  virtual void waitForKey(int milliseconds) = 0;
};

/// The terminal the process runs on.
Terminal& systemTerminal();

/// What the program writes to the screen: text, and the colours of the banner where escapes are
/// used.
class Console {
 public:
  explicit Console(Terminal& terminal) : terminal_(terminal) {}

  /// Whether `stream` is a terminal.
  bool isTerminal(Stream stream) { return terminal_.isTerminal(stream); }
  /// Writes bytes to standard output as they are.
  void writeOutput(std::string_view bytes) { terminal_.writeOutput(bytes); }
  /// Writes bytes to standard error as they are.
  void writeError(std::string_view bytes) { terminal_.writeError(bytes); }
  /// Whether clearScreen, setColours and resetAttributes write escape sequences; until this is
  /// called they do exactly when standard output is a terminal.
  void useEscapes(bool on) { escapes_ = on; }
  /// Clears the screen and homes the cursor, where escapes are used.
  void clearScreen();
  /// Sets PC text colours (0..15), where escapes are used.
  void setColours(int foreground, int background);
  /// Gives the terminal its default attributes back, if anything changed them.
  void resetAttributes() { terminal_.resetAttributes(); }
  /// Waits `milliseconds`, drops keys already typed, then waits for one key without echoing it.
  void waitForKey(int milliseconds) { terminal_.waitForKey(milliseconds); }

 private:
  bool escapesOn();

  Terminal& terminal_;
  std::optional<bool> escapes_;
};

}  // namespace palvex::host
