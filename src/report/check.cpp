#include "report/check.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>

#include "host/host_text.h"
#include "host/utf8.h"
#include "numbers/number_parse.h"
#include "numbers/numeric_field.h"
#include "report/code_page_437.h"
#include "report/display_file.h"
#include "report/error_stop.h"
#include "report/explanation.h"
#include "report/level_table.h"
#include "report/not_kept.h"
#include "report/siblings.h"
#include "report/user_tally.h"
#include "runtime/ascii.h"
#include "runtime/drives.h"
#include "runtime/file_name.h"
#include "runtime/name_walk.h"

namespace palvex {
namespace {

constexpr std::size_t kFolderLine = 2;
constexpr std::size_t kDisplayLine = 3;
// Enough of any configuration to tell its line ends; a larger one is no working configuration.
constexpr std::size_t kLookedAt = 1 << 20;
constexpr std::size_t kCommonestShown = 3;
constexpr unsigned char kCtrlZ = 26;

std::string levelText(std::string_view line) { return shownText(trimmed(line)); }

std::string lineText(const ConfigurationNotes& notes, std::size_t line) {
  return line >= 1 && line <= notes.lines.size() ? notes.lines[line - 1] : std::string();
}

// The line ends the data before the first Ctrl-Z use: LF where the line reader found no CR,
// otherwise the kinds of CR line end they hold.
std::string lineEndsOf(std::string_view data, bool lfEndsLines) {
  if (lfEndsLines) return "LF";
  std::size_t crlf = 0, cr = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] != '\r') continue;
    if (i + 1 < data.size() && data[i + 1] == '\n') {
      ++crlf;
      ++i;
    } else {
      ++cr;
    }
  }
  if (cr == 0) return "CR LF";
  if (crlf == 0) return "CR";
  return "CR LF and CR";
}

std::string withoutNuls(std::string_view data) {
  std::string kept;
  for (char c : data) {
    if (c != '\0') kept += c;
  }
  return kept;
}

void add(BoardCheck& check, std::string code, std::size_t line, std::string text) {
  Severity severity = severityOf(code);
  check.findings.push_back({std::move(code), severity, line, std::move(text)});
}

std::string at(std::size_t line) { return "line " + std::to_string(line); }

const std::string kConvert =
    "iconv -f UTF-8 -t CP437//TRANSLIT PALVEX.CFG > PALVEX.437 && mv PALVEX.437 PALVEX.CFG";

// The configuration's lines as a file: line ends and encodings.
void fileFindings(BoardCheck& check, const ConfigurationNotes& notes, std::string_view data) {
  bool crEnds = check.lineEnds != "LF";
  for (std::size_t n = 1; n <= notes.lines.size(); ++n) {
    const std::string& line = notes.lines[n - 1];
    if (crEnds && line.find('\n') != std::string::npos) {
      add(check, "lf-in-crlf", n,
          at(n) +
              " holds an LF alone in a file whose lines end with CR: lines added with LF line "
              "ends run together here");
    }
    if (!notes.utf8Mark && n > 1 && host::looksLikeUtf8(line)) {
      add(check, "utf8-in-cp437", n,
          at(n) + " looks like UTF-8 in a file read as code page 437 " + "(callers see " +
              quotedText(line) + "); convert the file: " + kConvert);
    }
  }
  if (crEnds && !data.empty() && data.back() != '\r' && data.back() != '\n') {
    // The line reader's count: a CR ends a line, taking an LF after it along, unless it comes
    // right after an LF the line keeps.
    std::size_t lines = 1;
    bool afterKeptLf = false;
    for (std::size_t i = 0; i < data.size(); ++i) {
      if (data[i] == '\r' && !afterKeptLf) {
        ++lines;
        if (i + 1 < data.size() && data[i + 1] == '\n') ++i;
      } else if (data[i] != '\0') {
        afterKeptLf = data[i] == '\n';
      }
    }
    add(check, "no-last-line-end", lines,
        at(lines) +
            ", the last, has no line end: the run reads it all the same, but a line "
            "added after it joins it; end it with CR LF");
  }
}

// The drives a name of the configuration resolves on, as the run's FileTable resolves it.
Drives drivesOf(host::Files& host, const RunOptions& options) {
  if (options.drives) return *options.drives;
  std::optional<std::string> cwd;
  if (auto got = host.currentDirectory(); got.ok()) cwd = got.value;
  return hostDrives(host.systemDrives(), cwd);
}

// Line 2 or 3, `given`, as the run resolves it with `suffix` appended.
void nameFindings(BoardCheck& check, std::size_t n, const std::string& given,
                  std::string_view suffix, const Drives& drives, const RunOptions& options) {
  const std::string named = given + std::string(suffix);
  const std::string what = n == kFolderLine ? "the user file" : "the display file";
  int refused = 0;
  std::string hostPath;
  try {
    hostPath = hostPathOf(resolveFileName(named, drives));
  } catch (const RuntimeError& error) {
    refused = error.number();
  }
  const bool ownDrive = named.size() >= 2 && named[1] == ':';
  const char letter = ownDrive ? upperAscii(named[0]) : drives.current;
  if (refused == kDeviceUnavailable && ownDrive && !drives.root(letter)) {
    DriveContext drive{letter, {}, options.drives.has_value()};
    for (char other = 'A'; other <= 'Z'; ++other) {
      if (const std::string* root = drives.root(other)) drive.roots.emplace_back(other, *root);
    }
    add(check, "drive-not-mapped", n,
        at(n) + ", " + quotedText(given) + ": " + driveText(drive) + " (error " +
            std::to_string(kDeviceUnavailable) + ")");
  }
  // Without --drive a board's C: is the host's root, rarely what a board's names mean.
  const bool rooted = ownDrive ? named.size() > 2 && (named[2] == '\\' || named[2] == '/')
                               : !named.empty() && (named[0] == '\\' || named[0] == '/');
  const std::string* root = drives.root(letter);
  if (!options.drives && letter == 'C' && (ownDrive || rooted) && root && *root == "/" &&
      !hostPath.empty()) {
    add(check, "drive-c-is-root", n,
        at(n) + ", " + quotedText(given) +
            ", is on C:, which without --drive is the host's root: " + what + " is " +
            host::shownHostText(hostPath) +
            "; for a board whose C: is a directory, map it with --drive C=DIR");
  }
  bool ownPartRefused = false;
  if (n == kDisplayLine && refused == kBadFileName) {
    std::string_view last = std::string_view(given).substr(given.find_last_of("\\/:") + 1);
    std::size_t dot = last.find('.');
    if (given.empty() || last.empty()) {
      add(check, "display-without-name", n,
          (given.empty()
               ? at(n) + " is empty"
               : at(n) + ", " + quotedText(given) + ", ends with " + std::string(1, given.back())) +
              " where the display file's name belongs: the run would open " + quotedText(named) +
              ", a bad file name (error " + std::to_string(kBadFileName) +
              "); give the name without " + std::string(kDisplayFileExtension) +
              ", as C:\\BBS\\DISPLAY\\LEVELS");
      ownPartRefused = true;
    } else if (dot != std::string_view::npos &&
               sameIgnoringCase(last.substr(dot), kDisplayFileExtension)) {
      add(check, "display-extension", n,
          at(n) + ", " + quotedText(given) + ", ends with " + std::string(kDisplayFileExtension) +
              ", which palvex appends itself: the run would open " + quotedText(named) +
              ", a bad file name (error " + std::to_string(kBadFileName) + "); leave it out: " +
              quotedText(given.substr(0, given.size() - kDisplayFileExtension.size())));
      ownPartRefused = true;
    }
  }
  for (const auto& part : cutComponents(named)) {
    const bool own = named.ends_with(part.typed);
    if (part.cut) {
      add(check, "name-cut", n,
          at(n) + ": " + quotedText(part.typed) +
              " is longer than 8.3 (8 characters, a dot and 3) and is cut to " +
              quotedText(*part.cut));
    } else if (refused == kBadFileName && !(own && ownPartRefused)) {
      add(check, "name-refused", n,
          at(n) + ": " + (own ? "with " + std::string(suffix) + " appended, " : std::string()) +
              quotedText(part.typed) + " is a bad file name (error " +
              std::to_string(kBadFileName) + "): it " + refusedComponentText(part.typed) +
              (own && n == kDisplayLine ? "; give the last name of line 3 at most 8 characters "
                                          "and no dot"
                                        : std::string()));
    }
  }
}

void folderFinding(BoardCheck& check, const std::string& folder) {
  if (folder.empty() || folder.back() == '\\' || folder.back() == '/' || folder.back() == ':') {
    return;
  }
  std::string_view kept = folder;
  while (!kept.empty() && (kept.back() == ' ' || kept.back() == '\t')) kept.remove_suffix(1);
  const bool blankAfter = !kept.empty() && (kept.back() == '\\' || kept.back() == '/');
  add(check, "folder-without-backslash", kFolderLine,
      "line 2, " + quotedText(folder) +
          (blankAfter ? ", ends with a blank after its " + std::string(1, kept.back())
                      : std::string(", does not end with \\")) +
          ": the user file is " + quotedText(folder + std::string(kUserFileName)));
}

// What the run takes of a level line that holds a number, where it may not be what was meant.
void numberFindings(BoardCheck& check, std::size_t n, const std::string& text, float level) {
  const NumberShape shape = numberShapeOf(text);
  const std::string reads =
      at(n) + ": " + quotedText(trimmed(text)) + " reads as level " + levelShown(level) + ": ";
  if (shape.blankInside) {
    add(check, "level-blank-inside", n,
        reads +
            "palvex passes over blanks inside a number; end the level with a blank and a "
            "word, or take the blank out");
  }
  const char next = shape.end < text.size() ? text[shape.end] : ' ';
  const bool letter = upperAscii(next) >= 'A' && upperAscii(next) <= 'Z';
  const bool digit = next >= '0' && next <= '9';
  // What looks like more of the number; "10: Sysop" is a level and a word.
  if (letter || digit || next == ',' || next == '.' || next == '-' || next == '+') {
    std::string why;
    if (shape.base == 16 && (letter || digit)) {
      why = quotedText(std::string(1, next)) + " is no hexadecimal digit";
    } else if (shape.base == 8 && (letter || digit)) {
      why = quotedText(std::string(1, next)) + " is no octal digit";
    } else if (letter) {
      why = quotedText(std::string(1, next)) + " is no digit";
    } else {
      why = "the number ends at " + quotedText(std::string(1, next));
    }
    add(check, "level-with-text", n, reads + why);
  }
}

void levelFindings(BoardCheck& check, const ConfigurationNotes& notes) {
  if (notes.mispairing) {
    add(check, "lines-mispaired", notes.mispairing->line, mispairingText(*notes.mispairing));
  }
  std::map<float, std::size_t> seen;
  for (std::size_t i = 0; i < notes.levels.size(); ++i) {
    const std::size_t n = notes.levelLines[i];
    const std::string& text = notes.lines[n - 1];
    const float level = notes.levels[i].level;
    const bool number = startsWithNumber(text);
    // Past the line where the pairing breaks, levels stand on description lines: that line
    // is the finding.
    const bool mispaired = notes.mispairing && n >= notes.mispairing->line;
    if (isBlank(text)) {
      if (!mispaired) {
        add(check, "blank-level", n,
            at(n) + " is blank where a level belongs: it reads as level 0; give the level");
      }
    } else if (!number) {
      if (!mispaired) {
        add(check, "level-not-a-number", n,
            at(n) + ", " + quotedText(text) +
                ", holds no number where a level belongs: it reads as level 0" +
                (numberShapeOf(text).base != 10
                     ? " (a number after &H or &O has its digits right after it)"
                     : "") +
                "; put the level first on the line");
      }
    } else {
      numberFindings(check, n, text, level);
      if (!(level >= -32768.0f && level <= 32767.0f)) {
        add(check, "level-out-of-range", n,
            at(n) + ": level " + levelText(text) + " lies outside -32768..32767; no user has it");
      } else if (std::trunc(level) != level) {
        add(check, "level-not-whole", n,
            at(n) + ": level " + levelText(text) + " is not a whole number; no user has it");
      }
    }
    if (!number) continue;
    if (auto [first, fresh] = seen.emplace(level, n); !fresh) {
      add(check, "level-twice", n,
          at(n) + ": level " + levelText(text) + " again (first on line " +
              std::to_string(first->second) + "); both rows count the same users");
    }
  }
}

void descriptionFindings(BoardCheck& check, const ConfigurationNotes& notes) {
  for (std::size_t i = 0; i < notes.levels.size(); ++i) {
    const std::size_t n = notes.levelLines[i] + 1;
    const std::string description = lineText(notes, n);
    std::string shown = notes.utf8Mark ? utf8ToCodePage437(description) : description;
    if (shown.size() > kDescriptionLength) {
      add(check, "description-cut", n,
          at(n) + ": the description is cut to " + std::to_string(kDescriptionLength) +
              " characters, " + quotedText(shown.substr(0, kDescriptionLength)));
    }
    if (notes.utf8Mark && std::count(shown.begin(), shown.end(), '?') >
                              std::count(description.begin(), description.end(), '?')) {
      add(check, "not-in-cp437", n,
          at(n) + ": characters code page 437 lacks are shown as ?: " + quotedText(shown));
    }
    // What callers get is the 26 bytes of the row.
    const std::string& field = notes.levels[i].description;
    for (std::size_t c = 0; c + 3 < field.size(); ++c) {
      if (field[c] == '@' && upperAscii(field[c + 1]) == 'X' &&
          std::isxdigit(static_cast<unsigned char>(field[c + 2])) &&
          std::isxdigit(static_cast<unsigned char>(field[c + 3]))) {
        add(check, "description-colour-code", n,
            at(n) + ": the description holds the colour code " + quotedText(field.substr(c, 4)) +
                ": the board colours the rest of the row with it, and it takes 4 of the " +
                std::to_string(kDescriptionLength) +
                " characters, so the box comes out crooked; leave it out");
        break;
      }
    }
    std::vector<std::string> controls;
    for (char c : field) {
      auto byte = static_cast<unsigned char>(c);
      // An LF and a CR after it are lines run together, a finding of their own.
      if ((byte < 0x20 && c != '\n' && c != '\r') || byte == 0x7F) {
        std::string one = shownText(std::string(1, c));
        if (std::find(controls.begin(), controls.end(), one) == controls.end()) {
          controls.push_back(one);
        }
      }
    }
    if (!controls.empty()) {
      std::string listed;
      for (std::size_t k = 0; k < controls.size(); ++k) {
        listed += (k == 0 ? "" : k + 1 == controls.size() ? " and " : ", ") + controls[k];
      }
      add(check, "description-control", n,
          at(n) + ": the description holds the control " +
              (controls.size() == 1 ? "byte " : "bytes ") + listed + ", which reach" +
              (controls.size() == 1 ? "es" : "") +
              " callers' terminals as they stand; leave them out");
    }
  }
}

void configurationFindings(BoardCheck& check, const ConfigurationNotes& notes,
                           std::string_view data, host::Files& host, const RunOptions& options) {
  if (notes.utf16) {
    // Everything else in such a file follows from its encoding.
    add(check, "utf16", 0, utf16Text(*notes.utf16));
    return;
  }
  fileFindings(check, notes, data);
  const Drives drives = drivesOf(host, options);
  if (notes.lines.size() >= kFolderLine) {
    nameFindings(check, kFolderLine, notes.lines[kFolderLine - 1], kUserFileName, drives, options);
    folderFinding(check, notes.lines[kFolderLine - 1]);
  }
  if (notes.lines.size() >= kDisplayLine) {
    nameFindings(check, kDisplayLine, notes.lines[kDisplayLine - 1], kDisplayFileExtension, drives,
                 options);
  }
  levelFindings(check, notes);
  descriptionFindings(check, notes);
}

// Every record's level, for the users no entry counts.
void userFindings(BoardCheck& check, FileTable& files, const std::vector<LevelEntry>& levels,
                  const ConfigurationNotes& notes) {
  std::map<std::int16_t, std::int64_t> counts;
  std::vector<unsigned char> block(kUserRecordLength * 256);
  for (std::int64_t done = 0; done < *check.records;) {
    std::size_t got =
        files.readBlock(kReportChannel, static_cast<std::uint64_t>(done) * kUserRecordLength,
                        block.data(), block.size());
    std::size_t whole = std::min<std::int64_t>(static_cast<std::int64_t>(got / kUserRecordLength),
                                               *check.records - done);
    if (whole == 0) break;
    for (std::size_t r = 0; r < whole; ++r) {
      const unsigned char* level = block.data() + r * kUserRecordLength + kSecurityLevelOffset;
      ++counts[securityLevelOf(level)];
    }
    done += static_cast<std::int64_t>(whole);
  }
  std::vector<std::pair<std::int64_t, std::int16_t>> unlisted;
  std::int64_t total = 0;
  for (const auto& [level, count] : counts) {
    const float value = level;
    bool listed = std::any_of(levels.begin(), levels.end(),
                              [&](const LevelEntry& e) { return e.level == value; });
    if (listed) continue;
    unlisted.emplace_back(-count, level);
    total += count;
  }
  check.usersInNoEntry = total;
  check.usersCounted = *check.records - total;
  if (total > 0) {
    std::sort(unlisted.begin(), unlisted.end());
    std::string commonest;
    for (std::size_t i = 0; i < unlisted.size() && i < kCommonestShown; ++i) {
      commonest += (i ? ", " : "") + std::to_string(unlisted[i].second) + " (" +
                   std::to_string(-unlisted[i].first) + ")";
    }
    const std::string others = std::to_string(total) +
                               (total == 1 ? " user has a level" : " users have levels") +
                               " in no entry; the commonest: " + commonest;
    add(check, "users-in-no-entry", 0, others);
    // A level nobody has beside levels nobody lists is most likely one of them mistyped.
    for (std::size_t i = 0; i < levels.size(); ++i) {
      const std::size_t n = notes.levelLines[i];
      const float level = levels[i].level;
      bool possible = level >= -32768.0f && level <= 32767.0f && std::trunc(level) == level;
      if (levels[i].userCount != 0 || !possible || !startsWithNumber(lineText(notes, n))) continue;
      add(check, "level-without-users", n,
          at(n) + ": level " + levelShown(level) + " has no users, while " + others +
              ": a mistyped level?");
    }
  }
  if (*check.userFileSize % static_cast<std::int64_t>(kUserRecordLength) != 0) {
    add(check, "user-file-length", kFolderLine,
        "the user file is " + std::to_string(*check.userFileSize) + " bytes, not a multiple of " +
            std::to_string(kUserRecordLength) + ": the last " +
            std::to_string(*check.userFileSize % static_cast<std::int64_t>(kUserRecordLength)) +
            " bytes are no record");
  }
}

// Who answered: root, for whom the kernel waives what it checks of an account.
void checkedByRoot(BoardCheck& check) {
  add(check, "checked-as-root", 0,
      "checked as root, whom no permission, access list or sticky directory refuses: a run as "
      "another account may be refused what this check allows; check as that account with "
      "--check --user ACCOUNT");
}

std::string octal(std::uint32_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// The siblings as the run's opens would find them, each after the display file, and a file the
// run would write twice refused as the run refuses it.
void inspectSiblings(BoardCheck& check, FileTable& files, const RunOptions& options) {
  const FileFacts& display = *check.displayFacts;
  const std::string displayName = lastHostComponent(display.hostPath);
  // Copies: the siblings' own facts move as the list grows.
  std::vector<std::pair<std::string, FileFacts>> written = {{check.display.name, display}};
  for (const auto& sibling : options.siblings) {
    const std::string path =
        sibling.path ? sibling.hostPath : siblingHostPath(display.hostPath, sibling.format);
    CheckedSibling& checked = check.siblings.emplace_back();
    checked.format = formatName(sibling.format);
    checked.file = {siblingShownName(sibling, displayName), path};
    checked.facts = files.inspectHostFile(path, checked.file.name);
    checked.file.hostPath = checked.facts->hostPath;
    const FileFacts& facts = *checked.facts;
    const std::string name = lastHostComponent(facts.hostPath);
    for (const auto& [otherName, other] : written) {
      const std::string otherFile = lastHostComponent(other.hostPath);
      bool sameName = other.directoryInfo && facts.directoryInfo &&
                      host::sameFile(*other.directoryInfo, *facts.directoryInfo) &&
                      sameIgnoringCase(otherFile, name);
      bool sameFile = other.info && facts.info && host::sameFile(*other.info, *facts.info);
      if (!sameName && !sameFile) continue;
      throw RuntimeError(
          kPathFileAccessError, Operation::OpenFile,
          FileContext{checked.file.name, facts.hostPath, FileProblem::WrittenTwice, otherName, {}});
    }
    // What the kernel would refuse the run making the sibling or putting it in place.
    if (facts.refusedWrite) throw *facts.refusedWrite;
    written.emplace_back(checked.file.name, facts);
  }
}

void checkSiblings(BoardCheck& check, FileTable& files, const RunOptions& options) {
  try {
    inspectSiblings(check, files, options);
  } catch (RuntimeError& error) {
    // As a run says it: the sibling is named, and the display file would be as it was.
    bool old = check.displayFacts->exists;
    error.context().display = old ? OutputLeft::OldFile : OutputLeft::Nothing;
    throw;
  }
}

}  // namespace

int BoardCheck::status() const {
  if (error) return error->number;
  bool noted = std::any_of(findings.begin(), findings.end(), [](const Finding& finding) {
    return finding.severity != Severity::Info;
  });
  return noted ? kFindings : 0;
}

BoardCheck checkBoard(host::Files& host, const RunOptions& options, bool byRoot) {
  BoardCheck check;
  if (byRoot) checkedByRoot(check);
  FileTable files = options.drives ? FileTable(host, *options.drives) : FileTable(host);
  ConfigurationNotes notes;
  std::optional<Configuration> config;
  Step step = Step::LevelTable;
  try {
    check.configuration.name = std::string(kConfigurationFile);
    files.judgeDirectories(options.directories);
    FileFacts configuration = files.inspectFile(kConfigurationFile, OpenMode::Input);
    check.configuration.hostPath = configuration.hostPath;
    if (const auto& writer = configuration.otherWriter) {
      std::string who = writer->owner ? host::shownHostText(writer->path) + " belongs to " +
                                            userText(*writer->owner)
                                      : othersWrite(writer->sharedBy, writer->group, writer->path);
      add(check, "configuration-writers", 0,
          who + ": anyone who may write " + std::string(kConfigurationFile) +
              " may send the display file anywhere this run may write; keep it and the "
              "directories above it writable by the account that runs palvex alone, or run "
              "palvex as the board's account");
    }
    files.openFile(kConfigurationFile, kReportChannel, kDefaultRecordLength, OpenMode::Random);
    std::string data(std::min<std::int64_t>(files.fileLength(kReportChannel), kLookedAt), '\0');
    data.resize(files.readBlock(kReportChannel, 0, reinterpret_cast<unsigned char*>(data.data()),
                                data.size()));
    files.closeFile(kReportChannel);
    data.resize(std::min(data.size(), data.find(static_cast<char>(kCtrlZ))));
    // The table as read, up to an error where there is one.
    auto read = [&] {
      // In UTF-16 a line end is its character beside a NUL.
      if (notes.lfEndsLines) {
        check.lineEnds = lineEndsOf(notes.utf16 ? withoutNuls(data) : data, *notes.lfEndsLines);
      }
      check.encoding = notes.utf16      ? notes.utf16->bigEndian ? "UTF-16BE" : "UTF-16LE"
                       : notes.utf8Mark ? "UTF-8"
                                        : "code page 437";
      configurationFindings(check, notes, data, host, options);
      for (std::size_t i = 0; i < notes.levels.size(); ++i) {
        check.levels.push_back({notes.levelLines[i], notes.levels[i].level,
                                notes.levels[i].description, std::nullopt, std::nullopt});
      }
    };
    try {
      config = loadLevelTable(files, &notes);
    } catch (const RuntimeError&) {
      read();
      throw;
    }
    read();

    step = Step::UserTally;
    check.users.name = config->settings.userFilePrefix + std::string(kUserFileName);
    FileFacts users = files.inspectFile(check.users.name, OpenMode::Random);
    check.users.hostPath = users.hostPath;
    std::int64_t records = tallyUsers(files, config->settings, config->levels);
    check.userFileSize = static_cast<std::int64_t>(users.info->size);
    check.records = records;
    for (std::size_t i = 0; i < config->levels.size(); ++i) {
      check.levels[i].users = config->levels[i].userCount;
      check.levels[i].share = shareOf(config->levels[i].userCount, records);
    }
    files.openFile(check.users.name, kReportChannel, static_cast<int>(kUserRecordLength),
                   OpenMode::Random);
    userFindings(check, files, config->levels, notes);
    files.closeFile(kReportChannel);

    step = Step::DisplayFile;
    check.display.name = config->settings.displayFileBase + std::string(kDisplayFileExtension);
    check.displayFacts = files.inspectFile(check.display.name, OpenMode::Output);
    check.display.hostPath = check.displayFacts->hostPath;
    const FileFacts& facts = *check.displayFacts;
    if (facts.directoryWriters != host::OtherWriters::None && facts.directoryInfo) {
      add(check, "display-directory-shared", kDisplayLine,
          othersWrite(sharedByOf(facts.directoryWriters), facts.directoryInfo->group,
                      "the display file's directory " + facts.directory) +
              " (mode " + octal(facts.directoryInfo->permissions) +
              "): a run uses only the entries there that belong to root, to the account that "
              "runs it, to the directory's owner or to the configuration's owner");
    }
    if (const auto& notKept = check.displayFacts->notKeptWithoutPrivilege; !notKept.empty()) {
      add(check, "attributes-not-kept", kDisplayLine, notKeptFinding(notKept));
    }
    // What the kernel would refuse this account making the new file or putting it in place.
    if (facts.refusedWrite) throw *facts.refusedWrite;
    checkSiblings(check, files, options);
  } catch (const RuntimeError& error) {
    files.abandonAllFiles();
    // The host path the failing open came to, as its explanation shows it.
    CheckedFile& failing = step == Step::LevelTable  ? check.configuration
                           : step == Step::UserTally ? check.users
                                                     : check.display;
    if (const auto& file = error.context().file;
        file && failing.hostPath.empty() && file->name == failing.name) {
      failing.hostPath = file->hostPath;
    }
    const ReportSettings* settings = config ? &config->settings : nullptr;
    std::string report = errorReport(error, step);
    check.error = CheckedError{error.number(), report.substr(2, report.size() - 4),
                               explanation(error, step, settings)};
  }
  // In the file's order; what belongs to no line comes last.
  std::stable_sort(check.findings.begin(), check.findings.end(),
                   [](const Finding& a, const Finding& b) {
                     return (a.line == 0 ? SIZE_MAX : a.line) < (b.line == 0 ? SIZE_MAX : b.line);
                   });
  return check;
}

std::string checkText(const BoardCheck& check) {
  std::string out;
  auto file = [&](const char* what, const CheckedFile& file) {
    if (file.name.empty()) return;
    out += what + shownText(file.name);
    if (!file.hostPath.empty()) out += " -> " + host::shownHostText(file.hostPath);
    out += "\n";
  };
  file("Configuration: ", check.configuration);
  if (!check.lineEnds.empty()) {
    out += "  line ends " + check.lineEnds + (check.encoding.empty() ? "" : ", " + check.encoding) +
           "\n";
  }
  file("User file:     ", check.users);
  if (check.records) {
    out += "  " + std::to_string(*check.userFileSize) + " bytes, " +
           std::to_string(*check.records) + " records\n";
  }
  auto replacedOrNew = [&](const std::optional<FileFacts>& facts) {
    if (!facts) return;
    if (facts->exists) {
      out += "  replaced; owner " + std::to_string(facts->info->owner) + ":" +
             std::to_string(facts->info->group) + ", mode " + octal(facts->info->permissions) +
             (check.error ? "" : ", write access checked") + "\n";
    } else {
      out += "  new";
      if (facts->directoryInfo) {
        out += ", in " + host::shownHostText(facts->directory) + " (owner " +
               std::to_string(facts->directoryInfo->owner) + ":" +
               std::to_string(facts->directoryInfo->group) + ", mode " +
               octal(facts->directoryInfo->permissions) + ")";
      }
      out += "\n";
    }
  };
  file("Display file:  ", check.display);
  replacedOrNew(check.displayFacts);
  for (const auto& sibling : check.siblings) {
    std::string label = "Also " + sibling.format + ":";
    file((label + std::string(15 - std::min<std::size_t>(label.size(), 14), ' ')).c_str(),
         sibling.file);
    replacedOrNew(sibling.facts);
  }
  if (!check.levels.empty()) {
    out += "\nLine   Level  Description                  Users      %\n";
    for (const auto& row : check.levels) {
      char number[16];
      std::snprintf(number, sizeof number, "%4zu ", row.line);
      out += number + formatNumericField("######", row.level) + "  " +
             codePage437ToUtf8(row.description) + " ";
      out += row.users ? formatNumericField("######", *row.users) : "     -";
      out += row.share ? formatNumericField("####.##", *row.share) : "      -";
      out += "\n";
    }
  }
  // What to look at first, then what is only worth knowing.
  bool notes = false;
  for (bool info : {false, true}) {
    std::string listed;
    for (const auto& finding : check.findings) {
      if ((finding.severity == Severity::Info) == info) listed += "  " + finding.text + "\n";
    }
    if (!listed.empty()) out += (info ? "\nNotes:\n" : "\nFindings:\n") + listed;
    if (info) notes = !listed.empty();
  }
  if (check.error) {
    out += "\nThe run would stop with error " + std::to_string(check.error->number) + ":\n  " +
           check.error->report + "\n  palvex: " + check.error->explanation + "\n";
  } else if (check.status() == 0) {
    out += notes ? "\nThe run would write the display file; nothing to look at but the notes.\n"
                 : "\nThe run would write the display file; nothing to look at.\n";
  } else {
    out += "\nThe run would write the display file.\n";
  }
  return out;
}

}  // namespace palvex
