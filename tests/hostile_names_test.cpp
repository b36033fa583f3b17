// Host text that would drive a terminal: a directory name and a link target holding escape
// sequences and C1 controls reach neither stream of a run, of --check or of --view as they are.
// POSIX only: MinGW-w64's std::filesystem makes no link, and Windows names hold no control bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/example_board.h"
#include "support/process.h"
#include "support/scratch.h"

namespace palvex {
namespace {

namespace fs = std::filesystem;
using test_support::runCommand;
using test_support::Scratch;

// A title for the terminal's window, and a CSI that clears its screen in its one-byte C1 form.
const std::string kRetitle = "\x1B]0;owned\x07";
const std::string kClear = "\xC2\2332J";
const std::string kShownRetitle = "\\x1B]0;owned\\x07";
const std::string kShownClear = "\\xC2\\x9B2J";

bool raw(const std::string& text) {
  return text.find('\x1B') != std::string::npos || text.find('\x07') != std::string::npos ||
         text.find("\xC2\x9B") != std::string::npos;
}

TEST(HostileNames, NoOutputCarriesAHostNameRaw) {
  Scratch dir;
  const std::string name = "board" + kRetitle;
  const fs::path board = dir / name;
  dir.write(name + "/PALVEX.CFG", test_support::exampleConfigFor("BULLETIN"));
  dir.write(name + "/USERS.DAT", test_support::readFile(PALVEX_EXAMPLES "/USERS.DAT"));
  // The display file leads into a directory that does not exist, named by the link's target.
  fs::create_symlink(kClear + "/LEVELS.BBS", board / "BULLETIN.BBS");

  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    int status;
    std::vector<std::string> shown;  // each must stand in one of the streams, escaped
  };
  const std::vector<Case> cases = {
      {"the run", {"-q"}, 76, {kShownRetitle, kShownClear}},
      {"--check", {"--check"}, 76, {kShownRetitle, kShownClear}},
      {"--check --json", {"--check", "--json"}, 76, {}},
      {"--view", {"--view", "nowhere" + kRetitle}, 1, {kShownRetitle}},
      {"-C", {"-C", "nowhere" + kClear}, 2, {kShownClear}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv = {test_support::palvexBinary()};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    auto result = runCommand(argv, board);
    EXPECT_EQ(result.exitStatus, c.status) << result.errors;
    EXPECT_FALSE(raw(result.output)) << result.output;
    EXPECT_FALSE(raw(result.errors)) << result.errors;
    for (const auto& shown : c.shown) {
      EXPECT_NE((result.output + result.errors).find(shown), std::string::npos)
          << result.output << result.errors;
    }
  }
}

}  // namespace
}  // namespace palvex
