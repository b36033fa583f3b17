#include "cli/command_line.h"

#include <optional>
#include <string_view>
#include <utility>

#include "cli/options.h"
#include "report/check.h"
#include "report/check_json.h"
#include "report/display_view.h"
#include "report/run.h"
#include "runtime/drives.h"

#ifndef PALVEX_VERSION
#error "PALVEX_VERSION comes from the build"
#endif

namespace palvex::cli {
namespace {

using host::Fault;

std::string_view reason(Fault fault) {
  switch (fault) {
    case Fault::NotFound: return "no such file or directory";
    case Fault::NotDirectory: return "not a directory";
    case Fault::IsDirectory: return "is a directory";
    case Fault::AccessDenied: return "permission denied";
    case Fault::Locked: return "in use by another program";
    case Fault::ReadOnly: return "read-only file system";
    case Fault::NoSpace: return "no space left";
    case Fault::TooManyOpen: return "too many open files";
    case Fault::Io: return "input/output error";
    case Fault::NoDevice: return "no such device";
    case Fault::NoMedium: return "no medium";
    case Fault::WrongMedium: return "wrong medium type";
    case Fault::NameTooLong: return "name too long";
    default: return "cannot be used";
  }
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

bool coloursWanted(host::Host& host, ColourMode mode) {
  switch (mode) {
    case ColourMode::Always: return true;
    case ColourMode::Never: return false;
    case ColourMode::Auto: break;
  }
  // The conventions every colouring tool honours: https://no-color.org and a dumb terminal.
  auto noColour = host.environment("NO_COLOR");
  if (noColour && !noColour->empty()) return false;
  if (host.environment("TERM") == "dumb") return false;
  return host.isTerminal(host::Stream::Output);
}

// Each --drive directory, real and absolute, checked to be a directory.
std::vector<std::pair<char, std::string>> driveRoots(host::Host& host, const Options& options) {
  std::vector<std::pair<char, std::string>> roots;
  for (const auto& [letter, directory] : options.drives) {
    std::string drive = std::string("drive ") + letter + ": ";
    auto real = host.realPath(directory);
    if (!real.ok()) {
      throw UsageError(drive + quoted(directory) + ": " + std::string(reason(real.fault)));
    }
    auto info = host.entryInfo(real.value);
    if (!info.ok() || info.value.kind != host::EntryKind::Directory) {
      throw UsageError(drive + quoted(directory) + " is not a directory");
    }
    roots.emplace_back(letter, real.value);
  }
  return roots;
}

Drives boardDrives(host::Host& host, const std::vector<std::pair<char, std::string>>& roots) {
  auto cwd = host.currentDirectory();
  if (!cwd.ok()) {
    throw UsageError("cannot tell the working directory: " + std::string(reason(cwd.fault)));
  }
  auto real = host.realPath(cwd.value);
  std::string here = real.ok() ? real.value : cwd.value;
  auto drives = mapDrives(host.systemDrives(), roots, here);
  if (!drives) {
    throw UsageError("the working directory " + quoted(here) +
                     " is on no drive; map one that holds it with --drive");
  }
  return *drives;
}

int view(host::Host& host, const std::string& path, bool colour) {
  auto fail = [&](Fault fault) {
    host.writeError("palvex: cannot read " + quoted(path) + ": " + std::string(reason(fault)) +
                    "\n");
    return kViewFailed;
  };
  auto file = host.openForReading(path);
  if (!file.ok()) return fail(file.fault);
  std::string bytes;
  char buffer[65536];
  for (;;) {
    auto got = host.read(file.value, buffer, sizeof buffer);
    if (!got.ok()) {
      host.close(file.value);
      return fail(got.fault);
    }
    if (got.value == 0) break;
    bytes.append(buffer, got.value);
  }
  host.close(file.value);
  host.writeOutput(renderDisplayFile(bytes, colour));
  return 0;
}

int carryOut(host::Host& host, const Options& options) {
  if (options.help) {
    host.writeOutput(helpText());
    return 0;
  }
  if (options.version) {
    host.writeOutput("palvex " PALVEX_VERSION "\n");
    return 0;
  }
  for (const auto& directory : options.directories) {
    if (Fault fault = host.changeDirectory(directory); fault != Fault::None) {
      throw UsageError("cannot change to directory " + quoted(directory) + ": " +
                       std::string(reason(fault)));
    }
  }
  auto roots = driveRoots(host, options);
  bool colour = coloursWanted(host, options.colour);
  if (options.view) return view(host, *options.view, colour);

  RunOptions run;
  run.quiet = options.quiet;
  // Without --drive the board's run is exactly what it always was: C: at the host's root.
  if (!roots.empty()) run.drives = boardDrives(host, roots);
  if (options.check) {
    BoardCheck check = checkBoard(host, run);
    host.writeOutput(options.json ? checkJson(check) : checkText(check));
    return check.status();
  }
  host.useEscapes(colour);
  return palvex::run(host, run);
}

}  // namespace

int runCommandLine(host::Host& host, const std::vector<std::string>& arguments) {
  try {
    return carryOut(host, parseOptions(arguments));
  } catch (const UsageError& error) {
    host.writeError(std::string("palvex: ") + error.what() + "\nTry 'palvex --help'.\n");
    return kUsageError;
  }
}

}  // namespace palvex::cli
