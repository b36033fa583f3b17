#include "cli/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <memory>

#include "cli/deferred_start.h"

namespace palvex::cli {
namespace {

constexpr char kDescription[] =
    "Counts a board's users by security level and writes its display file, as\n"
    "PALVEX.CFG in the working directory sets out.";

constexpr char kFooter[] =
    "--drive may be given once for each letter, -C more than once. Without --drive for\n"
    "C:, C: is the host's root. With auto, colour needs a terminal, and NO_COLOR or\n"
    "TERM=dumb turns it off.\n"
    "\n"
    "Exit status: 0 when the display file was written, 1 when --view could not read its\n"
    "file, 2 for a usage error, 3 when --check found something to look at, otherwise\n"
    "the number of the run-time error.\n";

// "X=DIR" or "X:=DIR", the letter in either case.
std::pair<char, std::string> driveMapping(const std::string& given) {
  std::size_t equals = given.find('=');
  std::string letter = given.substr(0, equals);
  if (letter.size() == 2 && letter[1] == ':') letter.pop_back();
  bool valid = equals != std::string::npos && letter.size() == 1 &&
               ((letter[0] >= 'A' && letter[0] <= 'Z') || (letter[0] >= 'a' && letter[0] <= 'z')) &&
               equals + 1 < given.size();
  if (!valid) throw UsageError("bad drive '" + given + "': expected LETTER=DIR, as in C=/srv/bbs");
  char upper = letter[0] >= 'a' ? static_cast<char>(letter[0] - 'a' + 'A') : letter[0];
  return {upper, given.substr(equals + 1)};
}

// Usage first, then what the program does, as sysops' other tools print it.
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_description(const CLI::App*) const override { return ""; }
  std::string make_usage(const CLI::App* app, std::string name) const override {
    return CLI::Formatter::make_usage(app, std::move(name)) + "\n" + app->get_description() + "\n";
  }
};

struct Parser {
  CLI::App app{kDescription, "palvex"};
  Options options;
  std::vector<std::string> driveMappings;
  std::string colour = "auto";

  // A flag takes no value. CLI11 hands a flag's check "true" for "--flag" and for the one value
  // it would take unasked, "--flag=true"; anything else was the sysop's. Checked as the flag is
  // met, so that of two faults the first on the line is the one reported.
  void flag(const std::string& names, bool& target, const std::string& description) {
    CLI::Option* added = app.add_flag(names, target, description);
    std::string name = added->get_name();
    added
        ->check(CLI::Validator(
            [name](std::string& value) {
              if (value != "true") throw UsageError("option '" + name + "' takes no value");
              return std::string();
            },
            ""))
        ->trigger_on_parse();
  }

  Parser() {
    app.set_help_flag("-h,--help", "Show this help and exit");
    flag("--version", options.version, "Show the version and exit");
    flag("-q,--quiet", options.quiet, "Write no banner, only an error report");
    app.add_option("-C,--directory", options.directories, "Run as if started in DIR")
        ->type_name("DIR")
        ->allow_extra_args(false);
    app.add_option("--drive", driveMappings, "Make drive X: the host directory DIR")
        ->type_name("X=DIR")
        ->allow_extra_args(false);
    app.add_option("--color,--colour", colour, "Use colour: auto (the default), always, never")
        ->type_name("[=WHEN]")
        ->expected(0, 1);
    app.add_option("--view", options.view, "Show a display file as callers see it")
        ->type_name("FILE");
    flag("--check", options.check, "Show what a run would do and what looks wrong");
    flag("--json", options.json, "With --check: as one JSON object");
    app.footer(kFooter);
    app.allow_extras();
    auto formatter = std::make_shared<HelpFormatter>();
    formatter->column_width(30);
    app.formatter(formatter);
  }
};

// The option an argument gives, by its long name: "--view=" and "-qC" give --view and
// --directory.
std::string optionOf(const CLI::App& app, const std::string& argument) {
  std::string name = argument.rfind("--", 0) == 0 ? argument.substr(0, argument.find('='))
                                                  : "-" + argument.substr(argument.size() - 1);
  const CLI::Option* option = app.get_option_no_throw(name);
  return option ? option->get_name() : name;
}

}  // namespace

Options parseOptions(const std::vector<std::string>& arguments) {
  // The board's own run: building the parser would be a tenth of its start-up (bench/).
  if (arguments.empty()) return {};
  // Its library's own objects and the C++ streams, made here rather than before main.
  runDeferredInitialisers();
  Parser parser;
  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  try {
    parser.app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    parser.options.help = true;
    return parser.options;
  } catch (const CLI::ArgumentMismatch&) {
    // CLI11 finds an option's argument missing only when no argument is left to take, so the
    // option that lacks one is the last argument. A sysop gets that in a few words, not CLI11's.
    throw UsageError("option '" + optionOf(parser.app, arguments.back()) +
                     "' requires an argument");
  } catch (const CLI::ParseError& error) {
    throw UsageError(error.what());
  }
  if (auto extras = parser.app.remaining(); !extras.empty()) {
    const std::string& first = extras.front();
    if (first.size() > 1 && first[0] == '-') throw UsageError("unknown option '" + first + "'");
    throw UsageError("unexpected argument '" + first + "'");
  }

  Options& options = parser.options;
  if (options.json && !options.check) throw UsageError("--json goes with --check");
  if (options.check && options.view) throw UsageError("--check and --view cannot go together");
  if (parser.colour.empty() || parser.colour == "always") {
    options.colour = ColourMode::Always;
  } else if (parser.colour == "auto") {
    options.colour = ColourMode::Auto;
  } else if (parser.colour == "never") {
    options.colour = ColourMode::Never;
  } else {
    throw UsageError("bad --color '" + parser.colour + "': expected auto, always or never");
  }
  for (const auto& given : parser.driveMappings) {
    auto drive = driveMapping(given);
    bool twice = std::any_of(options.drives.begin(), options.drives.end(),
                             [&](const auto& other) { return other.first == drive.first; });
    if (twice) throw UsageError(std::string("drive ") + drive.first + ": given twice");
    options.drives.push_back(std::move(drive));
  }
  return options;
}

std::string helpText() {
  runDeferredInitialisers();
  Parser parser;
  return parser.app.help();
}

}  // namespace palvex::cli
