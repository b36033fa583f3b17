#include "cli/command_line.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "cli/options.h"
#include "host/accounts.h"
#include "host/clock.h"
#include "host/environment.h"
#include "host/host_paths.h"
#include "host/host_text.h"
#include "host/process.h"
#include "report/bulletin_formats.h"
#include "report/check.h"
#include "report/check_json.h"
#include "report/code_page_437.h"
#include "report/display_view.h"
#include "report/explanation.h"
#include "report/run.h"
#include "report/siblings.h"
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

// What --view writes of a file: the terminal's rendering, or a conversion.
struct ViewWriter {
  std::optional<DisplayRenderer> renderer;
  std::optional<DisplayConverter> converter;
  std::string add(std::string_view piece) {
    return renderer ? renderer->add(piece) : converter->add(piece);
  }
  std::string finish() { return renderer ? renderer->finish() : converter->finish(); }
};

// A converted file's SAUCE record and page take the file's own name for a title.
ConversionFacts viewFacts(const std::string& path) {
  std::string name = path.substr(path.find_last_of("/\\") + 1);
  return {utf8ToCodePage437(name), bulletinTimeNow().date};
}

int view(host::Files& files, host::Console& console, const std::string& path, bool colour,
         std::optional<BulletinFormat> format) {
  auto fail = [&](std::string_view why) {
    console.writeError("palvex: cannot read " + quoted(path) + ": " + std::string(why) + "\n");
    return kViewFailed;
  };
  // Shown as it is read, so that memory does not grow with the file.
  ViewWriter writer;
  if (format) {
    writer.converter.emplace(*format, viewFacts(path));
  } else {
    writer.renderer.emplace(colour);
  }
  FileTable table(files);
  host::Fault fault = host::Fault::None;
  PathReadEnd end = table.readPath(
      path, kViewLimit, [&](std::string_view piece) { console.writeOutput(writer.add(piece)); },
      fault);
  if (end != PathReadEnd::NotOpened && end != PathReadEnd::KnownTooLarge) {
    console.writeOutput(writer.finish());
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

// The siblings asked for, their paths made absolute from the working directory after -C.
std::vector<SiblingRequest> siblingsFrom(host::Files& files, const Options& options) {
  std::vector<SiblingRequest> siblings = options.also;
  std::optional<std::string> here;
  for (auto& sibling : siblings) {
    if (!sibling.path) continue;
    if (!here) {
      auto cwd = files.currentDirectory();
      if (!cwd.ok()) {
        throw UsageError("cannot tell the working directory: " + std::string(reason(cwd.fault)));
      }
      here = cwd.value;
    }
    sibling.hostPath = host::absolutePath(*sibling.path, *here);
  }
  return siblings;
}

// Changes to each -C directory in turn, and finds each --drive directory: what `run` is pointed
// at. Returns the drives' directories.
std::vector<std::pair<char, std::string>> pointAt(host::Files& files, host::Process& process,
                                                  const Options& options, RunOptions& run) {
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
  return roots;
}

std::string usageText(const UsageError& error) {
  // The message may quote an argument, which is host text like any other.
  return "palvex: " + host::shownHostText(error.what()) + "\nTry 'palvex --help'.\n";
}

// What a check made in another process found, as it travels back: the status, the output's
// length, the output, the errors.
struct Answer {
  int status = 0;
  std::string output;
  std::string errors;
};

std::string encoded(const Answer& answer) {
  return std::to_string(answer.status) + "\n" + std::to_string(answer.output.size()) + "\n" +
         answer.output + answer.errors;
}

std::optional<Answer> decoded(const std::string& bytes) {
  std::size_t first = bytes.find('\n');
  std::size_t second = first == std::string::npos ? first : bytes.find('\n', first + 1);
  if (second == std::string::npos) return std::nullopt;
  Answer answer;
  std::size_t size = 0;
  auto status = std::from_chars(bytes.data(), bytes.data() + first, answer.status);
  auto length = std::from_chars(bytes.data() + first + 1, bytes.data() + second, size);
  if (status.ec != std::errc() || length.ec != std::errc() || size > bytes.size() - second - 1) {
    return std::nullopt;
  }
  answer.output = bytes.substr(second + 1, size);
  answer.errors = bytes.substr(second + 1 + size);
  return answer;
}

// --check --user: the check made again in a child process that has taken the account before it
// opens anything, with the working directory, each -C and each --drive found again by path as the
// account finds them; this process prints what it found.
int checkAsAccount(host::Files& files, host::Process& process, host::Console& console,
                   const Options& options) {
  if (!process.runsAsRoot()) {
    throw UsageError("--user needs root: only root may check as another account");
  }
  host::FoundAccount found = host::findAccount(*options.user);
  if (!found.account) throw UsageError("--user: " + found.problem);
  const std::string who = userText(found.account->user);
  auto here = files.currentDirectory();
  if (!here.ok()) {
    throw UsageError("cannot tell the working directory: " + std::string(reason(here.fault)));
  }
  host::AccountRun ran = process.runAsAccount(*found.account, [&] {
    Answer answer;
    try {
      if (Fault fault = process.changeDirectory(here.value); fault != Fault::None) {
        throw UsageError(who + " cannot change to the working directory " + quoted(here.value) +
                         ": " + std::string(reason(fault)));
      }
      RunOptions run;
      auto roots = pointAt(files, process, options, run);
      if (!roots.empty()) run.drives = boardDrives(files, process, roots);
      if (options.title) run.words.title = *options.title;
      if (options.credit) run.words.credit = *options.credit;
      run.siblings = siblingsFrom(files, options);
      BoardCheck check = checkBoard(files, run);
      std::string text = options.json ? checkJson(check, PALVEX_VERSION, host::secondsSinceEpoch())
                                      : checkText(check);
      answer = {check.status(), std::move(text), ""};
    } catch (const UsageError& error) {
      answer = {kUsageError, "", usageText(error)};
    }
    return encoded(answer);
  });
  std::optional<Answer> answer = ran.ran ? decoded(ran.output) : std::nullopt;
  if (!answer) {
    std::string why = ran.ran ? "its answer came back garbled" : ran.failure;
    console.writeError("palvex: cannot check as " + who + ": " + why + "\n");
    return kUsageError;
  }
  console.writeOutput(answer->output);
  console.writeError(answer->errors);
  return answer->status;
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
  if (options.user) return checkAsAccount(files, process, console, options);
  RunOptions run;
  auto roots = pointAt(files, process, options, run);
  bool colour = coloursWanted(console, options.colour);
  if (options.view) return view(files, console, *options.view, colour, options.viewFormat);

  run.quiet = options.quiet;
  run.verbose = options.verbose;
  if (options.title) run.words.title = *options.title;
  if (options.credit) run.words.credit = *options.credit;
  run.siblings = siblingsFrom(files, options);
  // Without --drive the board's run is exactly what it always was: C: at the host's root.
  if (!roots.empty()) run.drives = boardDrives(files, process, roots);
  if (options.check) {
    BoardCheck check = checkBoard(files, run, process.runsAsRoot());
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
    console.writeError(usageText(error));
    return kUsageError;
  }
}

}  // namespace palvex::cli
