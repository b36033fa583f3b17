// Runs the built palvex, or another program, as a separate process.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace palvex::test_support {

struct ProcessResult {
  int exitStatus = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string output;  // standard output
  std::string errors;  // standard error
};

/// Runs `argv` in `directory` with standard input from the null device and both outputs captured.
/// `environment` entries "NAME=value" set a variable, "NAME" alone removes it.
ProcessResult runCommand(const std::vector<std::string>& argv,
                         const std::filesystem::path& directory,
                         const std::vector<std::string>& environment = {});

/// The palvex a test runs: the one built, or its twin with the shared C library when a library
/// is preloaded into it, by `environment` or by this process's own environment.
std::string palvexBinary(const std::vector<std::string>& environment = {});

/// Runs palvex in `directory`, as runCommand does.
ProcessResult runPalvex(const std::filesystem::path& directory);

/// Starts `argv` in `directory` with `environment` entries applied as runCommand does; its input
/// and output are the null device. Returns the process id, for waitFor.
int startCommand(const std::vector<std::string>& argv, const std::filesystem::path& directory,
                 const std::vector<std::string>& environment = {});

/// Starts palvex in `directory` with `environment` entries ("NAME=value") added, as startCommand
/// does; with `through`, that command runs it (such as {"nohup"}).
int startPalvex(const std::filesystem::path& directory, const std::vector<std::string>& environment,
                const std::vector<std::string>& through = {});

/// `environment` with a library that the test process was started with kept loaded as well, where
/// the entries preload one of their own.
std::vector<std::string> keepingPreloads(const std::vector<std::string>& environment);

/// Runs `argv` as runCommand does, but with standard output a pipe whose reader has already
/// gone; only standard error is captured. POSIX only.
ProcessResult runWithClosedOutput(const std::vector<std::string>& argv,
                                  const std::filesystem::path& directory,
                                  const std::vector<std::string>& environment = {});

/// The POSIX signals the tests send.
enum class Signal {
  Kill,
  Terminate,
  Interrupt,
  HangUp,
  Quit,
  User1,
  User2,
  Alarm,
  VirtualAlarm,
  Profile,
  Poll
};
/// The number of `signal`, as ProcessResult::signal reports it.
int signalNumber(Signal signal);
/// Sends `signal` to a started process.
void sendSignal(int pid, Signal signal);

/// Waits for a started process to end.
ProcessResult waitFor(int pid);

/// Which standard streams of palvex are the pseudo-terminal; standard error always is.
enum class TerminalStreams { Both, InputOnly, OutputOnly };

/// What a test does to palvex on a pseudo-terminal. Once the output holds `waitFor`, it sends
/// `signal`, if any, as soon as palvex has turned the terminal's echo off; then, unless `key` is
/// 0, it types `key` when palvex has had time to ask for it.
struct AtTerminal {
  // Every member has an initializer of its own: g++ warns of a member left out of a designated
  // initializer that has none.
  std::string waitFor{};
  char key = 'x';
  std::string typedFirst{};         // typed before palvex starts
  std::optional<Signal> signal{};   // sent once the terminal's echo is off
  bool signalTyped = false;         // typed as the terminal's character for it (^C, ^\), not sent
  std::optional<Signal> ignored{};  // palvex starts with this signal ignored, as under nohup
  std::vector<std::string> arguments{};
  std::vector<std::string> environment{};
  // With InputOnly, standard output is captured apart and what the terminal shows is in
  // `errors`; with OutputOnly, input is the null device.
  TerminalStreams streams = TerminalStreams::Both;
  int timeoutSeconds = 20;  // then palvex is killed
};

struct TerminalResult : ProcessResult {
  std::string modesBefore;    // `stty -g` of the terminal before palvex starts
  std::string modesAfter;     // and once it has ended
  bool waitedForKey = false;  // palvex was still running when the key was typed
};

/// Runs palvex in `directory` on a pseudo-terminal, doing `at` there. POSIX only.
TerminalResult runPalvexOnTerminal(const std::filesystem::path& directory, const AtTerminal& at);

}  // namespace palvex::test_support
