// The POSIX terminal: standard input, output and error, and the terminal's modes.
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "host/console.h"
#include "host/posix/interrupts.h"

namespace palvex::host {
namespace {

class PosixTerminal final : public Terminal {
 public:
  PosixTerminal() { posix::ignoreFatalSignals(); }

  bool isTerminal(Stream stream) override {
    // Standard output is asked about at every colour change; what it is cannot change.
    if (stream == Stream::Input) return isatty(STDIN_FILENO) == 1;
    if (!outputChecked_) outputTerminal_ = isatty(STDOUT_FILENO) == 1;
    outputChecked_ = true;
    return outputTerminal_;
  }

  void writeOutput(std::string_view bytes) override { writeAll(STDOUT_FILENO, bytes); }

  void writeError(std::string_view bytes) override { writeAll(STDERR_FILENO, bytes); }

  void coloursChanging() override { posix::guardColours(); }

  void resetAttributes() override {
    if (!posix::coloursGuarded()) return;
    writeOutput(kResetAttributes);
    posix::releaseColours();
  }

  void waitForKey(int milliseconds) override {
    struct termios saved;
    bool raw = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (raw) {
      struct termios quiet = saved;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
      quiet.c_cc[VMIN] = 1;
      quiet.c_cc[VTIME] = 0;
      posix::guardTerminal(saved);
      tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    struct timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
    tcflush(STDIN_FILENO, TCIFLUSH);
    char key;
    while (::read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
    }
    if (raw) {
      tcsetattr(STDIN_FILENO, TCSANOW, &saved);
      posix::releaseTerminal();
    }
  }

 private:
  // The console is best effort: a closed or full stream (EPIPE, with SIGPIPE ignored) cannot be
  // reported anywhere, and loses only console text.
  static void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  bool outputChecked_ = false;
  bool outputTerminal_ = false;
};

}  // namespace

Terminal& systemTerminal() {
  static PosixTerminal terminal;
  return terminal;
}

}  // namespace palvex::host
