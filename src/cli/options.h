// The command line: what a sysop can ask of palvex beyond the board's own run.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "report/bulletin_formats.h"
#include "report/siblings.h"

namespace palvex::cli {

enum class ColourMode { Auto, Always, Never };

struct Options {
  bool help = false;
  bool version = false;
  bool quiet = false;
  /// -v: a line on standard error saying what a run wrote.
  bool verbose = false;
  ColourMode colour = ColourMode::Auto;
  /// -C directories in order, each taken from the one before.
  std::vector<std::string> directories;
  /// --drive letters (upper case) with their host directories, as given.
  std::vector<std::pair<char, std::string>> drives;
  /// --view: the display file to show instead of a run.
  std::optional<std::string> view;
  /// --check: report what a run would do instead of running; --json: as one JSON object.
  bool check = false;
  bool json = false;
  /// --user: with --check, the account the check answers as, as given.
  std::optional<std::string> user;
  /// --format was given; with --view, what the display file becomes (nullopt: the terminal).
  bool format = false;
  std::optional<BulletinFormat> viewFormat;
  /// --also: the siblings, each format once, in the order given.
  std::vector<SiblingRequest> also;
  /// --title, --credit: the bulletin's own words, in code page 437.
  std::optional<std::string> title;
  std::optional<std::string> credit;
};

/// A command line that cannot be carried out; the message names the problem.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Parses the arguments after the program's name. Throws UsageError.
Options parseOptions(const std::vector<std::string>& arguments);

/// The text of --help.
std::string helpText();

}  // namespace palvex::cli
