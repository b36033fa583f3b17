#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace palvex::test_support {
namespace {

[[noreturn]] void execIn(const std::filesystem::path& directory,
                         const std::vector<std::string>& argv) {
  if (chdir(directory.c_str()) != 0) _exit(127);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

void applyEnvironment(const std::vector<std::string>& environment) {
  for (const auto& entry : environment) {
    if (entry.find('=') == std::string::npos) {
      unsetenv(entry.c_str());
    } else {
      putenv(const_cast<char*>(entry.c_str()));
    }
  }
}

std::vector<std::string> palvexWith(const std::vector<std::string>& arguments,
                                    const std::vector<std::string>& environment) {
  std::vector<std::string> argv = {palvexBinary(environment)};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

void finish(pid_t pid, ProcessResult& result) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

}  // namespace

std::string palvexBinary(const std::vector<std::string>& environment) {
  const char* inherited = getenv("LD_PRELOAD");
  bool preloading = inherited != nullptr && *inherited != '\0';
  for (const auto& entry : environment) preloading = preloading || entry.starts_with("LD_PRELOAD=");
  return preloading ? PALVEX_PRELOADABLE_BINARY : PALVEX_BINARY;
}

ProcessResult runPalvex(const std::filesystem::path& directory) {
  return runCommand({palvexBinary()}, directory);
}

int startCommand(const std::vector<std::string>& argv, const std::filesystem::path& directory,
                 const std::vector<std::string>& environment) {
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    applyEnvironment(environment);
    execIn(directory, argv);
  }
  return pid;
}

std::vector<std::string> keepingPreloads(const std::vector<std::string>& environment) {
  std::vector<std::string> entries = environment;
  for (auto& entry : entries) {
    const char* loaded = getenv("LD_PRELOAD");
    if (entry.starts_with("LD_PRELOAD=") && loaded != nullptr && *loaded != '\0') {
      entry += std::string(":") + loaded;
    }
  }
  return entries;
}

int startPalvex(const std::filesystem::path& directory, const std::vector<std::string>& environment,
                const std::vector<std::string>& through) {
  std::vector<std::string> argv = through;
  argv.push_back(palvexBinary(environment));
  return startCommand(argv, directory, keepingPreloads(environment));
}

int signalNumber(Signal signal) {
  switch (signal) {
    case Signal::Kill: return SIGKILL;
    case Signal::Terminate: return SIGTERM;
    case Signal::Interrupt: return SIGINT;
    case Signal::HangUp: return SIGHUP;
    case Signal::Quit: return SIGQUIT;
    case Signal::User1: return SIGUSR1;
    case Signal::User2: return SIGUSR2;
    case Signal::Alarm: return SIGALRM;
    case Signal::VirtualAlarm: return SIGVTALRM;
    case Signal::Profile: return SIGPROF;
    case Signal::Poll: return SIGPOLL;
  }
  return 0;
}

void sendSignal(int pid, Signal signal) { kill(pid, signalNumber(signal)); }

ProcessResult waitFor(int pid) {
  ProcessResult result;
  finish(pid, result);
  return result;
}

namespace {

ProcessResult run(const std::vector<std::string>& argv, const std::filesystem::path& directory,
                  const std::vector<std::string>& environment, bool closedOutput) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    int gone[2];
    if (closedOutput && pipe(gone) == 0) {
      dup2(gone[1], 1);
      close(gone[0]);
      close(gone[1]);
    }
    // Only the three standard streams, whatever the test runner left open: a program under a
    // descriptor limit counts every other.
    close_range(3, ~0U, 0);
    applyEnvironment(environment);
    execIn(directory, argv);
  }
  close(out[1]);
  close(err[1]);
  ProcessResult result;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.output, &result.errors};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  finish(pid, result);
  return result;
}

}  // namespace

ProcessResult runCommand(const std::vector<std::string>& argv,
                         const std::filesystem::path& directory,
                         const std::vector<std::string>& environment) {
  return run(argv, directory, environment, false);
}

ProcessResult runWithClosedOutput(const std::vector<std::string>& argv,
                                  const std::filesystem::path& directory,
                                  const std::vector<std::string>& environment) {
  return run(argv, directory, environment, true);
}

namespace {

// `stty -g` of the terminal `name`: its modes, all of them, in one line.
std::string modesOf(const std::string& name) {
  return runCommand({"stty", "-F", name, "-g"}, "/").output;
}

// Whether the terminal whose master is `master` echoes what is typed.
bool echoing(int master) {
  struct termios modes {};
  return tcgetattr(master, &modes) != 0 || (modes.c_lflag & ECHO) != 0;
}

}  // namespace

TerminalResult runPalvexOnTerminal(const std::filesystem::path& directory, const AtTerminal& at) {
  int out[2] = {-1, -1};
  if (at.streams == TerminalStreams::InputOnly && pipe(out) != 0) throw std::runtime_error("pipe");
  // The test holds the terminal open as well, so that its modes outlive palvex for a look.
  int master = -1, terminal = -1;
  if (openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0 || !ttyname(terminal)) {
    throw std::runtime_error("openpty");
  }
  const std::string terminalName = ttyname(terminal);
  TerminalResult result;
  result.modesBefore = modesOf(terminalName);
  if (!at.typedFirst.empty() && write(master, at.typedFirst.data(), at.typedFirst.size()) !=
                                    static_cast<ssize_t>(at.typedFirst.size())) {
    throw std::runtime_error("typing on the terminal");
  }
  // What palvex is started with, whatever the test runner ignores.
  std::vector<int> signals;
  for (Signal s :
       {Signal::Terminate, Signal::Interrupt, Signal::HangUp, Signal::Quit, Signal::User1,
        Signal::User2, Signal::Alarm, Signal::VirtualAlarm, Signal::Profile, Signal::Poll}) {
    signals.push_back(signalNumber(s));
  }
  const int ignored = at.ignored ? signalNumber(*at.ignored) : 0;
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    close(master);
    if (login_tty(terminal) != 0) _exit(127);
    if (at.streams == TerminalStreams::InputOnly) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
    }
    if (at.streams == TerminalStreams::OutputOnly) {
      int devnull = open("/dev/null", O_RDONLY);
      dup2(devnull, 0);
      close(devnull);
    }
    for (int s : signals) signal(s, s == ignored ? SIG_IGN : SIG_DFL);
    applyEnvironment(at.environment);
    execIn(directory, palvexWith(at.arguments, at.environment));
  }
  if (out[1] >= 0) close(out[1]);
  std::string& shown = at.streams == TerminalStreams::InputOnly ? result.errors : result.output;
  auto read = [&](int fd, std::string& into) {
    char buffer[4096];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) into.append(buffer, static_cast<std::size_t>(n));
    return n > 0;
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(at.timeoutSeconds);
  bool signalled = !at.signal, typed = at.key == 0, ended = false;
  int status = 0;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    pollfd fds[2] = {{master, POLLIN, 0}, {out[0], POLLIN, 0}};
    if (poll(fds, out[0] >= 0 ? 2 : 1, 20) > 0) {
      if (fds[1].revents != 0) read(out[0], result.output);
      if (fds[0].revents != 0) read(master, shown);
    }
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (ended || (result.output + result.errors).find(at.waitFor) == std::string::npos) continue;
    if (!signalled && !echoing(master)) {
      if (at.signalTyped) {
        struct termios modes {};
        tcgetattr(master, &modes);
        char control = static_cast<char>(modes.c_cc[*at.signal == Signal::Quit ? VQUIT : VINTR]);
        signalled = write(master, &control, 1) == 1;
      } else {
        sendSignal(pid, *at.signal);
        signalled = true;
      }
    }
    if (signalled && !typed) {
      // The program drops keys typed before it asks, so give it time to ask first.
      usleep(1500 * 1000);
      result.waitedForKey = waitpid(pid, &status, WNOHANG) == 0;
      ended = !result.waitedForKey;
      typed = !result.waitedForKey || write(master, &at.key, 1) == 1;
    }
  }
  if (!ended) {
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0) {
    }
  }
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  // What palvex wrote before it ended and the test had not read yet.
  for (pollfd more{master, POLLIN, 0}; poll(&more, 1, 0) > 0 && read(master, shown);) {
  }
  if (out[0] >= 0) {
    while (read(out[0], result.output)) {
    }
    close(out[0]);
  }
  result.modesAfter = modesOf(terminalName);
  close(terminal);
  close(master);
  return result;
}

}  // namespace palvex::test_support
