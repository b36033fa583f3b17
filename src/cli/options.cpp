#include "cli/options.h"

#include <getopt.h>

#include <algorithm>
#include <array>

#include "runtime/ascii.h"

namespace palvex::cli {
namespace {

constexpr char kHelp[] =
    "Usage: palvex [OPTIONS]\n"
    "\n"
    "Counts a board's users by security level and writes its display file, as\n"
    "PALVEX.CFG in the working directory sets out.\n"
    "\n"
    "Options:\n"
    "  -h,--help                   Show this help and exit\n"
    "  --version                   Show the version and exit\n"
    "  -q,--quiet                  Write no banner, only an error report\n"
    "  -C,--directory DIR ...      Run as if started in DIR\n"
    "  --drive X=DIR ...           Make drive X: the host directory DIR\n"
    "  --color,--colour [=WHEN]    Use colour: auto (the default), always, never\n"
    "  --view FILE                 Show a display file as callers see it\n"
    "  --check                     Show what a run would do and what looks wrong\n"
    "  --json                      With --check: as one JSON object\n"
    "\n"
    "--drive may be given once for each letter, -C more than once. Without --drive for\n"
    "C:, C: is the host's root. With auto, colour needs a terminal, and NO_COLOR or\n"
    "TERM=dumb turns it off.\n"
    "\n"
    "Exit status: 0 when the display file was written, 1 when --view could not read its\n"
    "file, 2 for a usage error, 3 when --check found something to fix, otherwise\n"
    "the number of the run-time error.\n"
    "\n";

// What getopt_long returns for the options without a short name: past every character.
enum LongOnly : int { kVersion = 256, kDrive, kColour, kView, kCheck, kJson };

constexpr char kShortOptions[] = ":hqC:";

constexpr std::array<option, 11> kLongOptions = {{
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {"quiet", no_argument, nullptr, 'q'},
    {"directory", required_argument, nullptr, 'C'},
    {"drive", required_argument, nullptr, kDrive},
    {"color", optional_argument, nullptr, kColour},
    {"colour", optional_argument, nullptr, kColour},
    {"view", required_argument, nullptr, kView},
    {"check", no_argument, nullptr, kCheck},
    {"json", no_argument, nullptr, kJson},
    {nullptr, 0, nullptr, 0},
}};

const option* optionOf(int value) {
  for (const auto& entry : kLongOptions) {
    if (entry.name != nullptr && entry.val == value) return &entry;
  }
  return nullptr;
}

std::string longName(int value) { return std::string("--") + optionOf(value)->name; }

// The options whose name starts with what `argument` ("--name" or "--name=value") gives, one
// for each meaning: --color and --colour are one option.
std::vector<std::string> matches(const std::string& argument) {
  std::string given = argument.substr(2, argument.find('=') - 2);
  std::vector<std::string> found;
  std::vector<int> meanings;
  for (const auto& entry : kLongOptions) {
    if (entry.name == nullptr || std::string_view(entry.name).substr(0, given.size()) != given) {
      continue;
    }
    if (std::find(meanings.begin(), meanings.end(), entry.val) != meanings.end()) continue;
    meanings.push_back(entry.val);
    found.push_back(std::string("--") + entry.name);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// "X=DIR" or "X:=DIR", the letter in either case.
std::pair<char, std::string> driveMapping(const std::string& given) {
  std::size_t equals = given.find('=');
  std::string letter = given.substr(0, equals);
  if (letter.size() == 2 && letter[1] == ':') letter.pop_back();
  char upper = letter.size() == 1 ? upperAscii(letter[0]) : '\0';
  bool valid =
      equals != std::string::npos && upper >= 'A' && upper <= 'Z' && equals + 1 < given.size();
  if (!valid) throw UsageError("bad drive '" + given + "': expected LETTER=DIR, as in C=/srv/bbs");
  return {upper, given.substr(equals + 1)};
}

// Bare, or with an empty value as it always could be, --color is always.
ColourMode colourMode(const char* given) {
  std::string when = given == nullptr ? "" : given;
  if (when.empty() || when == "always") return ColourMode::Always;
  if (when == "auto") return ColourMode::Auto;
  if (when == "never") return ColourMode::Never;
  throw UsageError("bad --color '" + when + "': expected auto, always or never");
}

}  // namespace

// getopt_long with opterr 0 reports nothing itself, and what it returns is read the same on
// glibc and on mingw-w64's BSD-derived parser: a fault is told by the option it names (optopt,
// 0 for a long option it could not tell), never by the character returned, which the two hosts
// give differently for a value a flag does not take.
Options parseOptions(const std::vector<std::string>& arguments) {
  Options options;
  if (arguments.empty()) return options;
  std::vector<std::string> words = {"palvex"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  // An unknown option or a stray argument gives way to --help anywhere on the line, as it
  // always has; a fault in an option palvex knows is reported where it stands.
  std::optional<std::string> unknown;
  opterr = 0;
  optind = 0;  // both hosts start afresh at 0, for a second parse in one process
  for (;;) {
    optopt = 0;
    int got = getopt_long(argc, argv.data(), kShortOptions, kLongOptions.data(), nullptr);
    if (got == -1) break;
    if (got == '?' || got == ':') {
      const option* known = optopt != 0 ? optionOf(optopt) : nullptr;
      const std::string current = optind > 0 && optind <= argc ? words[optind - 1] : "";
      if (known && known->has_arg == no_argument) {
        throw UsageError("option '" + longName(optopt) + "' takes no value");
      }
      if (known) throw UsageError("option '" + longName(optopt) + "' requires an argument");
      if (optopt != 0) {
        if (!unknown)
          unknown = "unknown option '-" + std::string(1, static_cast<char>(optopt)) + "'";
        continue;
      }
      auto candidates = matches(current);
      if (candidates.size() > 1 && !unknown) {
        std::string listed;
        for (const auto& name : candidates) listed += (listed.empty() ? "" : ", ") + name;
        unknown = "option '" + current.substr(0, current.find('=')) + "' is ambiguous: " + listed;
      }
      if (!unknown) unknown = "unknown option '" + current + "'";
      continue;
    }
    switch (got) {
      case 'h': options.help = true; break;
      case kVersion: options.version = true; break;
      case 'q': options.quiet = true; break;
      case 'C':
      case kDrive:
      case kView:
        // "--view=" names no file.
        if (*optarg == '\0')
          throw UsageError("option '" + longName(got) + "' requires an argument");
        if (got == 'C') options.directories.emplace_back(optarg);
        if (got == kView) options.view = optarg;
        if (got == kDrive) {
          auto drive = driveMapping(optarg);
          bool twice = std::any_of(options.drives.begin(), options.drives.end(),
                                   [&](const auto& other) { return other.first == drive.first; });
          if (twice) throw UsageError(std::string("drive ") + drive.first + ": given twice");
          options.drives.push_back(std::move(drive));
        }
        break;
      case kColour: options.colour = colourMode(optarg); break;
      case kCheck: options.check = true; break;
      case kJson: options.json = true; break;
      default: break;
    }
  }
  if (options.help) return options;
  if (unknown) throw UsageError(*unknown);
  if (optind < argc) throw UsageError("unexpected argument '" + words[optind] + "'");
  if (options.json && !options.check) throw UsageError("--json goes with --check");
  if (options.check && options.view) throw UsageError("--check and --view cannot go together");
  return options;
}

std::string helpText() { return kHelp; }

}  // namespace palvex::cli
