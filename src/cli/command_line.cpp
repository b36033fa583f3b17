#include "cli/command_line.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "cli/options.h"
#include "host/clock.h"
#include "host/environment.h"
#include "host/host_text.h"
#include "host/process.h"
#include "report/check.h"
#include "report/check_json.h"
#include "report/display_view.h"
#include "report/run.h"
#include "runtime/drives.h"
#include "runtime/file_access.h"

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

std::string quoted(const std::string& text) {
  std::string out(1, '\'');
  out += host::shownHostText(text);
  out += '\'';
  return out;
}

bool coloursWanted(host::Console& console, ColourMode mode) {
  switch (mode) {
    case ColourMode::Always: return true;
    case ColourMode::Never: return false;
    case ColourMode::Auto: break;
  }
  // The conventions every colouring tool honours: https://no-color.org and a dumb terminal.
  auto noColour = host::environment("NO_COLOR");
  if (noColour && !noColour->empty()) return false;
  if (host::environment("TERM") == "dumb") return false;
  return console.isTerminal(host::Stream::Output);
}

// Each --drive directory, real and absolute, checked to be a directory.
std::vector<std::pair<char, std::string>> driveRoots(host::Process& process,
                                                     const Options& options) {
  std::vector<std::pair<char, std::string>> roots;
  for (const auto& [letter, directory] : options.drives) {
    std::string drive = std::string("drive ") + letter + ": ";
    auto real = process.realPath(directory);
    if (!real.ok()) {
      throw UsageError(drive + quoted(directory) + ": " + std::string(reason(real.fault)));
    }
    auto info = process.entryInfo(real.value);
    if (!info.ok() || info.value.kind != host::EntryKind::Directory) {
      throw UsageError(drive + quoted(directory) + " is not a directory");
    }
    roots.emplace_back(letter, real.value);
  }
  return roots;
}

Drives boardDrives(host::Files& files, host::Process& process,
                   const std::vector<std::pair<char, std::string>>& roots) {
  auto cwd = files.currentDirectory();
  if (!cwd.ok()) {
    throw UsageError("cannot tell the working directory: " + std::string(reason(cwd.fault)));
  }
  auto real = process.realPath(cwd.value);
  std::string here = real.ok() ? real.value : cwd.value;
  auto drives = mapDrives(files.systemDrives(), roots, here);
  if (!drives) {
    throw UsageError("the working directory " + quoted(here) +
                     " is on no drive; map one that holds it with --drive");
  }
  return *drives;
}

// Far more than any display file a board shows; an endless device ends here.
constexpr std::uint64_t kViewLimit = 16 << 20;

int view(host::Files& files, host::Console& console, const std::string& path, bool colour) {
  auto fail = [&](std::string_view why) {
    console.writeError("palvex: cannot read " + quoted(path) + ": " + std::string(why) + "\n");
    return kViewFailed;
  };
  // Shown as it is read, so that memory does not grow with the file.
  DisplayRenderer renderer(colour);
  FileTable table(files);
  host::Fault fault = host::Fault::None;
  PathReadEnd end = table.readPath(
      path, kViewLimit, [&](std::string_view piece) { console.writeOutput(renderer.add(piece)); },
      fault);
  if (end != PathReadEnd::NotOpened && end != PathReadEnd::KnownTooLarge) {
    console.writeOutput(renderer.finish());
  }
  switch (end) {
    case PathReadEnd::Whole: return 0;
    case PathReadEnd::KnownTooLarge:
    case PathReadEnd::TooLarge: return fail("more than 16 MiB, too large for a display file");
    case PathReadEnd::NotOpened:
    case PathReadEnd::Failed: break;
  }
  return fail(reason(fault));
}

int carryOut(host::Files& files, host::Process& process, host::Console& console,
             const Options& options) {
  if (options.help) {
    console.writeOutput(helpText());
    return 0;
  }
  if (options.version) {
    console.writeOutput("palvex " PALVEX_VERSION "\n");
    return 0;
  }
  RunOptions run;
  for (std::size_t i = 0; i < options.directories.size(); ++i) {
    const std::string& directory = options.directories[i];
    if (Fault fault = process.changeDirectory(directory); fault != Fault::None) {
      throw UsageError("cannot change to directory " + quoted(directory) + ": " +
                       std::string(reason(fault)));
    }
    // The last is the working directory, which every walk of the run passes.
    if (i + 1 == options.directories.size()) break;
    if (auto here = files.currentDirectory(); here.ok()) {
      run.directories.emplace_back("the directory of -C", here.value);
    }
  }
  auto roots = driveRoots(process, options);
  for (const auto& [letter, root] : roots) {
    run.directories.emplace_back(std::string("drive ") + letter + ":", root);
  }
  bool colour = coloursWanted(console, options.colour);
  if (options.view) return view(files, console, *options.view, colour);

  run.quiet = options.quiet;
  // Without --drive the board's run is exactly what it always was: C: at the host's root.
  if (!roots.empty()) run.drives = boardDrives(files, process, roots);
  if (options.check) {
    BoardCheck check = checkBoard(files, run);
    console.writeOutput(options.json ? checkJson(check, PALVEX_VERSION, host::secondsSinceEpoch())
                                     : checkText(check));
    return check.status();
  }
  console.useEscapes(colour);
  return palvex::run(files, console, run);
}

}  // namespace

int runCommandLine(host::Files& files, host::Process& process, host::Console& console,
                   const std::vector<std::string>& arguments) {
  try {
    return carryOut(files, process, console, parseOptions(arguments));
  } catch (const UsageError& error) {
    // The message may quote an argument, which is host text like any other.
    console.writeError("palvex: " + host::shownHostText(error.what()) + "\nTry 'palvex --help'.\n");
    return kUsageError;
  }
}

}  // namespace palvex::cli
