#include "report/check.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>

#include "host/host_text.h"
#include "host/utf8.h"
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
#include "runtime/name_walk.h"

namespace palvex {
namespace {

constexpr std::size_t kFolderLine = 2;
constexpr std::size_t kDisplayLine = 3;
// Enough of any configuration to tell its line ends; a larger one is no working configuration.
constexpr std::size_t kLookedAt = 1 << 20;
constexpr std::size_t kCommonestShown = 3;
constexpr unsigned char kCtrlZ = 26;
// A note, not something to look at: the exit status leaves it out.
constexpr std::string_view kCheckedAsRoot = "checked-as-root";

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

void add(BoardCheck& check, std::string code, std::size_t line, std::string text) {
  check.findings.push_back({std::move(code), line, std::move(text)});
}

void configurationFindings(BoardCheck& check, const ConfigurationNotes& notes) {
  const std::string convert =
      "iconv -f UTF-8 -t CP437//TRANSLIT PALVEX.CFG > PALVEX.437 && mv PALVEX.437 PALVEX.CFG";
  bool crEnds = check.lineEnds != "LF";
  for (std::size_t n = 1; n <= notes.lines.size(); ++n) {
    const std::string& line = notes.lines[n - 1];
    if (crEnds && line.find('\n') != std::string::npos) {
      add(check, "lf-in-crlf", n,
          "line " + std::to_string(n) +
              " holds an LF alone in a file whose lines end with CR: lines added with LF line "
              "ends run together here");
    }
    if (!notes.utf8Mark && n > 1 && host::looksLikeUtf8(line)) {
      add(check, "utf8-in-cp437", n,
          "line " + std::to_string(n) + " looks like UTF-8 in a file read as code page 437 " +
              "(callers see " + quotedText(line) + "); convert the file: " + convert);
    }
  }
  for (std::size_t n : {kFolderLine, kDisplayLine}) {
    for (const auto& part : cutComponents(lineText(notes, n))) {
      add(check, "name-cut", n,
          "line " + std::to_string(n) + ": " + quotedText(part.typed) +
              " is longer than 8.3 (8 characters, a dot and 3) and is cut");
    }
  }
  if (notes.lines.size() >= kFolderLine) {
    const std::string& folder = notes.lines[kFolderLine - 1];
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/' && folder.back() != ':') {
      add(check, "folder-without-backslash", kFolderLine,
          "line 2, " + quotedText(folder) + ", does not end with \\: the user file is " +
              quotedText(folder + std::string(kUserFileName)));
    }
  }
  std::map<float, std::size_t> seen;
  for (std::size_t i = 0; i < notes.levels.size(); ++i) {
    const std::size_t n = notes.levelLines[i];
    const std::string at = "line " + std::to_string(n);
    const std::string& text = notes.lines[n - 1];
    const float level = notes.levels[i].level;
    if (isBlank(text)) {
      add(check, "blank-level", n,
          at + " is blank where a level belongs: it reads as level 0, and the lines after it "
               "pair with the wrong partners");
    } else if (!startsWithNumber(text)) {
      add(check, "level-not-a-number", n,
          at + ", " + quotedText(text) +
              ", holds no number where a level belongs: it reads as level "
              "0, and the lines after it pair with the wrong partners");
    } else if (!(level >= -32768.0f && level <= 32767.0f)) {
      add(check, "level-out-of-range", n,
          at + ": level " + levelText(text) + " lies outside -32768..32767; no user has it");
    } else if (std::trunc(level) != level) {
      add(check, "level-not-whole", n,
          at + ": level " + levelText(text) + " is not a whole number; no user has it");
    }
    if (!startsWithNumber(text)) continue;
    if (auto [first, fresh] = seen.emplace(level, n); !fresh) {
      add(check, "level-twice", n,
          at + ": level " + levelText(text) + " again (first on line " +
              std::to_string(first->second) + "); both rows count the same users");
    }
  }
  for (std::size_t i = 0; i < notes.levels.size(); ++i) {
    const std::size_t n = notes.levelLines[i];
    const std::string description = lineText(notes, n + 1);
    std::string shown = notes.utf8Mark ? utf8ToCodePage437(description) : description;
    if (shown.size() > kDescriptionLength) {
      add(check, "description-cut", n + 1,
          "line " + std::to_string(n + 1) + ": the description is cut to " +
              std::to_string(kDescriptionLength) + " characters, " +
              quotedText(shown.substr(0, kDescriptionLength)));
    }
    if (notes.utf8Mark && std::count(shown.begin(), shown.end(), '?') >
                              std::count(description.begin(), description.end(), '?')) {
      add(check, "not-in-cp437", n + 1,
          "line " + std::to_string(n + 1) +
              ": characters code page 437 lacks are shown as ?: " + quotedText(shown));
    }
  }
}

// Every record's level, for the users no entry counts.
void userFindings(BoardCheck& check, FileTable& files, const std::vector<LevelEntry>& levels) {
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
  if (total > 0) {
    std::sort(unlisted.begin(), unlisted.end());
    std::string commonest;
    for (std::size_t i = 0; i < unlisted.size() && i < kCommonestShown; ++i) {
      commonest += (i ? ", " : "") + std::to_string(unlisted[i].second) + " (" +
                   std::to_string(-unlisted[i].first) + ")";
    }
    add(check, "users-in-no-entry", 0,
        std::to_string(total) + (total == 1 ? " user has a level" : " users have levels") +
            " in no entry; the commonest: " + commonest);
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
  add(check, std::string(kCheckedAsRoot), 0,
      "checked as root, whom no permission, access list or sticky directory refuses: a run as "
      "another account may be refused what this check allows; check as that account with "
      "--check --user ACCOUNT");
}

// Whether a finding asks for a look: the note on who answered does not.
bool somethingToLookAt(const BoardCheck& check) {
  return std::any_of(check.findings.begin(), check.findings.end(),
                     [](const Finding& f) { return f.code != kCheckedAsRoot; });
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
  const std::string displayName = display.hostPath.substr(display.hostPath.rfind('/') + 1);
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
    const std::string name = facts.hostPath.substr(facts.hostPath.rfind('/') + 1);
    for (const auto& [otherName, other] : written) {
      const std::string otherFile = other.hostPath.substr(other.hostPath.rfind('/') + 1);
      bool sameName = other.directoryInfo && facts.directoryInfo &&
                      host::sameFile(*other.directoryInfo, *facts.directoryInfo) &&
                      sameIgnoringCase(otherFile, name);
      bool sameFile = other.info && facts.info && host::sameFile(*other.info, *facts.info);
      if (!sameName && !sameFile) continue;
      throw RuntimeError(
          kPathFileAccessError, Operation::OpenFile,
          FileContext{checked.file.name, facts.hostPath, FileProblem::WrittenTwice, otherName, {}});
    }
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
  return somethingToLookAt(*this) ? kFindings : 0;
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
    auto lineEnds = [&] {
      if (notes.lfEndsLines) check.lineEnds = lineEndsOf(data, *notes.lfEndsLines);
    };
    try {
      config = loadLevelTable(files, &notes);
    } catch (const RuntimeError&) {
      lineEnds();
      check.encoding = notes.utf8Mark ? "UTF-8" : "code page 437";
      configurationFindings(check, notes);
      throw;
    }
    lineEnds();
    check.encoding = notes.utf8Mark ? "UTF-8" : "code page 437";
    configurationFindings(check, notes);
    for (std::size_t i = 0; i < config->levels.size(); ++i) {
      check.levels.push_back({notes.levelLines[i], config->levels[i].level,
                              config->levels[i].description, std::nullopt, std::nullopt});
    }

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
    userFindings(check, files, config->levels);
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
  if (!check.findings.empty()) {
    out += "\nFindings:\n";
    for (const auto& finding : check.findings) out += "  " + finding.text + "\n";
  }
  if (check.error) {
    out += "\nThe run would stop with error " + std::to_string(check.error->number) + ":\n  " +
           check.error->report + "\n  palvex: " + check.error->explanation + "\n";
  } else {
    out += somethingToLookAt(check)
               ? "\nThe run would write the display file.\n"
               : "\nThe run would write the display file; nothing to look at.\n";
  }
  return out;
}

}  // namespace palvex
