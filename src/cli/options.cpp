#include "cli/options.h"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "host/utf8.h"
#include "report/code_page_437.h"
#include "report/display_file.h"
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
    "  -q,--quiet                  Write no banner and never wait for a key\n"
    "  -v,--verbose                Say on standard error what a run wrote\n"
    "  -C,--directory DIR ...      Run as if started in DIR\n"
    "  --drive X=DIR ...           Make drive X: the host directory DIR\n"
    "  --color,--colour [=WHEN]    Use colour: auto (the default), always, never\n"
    "  --view FILE                 Show a display file as callers see it\n"
    "  --check                     Show what a run would do and what looks wrong\n"
    "  --json                      With --check: as one JSON object\n"
    "  --user USER                 With --check, as root: answer as the account USER\n"
    "                              (a name, or UID[:GID]) would\n"
    "  --also FORMAT[=PATH][,...]  Write the bulletin in FORMAT too: ans, utf8ans,\n"
    "                              asc, html, json\n"
    "  --format FORMAT             With --view: write the file as terminal (the\n"
    "                              default), ans, utf8ans, asc or html\n"
    "  --title TEXT                The title bar's words (60 characters at most)\n"
    "  --credit TEXT               The credit line's words (60 characters at most)\n"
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
enum LongOnly : int {
  kVersion = 256,
  kDrive,
  kColour,
  kView,
  kCheck,
  kJson,
  kUser,
  kAlso,
  kFormat,
  kTitle,
  kCredit
};

constexpr char kShortOptions[] = ":hqvC:";

constexpr option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {"directory", required_argument, nullptr, 'C'},
    {"drive", required_argument, nullptr, kDrive},
    {"color", optional_argument, nullptr, kColour},
    {"colour", optional_argument, nullptr, kColour},
    {"view", required_argument, nullptr, kView},
    {"check", no_argument, nullptr, kCheck},
    {"json", no_argument, nullptr, kJson},
    {"user", required_argument, nullptr, kUser},
    {"also", required_argument, nullptr, kAlso},
    {"format", required_argument, nullptr, kFormat},
    {"title", required_argument, nullptr, kTitle},
    {"credit", required_argument, nullptr, kCredit},
    {nullptr, 0, nullptr, 0},
};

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

constexpr char kFormatList[] = "ans, utf8ans, asc, html or json";

// "FORMAT[=PATH],...", each format once on the whole command line.
void addSiblings(const std::string& given, std::vector<SiblingRequest>& siblings) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = given.find(',', start);
    const std::string item = given.substr(start, comma - start);
    const std::size_t equals = item.find('=');
    const std::string name = item.substr(0, equals);
    auto format = formatNamed(name);
    if (!format) {
      throw UsageError("bad --also '" + given + "': '" + name + "' is no format; expected " +
                       kFormatList);
    }
    if (equals != std::string::npos && equals + 1 == item.size()) {
      throw UsageError("bad --also '" + given + "': " + name + "= names no file");
    }
    for (const auto& other : siblings) {
      if (other.format == *format) throw UsageError("--also " + name + " given twice");
    }
    SiblingRequest sibling{*format, std::nullopt, {}};
    if (equals != std::string::npos) sibling.path = item.substr(equals + 1);
    siblings.push_back(std::move(sibling));
    if (comma == std::string::npos) return;
    start = comma + 1;
  }
}

std::optional<BulletinFormat> viewFormat(const std::string& given) {
  if (given == "terminal") return std::nullopt;
  auto format = formatNamed(given);
  if (!format || *format == BulletinFormat::Json) {
    throw UsageError("bad --format '" + given +
                     "': expected terminal, ans, utf8ans, asc or html (json comes only from a "
                     "run's --also)");
  }
  return format;
}

// A character of --title or --credit, for a message: itself where it can be shown, and its
// code point.
std::string characterText(char32_t point) {
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(point));
  if (point < 0x20 || (point >= 0x7F && point < 0xA0)) return code;
  std::string shown = "'";
  host::appendUtf8(shown, point);
  return shown + "' (" + code + ")";
}

// The words as the bulletin holds them: UTF-8 on the command line, code page 437 in the file.
std::string bulletinWords(const std::string& option, const std::string& given) {
  const std::string bad = "bad " + option + ": ";
  if (!host::isValidUtf8(given)) throw UsageError(bad + "the text is not UTF-8");
  std::string bytes;
  for (char32_t point : host::decodeUtf8(given)) {
    if (point == '@') {
      throw UsageError(bad + "'@' is not allowed: a board takes it for the start of a code");
    }
    auto byte = textByteOf(point);
    if (!byte) {
      throw UsageError(bad + characterText(point) + " is not in code page 437");
    }
    bytes += *byte;
  }
  if (bytes.size() > kMaxWordsLength) {
    throw UsageError(bad + std::to_string(bytes.size()) + " characters; at most " +
                     std::to_string(kMaxWordsLength));
  }
  return bytes;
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
    int got = getopt_long(argc, argv.data(), kShortOptions, kLongOptions, nullptr);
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
      case 'v': options.verbose = true; break;
      case 'C':
      case kDrive:
      case kView:
      case kUser:
        // "--view=" names no file.
        if (*optarg == '\0')
          throw UsageError("option '" + longName(got) + "' requires an argument");
        if (got == 'C') options.directories.emplace_back(optarg);
        if (got == kView) options.view = optarg;
        if (got == kUser) options.user = optarg;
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
      case kAlso: addSiblings(optarg, options.also); break;
      case kFormat:
        options.format = true;
        options.viewFormat = viewFormat(optarg);
        break;
      case kTitle: options.title = bulletinWords("--title", optarg); break;
      case kCredit: options.credit = bulletinWords("--credit", optarg); break;
      default: break;
    }
  }
  if (options.help) return options;
  if (unknown) throw UsageError(*unknown);
  if (optind < argc) throw UsageError("unexpected argument '" + words[optind] + "'");
  if (options.json && !options.check) throw UsageError("--json goes with --check");
  if (options.user && !options.check) throw UsageError("--user goes with --check");
  if (options.check && options.view) throw UsageError("--check and --view cannot go together");
  if (options.format && !options.view) throw UsageError("--format goes with --view");
  if (options.view && !options.also.empty()) {
    throw UsageError("--also goes with a run or --check, not --view");
  }
  if (options.view && (options.title || options.credit)) {
    throw UsageError("--title and --credit go with a run or --check, not --view");
  }
  return options;
}

std::string helpText() { return kHelp; }

}  // namespace palvex::cli
