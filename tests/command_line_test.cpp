// The command line, run against the built palvex: options, environment and working directory to
// exit status, standard output and standard error.
#include <gtest/gtest.h>

#include "support/platform.h"
#include "support/process.h"
#include "support/scratch.h"

namespace palvex {
namespace {

using test_support::readFile;
using test_support::runCommand;
using test_support::runPalvexOnTerminal;
using test_support::Scratch;

const std::string kBanner =
    "Palvex v2.0\r\n"
    "Freeware (C) 2026 The Palvex Developers\r\n";
const std::string kColourBanner =
    "\x1b[0;37;40m\x1b[2J\x1b[H\x1b[0;1;33;40mPalvex v2.0\r\n"
    "\x1b[0;36;40mFreeware (C) 2026 The Palvex Developers\r\n\x1b[0m";
const std::string kTry = "\nTry 'palvex --help'.\n";
const std::string kNotFound = "\r\nFile not found in module PALVEX20 at address 0002:0020\r\n";
const std::string kNoConfiguration =
    "palvex: PALVEX.CFG (@/empty/PALVEX.CFG): no such file in @/empty\n";

struct Case {
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
  int status;
  std::string output;  // exact, or a prefix when `prefixOnly`
  std::string errors;
  bool wrote = false;  // the run wrote board/BULLETIN.BBS
  bool prefixOnly = false;
};

// The cases run in a directory holding `board/` (the example board), `empty/`, and a plain file.
TEST(CommandLine, StatusOutputAndErrors) {
  const std::string plainView = readFile(PALVEX_TEST_DATA "/EXAMPLE.plain.view");
  const std::string colourView = readFile(PALVEX_TEST_DATA "/EXAMPLE.view");
  const std::string help = "Usage: palvex [OPTIONS]\n";
  auto badDrive = [](const std::string& given) {
    return "palvex: bad drive '" + given + "': expected LETTER=DIR, as in C=/srv/bbs" + kTry;
  };
  const std::vector<Case> cases = {
      {{"-C", "board"}, {}, 0, kBanner, "", true},
      {{"--directory=board", "-q"}, {}, 0, "", "", true},
      {{"-C", "board", "--quiet"}, {"NO_COLOR=1"}, 0, "", "", true},
      {{"-C", "empty", "-q"}, {}, 53, kNotFound, kNoConfiguration},
      {{"-C", "empty", "--color=never"}, {}, 53, kBanner + kNotFound, kNoConfiguration},
      {{"-C", "board", "--color=always"}, {}, 0, kColourBanner, "", true},
      {{"-C", "board", "--colour"}, {"NO_COLOR=1"}, 0, kColourBanner, "", true},
      {{"-C", "board", "--color=auto"}, {}, 0, kBanner, "", true},
      {{"-C", "board", "-q", "--color=always"}, {}, 0, "", "", true},
      // -C comes first, whatever its place; each -C starts from the one before.
      {{"--drive", "C=.", "-C", "board"}, {}, 0, kBanner, "", true},
      {{"-C", "board", "-C", "../board", "-q"}, {}, 0, "", "", true},
      {{"-C", "board", "--drive", "c:=.", "--drive", "D=../empty", "-q"}, {}, 0, "", "", true},
      {{"--version"}, {}, 0, "palvex 2.0.0\n", ""},
      {{"--help"}, {}, 0, help, "", false, true},
      {{"-h", "--frob"}, {}, 0, help, "", false, true},
      {{"--view", "board/OLD.BBS"}, {}, 0, plainView, ""},
      {{"-C", "board", "--view", "OLD.BBS", "--color=always"}, {}, 0, colourView, ""},
      {{"--view", "board/OLD.BBS", "--color"}, {"NO_COLOR=1"}, 0, colourView, ""},
      {{"--view", "board/OLD.BBS", "--color=never"}, {}, 0, plainView, ""},
      {{"--view", "board/MISSING.BBS"},
       {},
       1,
       "",
       "palvex: cannot read 'board/MISSING.BBS': no such file or directory\n"},
      {{"--view", "board"}, {}, 1, "", "palvex: cannot read 'board': is a directory\n"},
      // Usage errors: one line that names the problem, nothing run.
      {{"--frob"}, {}, 2, "", "palvex: unknown option '--frob'" + kTry},
      {{"-qx"}, {}, 2, "", "palvex: unknown option '-x'" + kTry},
      {{"board"}, {}, 2, "", "palvex: unexpected argument 'board'" + kTry},
      {{"--quiet=yes"}, {}, 2, "", "palvex: option '--quiet' takes no value" + kTry},
      {{"--json"}, {}, 2, "", "palvex: --json goes with --check" + kTry},
      {{"--check", "--view", "board/OLD.BBS"},
       {},
       2,
       "",
       "palvex: --check and --view cannot go together" + kTry},
      {{"-C"}, {}, 2, "", "palvex: option '--directory' requires an argument" + kTry},
      {{"--view"}, {}, 2, "", "palvex: option '--view' requires an argument" + kTry},
      {{"--view="}, {}, 2, "", "palvex: option '--view' requires an argument" + kTry},
      {{"-qC"}, {}, 2, "", "palvex: option '--directory' requires an argument" + kTry},
      {{"-qCboard"}, {}, 0, "", "", true},
      {{"-qC", "board"}, {}, 0, "", "", true},
      // Of two faults, the first on the line.
      {{"--quiet=yes", "-C"}, {}, 2, "", "palvex: option '--quiet' takes no value" + kTry},
      {{"--check=true", "--json=1"}, {}, 2, "", "palvex: option '--check' takes no value" + kTry},
      {{"--help=1"}, {}, 2, "", "palvex: option '--help' takes no value" + kTry},
      // Long options may be shortened where only one option starts so; --color and --colour
      // are one option.
      {{"--dir=board", "--qui"}, {}, 0, "", "", true},
      {{"-C", "board", "--col"}, {"NO_COLOR=1"}, 0, kColourBanner, "", true},
      {{"-C", "board", "--colo=never"}, {}, 0, kBanner, "", true},
      {{"--vers"}, {}, 0, "palvex 2.0.0\n", ""},
      {{"--c"}, {}, 2, "", "palvex: option '--c' is ambiguous: --check, --color, --credit" + kTry},
      {{"--v"},
       {},
       2,
       "",
       "palvex: option '--v' is ambiguous: --verbose, --version, --view" + kTry},
      {{"--ver"}, {}, 2, "", "palvex: option '--ver' is ambiguous: --verbose, --version" + kTry},
      {{"-C", "board", "--verb"},
       {},
       0,
       kBanner,
       "palvex: wrote BULLETIN.BBS (@/board/BULLETIN.BBS): 40 records, 7 levels\n",
       true},
      // A line for each file, the display file's first.
      {{"-qvC", "board", "--also=json,asc"},
       {},
       0,
       "",
       "palvex: wrote BULLETIN.BBS (@/board/BULLETIN.BBS): 40 records, 7 levels\n"
       "palvex: wrote BULLETIN.JSON (@/board/BULLETIN.JSON): 40 records, 7 levels\n"
       "palvex: wrote BULLETIN.ASC (@/board/BULLETIN.ASC): 40 records, 7 levels\n",
       true},
      {{"--colours"}, {}, 2, "", "palvex: unknown option '--colours'" + kTry},
      // "--" ends the options; what follows is an argument, and palvex takes none.
      {{"-C", "board", "-q", "--"}, {}, 0, "", "", true},
      {{"--", "-q"}, {}, 2, "", "palvex: unexpected argument '-q'" + kTry},
      // --color takes its value after "=" only, as every GNU tool's does.
      {{"-C", "board", "--color", "never"},
       {},
       2,
       "",
       "palvex: unexpected argument 'never'" + kTry},
      {{"-C", "board", "--color=", "-q"}, {}, 0, "", "", true},
      // --help wins over an option or argument palvex does not know, wherever it stands.
      {{"--frob", "-h"}, {}, 0, help, "", false, true},
      {{"board", "--help"}, {}, 0, help, "", false, true},
      {{"--color=sometimes"},
       {},
       2,
       "",
       "palvex: bad --color 'sometimes': expected auto, always or never" + kTry},
      {{"-C", "missing"},
       {},
       2,
       "",
       "palvex: cannot change to directory 'missing': no such file or directory" + kTry},
      {{"-C", "plain"},
       {},
       2,
       "",
       "palvex: cannot change to directory 'plain': not a directory" + kTry},
      {{"--drive", "C"},
       {},
       2,
       "",
       "palvex: bad drive 'C': expected LETTER=DIR, as in C=/srv/bbs" + kTry},
      {{"--drive", "CD=board"},
       {},
       2,
       "",
       "palvex: bad drive 'CD=board': expected LETTER=DIR, as in C=/srv/bbs" + kTry},
      {{"--drive", "1=board"},
       {},
       2,
       "",
       "palvex: bad drive '1=board': expected LETTER=DIR, as in C=/srv/bbs" + kTry},
      // The letters at both ends of either case, and the byte past each end.
      {{"-C", "board", "--drive", "A=.", "--drive", "Z=.", "-q"}, {}, 0, "", "", true},
      {{"-C", "board", "--drive", "a=.", "--drive", "z=.", "-q"}, {}, 0, "", "", true},
      {{"--drive", "@=board"}, {}, 2, "", badDrive("@=board")},
      {{"--drive", "[=board"}, {}, 2, "", badDrive("[=board")},
      {{"--drive", "`=board"}, {}, 2, "", badDrive("`=board")},
      {{"--drive", "{=board"}, {}, 2, "", badDrive("{=board")},
      {{"--drive", "D="},
       {},
       2,
       "",
       "palvex: bad drive 'D=': expected LETTER=DIR, as in C=/srv/bbs" + kTry},
      {{"--drive", "d=board", "--drive", "D:=empty"},
       {},
       2,
       "",
       "palvex: drive D: given twice" + kTry},
      {{"--drive", "D=missing"},
       {},
       2,
       "",
       "palvex: drive D: 'missing': no such file or directory" + kTry},
      {{"--drive", "D=plain"}, {}, 2, "", "palvex: drive D: 'plain' is not a directory" + kTry},
      {{"-C", "board", "--drive", "C=../empty"},
       {},
       2,
       "",
       "palvex: the working directory '@/board' is on no drive; map one that holds it with "
       "--drive" +
           kTry},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const auto& a : c.arguments) trace += a + " ";
    SCOPED_TRACE(trace);
    Scratch dir;
    dir.write("board/PALVEX.CFG", readFile(PALVEX_EXAMPLES "/PALVEX.CFG"));
    dir.write("board/USERS.DAT", readFile(PALVEX_EXAMPLES "/USERS.DAT"));
    dir.write("board/OLD.BBS", readFile(PALVEX_TEST_DATA "/EXAMPLE.BBS"));
    dir.write("empty/.keep", "");
    dir.write("plain", "not a directory");
    std::vector<std::string> argv = {test_support::palvexBinary()};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    auto result = runCommand(argv, dir.path(), c.environment);
    EXPECT_EQ(result.exitStatus, c.status);
    if (c.prefixOnly) {
      EXPECT_EQ(result.output.substr(0, c.output.size()), c.output);
    } else {
      EXPECT_EQ(result.output, c.output);
    }
    std::string errors = c.errors;
    // The host's own form of the path: '/' between components on every host.
    const std::string here = std::filesystem::canonical(dir.path()).generic_string();
    for (auto at = errors.find("@/"); at != std::string::npos; at = errors.find("@/", at)) {
      errors.replace(at, 1, here);
    }
    EXPECT_EQ(result.errors, errors);
    EXPECT_EQ(dir.exists("board/BULLETIN.BBS"), c.wrote);
    if (c.wrote) {
      EXPECT_EQ(dir.read("board/BULLETIN.BBS"), readFile(PALVEX_TEST_DATA "/EXAMPLE.BBS"));
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"board", "empty", "plain"}));
  }
}

// --view reads at most 16 MiB, one byte more to tell that a file goes on: a larger file is
// refused before anything shows, an endless device ends there.
TEST(CommandLine, ViewReadsAtMost16MiB) {
  constexpr std::uintmax_t kLimit = 16 << 20;
  const std::string blanks(kLimit, ' ');  // what a zero byte shows as
  struct ViewCase {
    std::string path;
    std::uintmax_t size;  // of a sparse file at `path`, when not a device
    int status;
    const std::string& output;
  };
  const std::string none;
  std::vector<ViewCase> cases = {
      {"EXACT.BBS", kLimit, 0, blanks},
      {"LARGER.BBS", kLimit + 1, 1, none},
  };
  if (!test_support::onWindows()) cases.push_back({"/dev/zero", 0, 1, blanks});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Scratch dir;
    if (c.size > 0) {
      dir.write(c.path, "");
      std::filesystem::resize_file(dir / c.path, c.size);
    }
    auto result =
        runCommand({test_support::palvexBinary(), "--view", c.path, "--color=never"}, dir.path());
    EXPECT_EQ(result.exitStatus, c.status);
    EXPECT_TRUE(result.output == c.output) << result.output.size() << " bytes shown";
    EXPECT_EQ(result.errors, c.status == 0
                                 ? ""
                                 : "palvex: cannot read '" + c.path +
                                       "': more than 16 MiB, too large for a display file\n");
  }
}

TEST(CommandLine, HelpListsEveryOption) {
  Scratch dir;
  auto result = runCommand({test_support::palvexBinary(), "--help"}, dir.path());
  for (const char* option :
       {"-h,--help", "--version", "-q,--quiet", "-v,--verbose", "-C,--directory DIR",
        "--drive X=DIR", "--color,--colour [=WHEN]", "--view FILE", "--check", "--json"}) {
    EXPECT_NE(result.output.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(result.errors, "");
}

// On a terminal, auto colour gives way to NO_COLOR and TERM=dumb; the key prompt keeps its own
// rule whatever the colour setting. Auto colour follows standard output alone; the prompt needs
// standard input and output both terminals.
TEST(CommandLine, ColourRulesOnATerminal) {
  if (test_support::onWindows()) GTEST_SKIP() << "pseudo-terminals are POSIX's";
  using test_support::TerminalStreams;
  struct TerminalCase {
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    bool escapes;
    TerminalStreams streams = TerminalStreams::Both;
  };
  const std::vector<TerminalCase> cases = {
      {{}, {"NO_COLOR", "TERM=xterm"}, true},
      {{}, {"NO_COLOR=", "TERM=xterm"}, true},
      {{}, {"NO_COLOR=1", "TERM=xterm"}, false},
      {{}, {"NO_COLOR", "TERM=dumb"}, false},
      {{}, {"NO_COLOR", "TERM"}, true},
      {{"--color=never"}, {"NO_COLOR", "TERM=xterm"}, false},
      {{"--color=always"}, {"NO_COLOR=1", "TERM=dumb"}, true},
      {{}, {"NO_COLOR", "TERM=xterm"}, true, TerminalStreams::OutputOnly},
      {{}, {"NO_COLOR", "TERM=xterm"}, false, TerminalStreams::InputOnly},
  };
  const std::string prompt = "Hit any key to return to system";
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.environment.front() << " " << c.environment.back()
                                    << " streams " << static_cast<int>(c.streams));
    Scratch dir;
    auto result = runPalvexOnTerminal(dir.path(), {.waitFor = prompt,
                                                   .arguments = c.arguments,
                                                   .environment = c.environment,
                                                   .streams = c.streams});
    EXPECT_EQ(result.exitStatus, 53);
    EXPECT_NE(result.output.find("File not found in module PALVEX20"), std::string::npos);
    const bool asks = c.streams == TerminalStreams::Both;
    EXPECT_EQ(result.output.find("\r\n" + prompt) != std::string::npos, asks);
    EXPECT_EQ(result.errors.find(prompt), std::string::npos);
    EXPECT_EQ(result.output.find('\x1b') != std::string::npos, c.escapes);
  }
}

}  // namespace
}  // namespace palvex
