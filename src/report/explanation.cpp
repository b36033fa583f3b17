#include "report/explanation.h"

#include <charconv>
#include <cstdio>

#include "host/accounts.h"
#include "host/environment.h"
#include "host/host_text.h"
#include "report/code_page_437.h"
#include "report/display_file.h"
#include "report/user_tally.h"
#include "runtime/ascii.h"
#include "runtime/drives.h"
#include "runtime/file_name.h"
#include "runtime/line_reader.h"
#include "runtime/name_walk.h"

namespace palvex {
namespace {

// What line `number` of the configuration holds.
std::string roleOf(std::size_t number, const LineContext& line) {
  switch (number) {
    case 1: return "the title line";
    case 2: return "line 2, the user file's folder,";
    case 3: return "line 3, the display file's name,";
    case 4: return "the heading line";
    default: break;
  }
  if ((number - kFirstEntryLine) % 2 == 0) return "the level";
  std::string level(trimmed(line.lastLevel));
  if (!startsWithNumber(level)) {
    return "the description of level 0 (line " + std::to_string(number - 1) + ", " +
           quotedText(level) + ", holds no number)";
  }
  return "the description of level " + levelShown(line.lastValue);
}

std::string lineReason(const RuntimeError& error, const LineContext& line) {
  switch (error.number()) {
    case kInputPastEnd: return roleOf(line.number, line) + " is missing (the file ends)";
    case kOverflow:
      return quotedText(trimmed(line.text)) + (error.operation() == Operation::ConvertNumber
                                                   ? " is too large for a level"
                                                   : " is too large for a number");
    case kTypeMismatch:
      return quotedText(trimmed(line.text)) + ": its type mark does not fit the number";
    case kIllegalFunctionCall:
      return "the line is longer than " + std::to_string(kMaxLineLength) + " bytes";
    case kSubscriptOutOfRange:
      return "a " + std::to_string(kMaxLevels + 1) + "th level; at most " +
             std::to_string(kMaxLevels);
    default: return std::string(plainWords(error.number()));
  }
}

// Likely causes a sysop can see in the file itself.
std::string lineHints(const RuntimeError& error, const LineContext& line) {
  // What else a UTF-16 file shows follows from its encoding.
  if (line.utf16) return "; " + utf16Text(*line.utf16);
  std::string hints;
  bool pairing = error.number() == kInputPastEnd || error.number() == kSubscriptOutOfRange;
  if (pairing && line.mispairing) hints += "; " + mispairingText(*line.mispairing);
  if (line.lfInside != 0) {
    hints += "; line " + std::to_string(line.lfInside) +
             " holds an LF that ends no line: this file's lines end with CR LF, and lines "
             "added with LF alone run together";
  }
  return hints;
}

std::string shown(const std::string& hostText) { return host::shownHostText(hostText); }

std::string writersOf(const Refusal& refusal) {
  return othersWrite(refusal.sharedBy, refusal.group, refusal.directory);
}

std::string plantedReason(const FileContext& file, const Refusal& refusal) {
  std::string text = file.part == file.hostPath ? "" : shown(file.part) + " ";
  text += "belongs to " + userText(refusal.owner);
  if (refusal.names > 1) text += " and has " + std::to_string(refusal.names) + " names";
  text += ", and " + writersOf(refusal) + "; refused";
  // Whoever may write the configuration decides where the run writes anyway, so the other way
  // to have this file used is to give the configuration to its owner.
  if (refusal.remedy) {
    text += ": for this run to use it, give " + std::string(kConfigurationFile) + " to " +
            userText(*refusal.remedy) + " as well";
  }
  return text;
}

std::string octalMode(std::uint32_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// A refused write's directory, with whose it is and its mode.
std::string directoryFacts(const WriteCulprit& culprit) {
  return shown(culprit.directory) + " (owner " + userText(culprit.directoryOwner) + ", " +
         groupText(culprit.directoryGroup) + ", mode " + octalMode(culprit.directoryMode) +
         (culprit.accessList ? " and an access list" : "") + ")";
}

// What refused writing the file at `hostPath`, the directory or the file, with what a sysop can
// change.
std::string culpritReason(FileProblem problem, const std::string& hostPath,
                          const WriteCulprit& culprit) {
  const std::string account = userText(culprit.account);
  const std::string directory = shown(culprit.directory);
  switch (problem) {
    case FileProblem::FileRefused:
      return account + " may not write it (owner " + userText(culprit.fileOwner) + ", " +
             groupText(culprit.fileGroup) + ", mode " + octalMode(culprit.fileMode) + ")";
    case FileProblem::Immutable:
      return "it is immutable (lsattr shows i): no account may replace it; chattr -i " +
             shown(hostPath) + " lifts that";
    case FileProblem::AppendOnly:
      return "it is append-only (lsattr shows a): no account may replace it; chattr -a " +
             shown(hostPath) + " lifts that";
    case FileProblem::DirectoryRefused:
      return account + " may not make files in its directory " + directoryFacts(culprit);
    case FileProblem::ReadOnlyFileSystem: {
      std::string text = "its directory " + directory + " is on a read-only file system";
      // A unit's ProtectSystem= and ReadOnlyPaths= mount it so for the service alone.
      if (host::environment("INVOCATION_ID")) {
        text += "; this run is a systemd service's: add the directory to ReadWritePaths=";
      }
      return text;
    }
    case FileProblem::DirectoryImmutable:
      return "its directory " + directory +
             " is immutable (lsattr -d shows i): no file may be made in it; chattr -i " +
             directory + " lifts that";
    case FileProblem::DirectoryAppendOnly:
      return "its directory " + directory +
             " is append-only (lsattr -d shows a): no file in it may be replaced; chattr -a " +
             directory + " lifts that";
    case FileProblem::StickyDirectory:
      return "its directory " + directoryFacts(culprit) + " is sticky: only the file's owner, " +
             userText(culprit.fileOwner) + ", or the directory's may replace it, and " + account +
             " is neither";
    case FileProblem::MountPoint:
      return "it is a mount point, which no rename replaces: name the file where it is mounted "
             "from, or mount its directory instead";
    default: return {};
  }
}

// What a failure at the display file's step left at the file's name.
std::string_view displayFileLeft(const ErrorContext& context) {
  OutputLeft left = context.file ? context.file->left : OutputLeft::Nothing;
  switch (context.display.value_or(left)) {
    case OutputLeft::Nothing: break;
    case OutputLeft::OldFile: return "the old display file is kept";
    case OutputLeft::NewFile: return "the new display file is in place";
  }
  return "nothing was written";
}

std::string fileReason(const RuntimeError& error, const FileContext& file) {
  if (file.culprit) {
    auto reason = culpritReason(file.problem, file.hostPath, *file.culprit);
    if (!reason.empty()) return reason;
  }
  switch (file.problem) {
    case FileProblem::Missing: return "no such file in " + shown(hostDirectoryOf(file.hostPath));
    case FileProblem::DirectoryMissing:
      return "the directory " + shown(file.part) + " does not exist";
    case FileProblem::NotADirectory: return shown(file.part) + " is not a directory";
    case FileProblem::IsADirectory: return "it is a directory";
    case FileProblem::Planted:
      if (file.refusal) return plantedReason(file, *file.refusal);
      break;
    case FileProblem::Ambiguous:
      if (file.refusal) {
        return "the name is both " + shown(file.part) + " and " + shown(file.refusal->twin) +
               ", and " + writersOf(*file.refusal) + ": in such a directory palvex never " +
               "chooses between two files; refused";
      }
      break;
    case FileProblem::LinkRefused:
      return "the link " + shown(file.part) +
             " is not followed: in a directory others may write, a link is followed only when "
             "it belongs to that directory's owner or to the user running palvex";
    case FileProblem::HeldByAnother:
      return "another program holds it; run again once that program is done with it";
    case FileProblem::AccessDenied: return "permission denied";
    case FileProblem::ReadOnly: return "the medium is write-protected";
    case FileProblem::NameTooLong: return "the host refuses a name that long";
    case FileProblem::NotAFile:
      return "it is a FIFO, a socket or a device, not a file; palvex reads and writes files only";
    case FileProblem::TooManyLinks:
      return "more than " + std::to_string(kMaxLinks) + " links on the way, at " + shown(file.part);
    case FileProblem::Changed:
      return "it changed while palvex opened it: another program is changing that directory";
    case FileProblem::NoHandle: return "no file handle is free: too many files are open";
    case FileProblem::WrittenTwice:
      return "it is also " + shownText(file.part) + ", which this run writes as well";
    case FileProblem::OwnFile:
      return "it is the configuration, the user file or the run's own console output, which "
             "palvex never writes over";
    default: break;
  }
  return std::string(plainWords(error.number()));
}

bool endsFolder(std::string_view prefix) {
  return prefix.empty() || prefix.back() == '\\' || prefix.back() == '/' || prefix.back() == ':';
}

// Line 2's missing separator, and for a bad name what in it is refused.
std::string folderHint(const std::string& prefix, bool badName) {
  if (endsFolder(prefix)) return "";
  std::string_view kept = prefix;
  while (!kept.empty() && (kept.back() == ' ' || kept.back() == '\t')) kept.remove_suffix(1);
  std::string hint;
  if (!kept.empty() && endsFolder(kept)) {
    hint = "; line 2 " + quotedText(prefix) + " ends with a blank after its " + kept.back() +
           ", so the user file's name starts with that blank";
  } else {
    hint = "; line 2 " + quotedText(prefix) + " does not end with \\, so " +
           std::string(kUserFileName) + " is joined to its last name";
  }
  if (badName) {
    for (const auto& part : cutComponents(prefix + std::string(kUserFileName))) {
      if (!part.cut) {
        return hint + ", and " + quotedText(part.typed) + " " + refusedComponentText(part.typed);
      }
    }
  }
  return hint;
}

// The file of a failure that carries no name: the one the step was working on.
std::string fileOfStep(Step step, const ReportSettings* settings) {
  switch (step) {
    case Step::LevelTable: return std::string(kConfigurationFile);
    case Step::UserTally:
      return settings ? settings->userFilePrefix + std::string(kUserFileName) : "the user file";
    case Step::DisplayFile:
    case Step::End:
      return settings ? settings->displayFileBase + std::string(kDisplayFileExtension)
                      : "the display file";
    default: return "palvex";
  }
}

}  // namespace

std::string userText(std::uint32_t id) {
  auto name = host::userName(id);
  return "uid " + std::to_string(id) + (name ? " (" + shown(*name) + ")" : "");
}

std::string groupText(std::uint32_t id) {
  auto name = host::groupName(id);
  return "group " + std::to_string(id) + (name ? " (" + shown(*name) + ")" : "");
}

std::string othersWrite(SharedBy sharedBy, std::uint32_t group, const std::string& path) {
  std::string where = shown(path);
  switch (sharedBy) {
    case SharedBy::Everyone: break;
    case SharedBy::Group: return "members of " + groupText(group) + " may write " + where;
    case SharedBy::AccessList: return "an access list lets others write " + where;
  }
  return "others may write " + where;
}

std::string_view plainWords(int number) {
  switch (number) {
    case kIllegalFunctionCall: return "a value out of range: a line too long, or a bad argument";
    case kOverflow: return "a number too large";
    case kSubscriptOutOfRange: return "more levels than the table holds";
    case kDivisionByZero: return "a division by zero";
    case kTypeMismatch: return "a number whose type mark does not fit it";
    case kOutOfStringSpace: return "not enough memory for the text";
    case kDeviceFault: return "the device reported a fault";
    case kFileNotFound: return "no such file";
    case kFileAlreadyOpen: return "the file is already open";
    case kDeviceIoError: return "the device reported an input/output error";
    case kDiskFull: return "the disk is full";
    case kInputPastEnd: return "the file ends too soon";
    case kBadRecordNumber: return "a record beyond what a user file can hold";
    case kBadFileName:
      return "not a valid file name: a drive, then names of at most 8 characters with at most 3 "
             "after a dot, between backslashes";
    case kTooManyFiles: return "no file can be made in the directory";
    case kDeviceUnavailable: return "a device, or a drive that does not exist";
    case kPermissionDenied:
      return "another program holds the file, or the medium is write-protected";
    case kDiskNotReady: return "the drive is not ready";
    case kDiskMediaError: return "the medium cannot be read";
    case kPathFileAccessError: return "the file cannot be used: permission denied, or a directory";
    case kPathNotFound: return "a directory on the way does not exist";
    default: return "an error without a text of its own";
  }
}

std::string explanation(const RuntimeError& error, Step step, const ReportSettings* settings) {
  const ErrorContext& context = error.context();
  if (context.line && !context.file) {
    const LineContext& line = *context.line;
    return std::string(kConfigurationFile) + " line " + std::to_string(line.number) + ": " +
           lineReason(error, line) + lineHints(error, line);
  }
  std::string text;
  if (context.file) {
    const FileContext& file = *context.file;
    text = shownText(file.name);
    if (!file.hostPath.empty()) text += " (" + shown(file.hostPath) + ")";
    text += ": " + (context.drive ? driveText(*context.drive) : fileReason(error, file));
  } else {
    text = shownText(fileOfStep(step, settings)) + ": " + std::string(plainWords(error.number()));
  }
  const bool badName = error.number() == kBadFileName;
  bool notFound = error.number() == kFileNotFound || error.number() == kPathNotFound;
  if (settings && settings->utf16) {
    // What else a UTF-16 file shows follows from its encoding.
    text += "; " + utf16Text(*settings->utf16);
  } else if (step == Step::UserTally && (notFound || badName) && settings) {
    text += folderHint(settings->userFilePrefix, badName);
  } else if (step == Step::DisplayFile && badName && settings) {
    if (std::string hint = displayNameHint(settings->displayFileBase); !hint.empty()) {
      text += "; " + hint;
    }
  }
  // Once the display file was moved into place with others, the list of new files says so.
  bool displayNew = context.replaced && !context.replaced->fresh.empty();
  if ((step == Step::DisplayFile || step == Step::End) && !displayNew) {
    text += "; " + std::string(displayFileLeft(context));
  }
  return text;
}

std::string replacedText(const ReplacedFiles& replaced) {
  auto listed = [](const std::vector<std::string>& names) {
    if (names.empty()) return std::string("none");
    std::string text;
    for (const auto& name : names) text += (text.empty() ? "" : ", ") + shownText(name);
    return text;
  };
  return "new: " + listed(replaced.fresh) + "; as they were: " + listed(replaced.kept);
}

std::string shownText(std::string_view bytes) {
  std::string shown;
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      appendGlyph(shown, c);
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c == '\t') {
      shown += "\\t";
    } else {
      host::appendByteEscape(shown, byte);
    }
  }
  return shown;
}

std::string quotedText(std::string_view bytes) { return '"' + shownText(bytes) + '"'; }

std::string levelShown(float level) {
  char text[32];
  auto end = std::to_chars(text, text + sizeof text, level).ptr;
  return std::string(text, end);
}

std::string mispairingText(const Mispairing& pairing) {
  using Kind = Mispairing::Kind;
  const std::string at = "line " + std::to_string(pairing.line);
  const std::string after = "line " + std::to_string(pairing.line + 1);
  const std::string wrong = ", so from there on levels and descriptions pair with the wrong lines";
  switch (pairing.kind) {
    case Kind::BlankLevel:
      return at + " is blank where a level belongs" +
             (pairing.next.empty()
                  ? std::string()
                  : " and " + after + ", " + quotedText(trimmed(pairing.next)) + ", holds one") +
             wrong + " (a blank line too many?)";
    case Kind::BlankBefore:
      return at + " is blank and " + after + ", " + quotedText(trimmed(pairing.next)) +
             ", holds no number where a level belongs" + wrong + " (a blank line too many?)";
    case Kind::TextLevel:
      return at + ", " + quotedText(trimmed(pairing.text)) +
             ", holds no number where a level belongs" + wrong +
             " (a level line missing before it, or a line too many?)";
    case Kind::MissingDescription:
      return at + ", " + quotedText(trimmed(pairing.text)) +
             ", holds a level where the description of level " + levelShown(pairing.level) +
             " belongs" + wrong + " (that description missing before " + at + "?)";
    case Kind::MissingHeader:
      return at + ", " + quotedText(trimmed(pairing.text)) +
             ", holds a level where the heading belongs" + wrong +
             " (one of the four header lines missing before " + at + "?)";
  }
  return at;
}

std::string utf16Text(const Utf16Form& form) {
  std::string order = form.bigEndian ? "big-endian" : "little-endian";
  std::string from = form.mark ? "UTF-16" : form.bigEndian ? "UTF-16BE" : "UTF-16LE";
  return std::string(kConfigurationFile) + " is UTF-16 (" + order +
         (form.mark ? ", with its byte-order mark" : ", without a byte-order mark") +
         "), which palvex reads as code page 437 with a NUL byte beside each character; save it "
         "as UTF-8 with BOM (Notepad: Save as, Encoding \"UTF-8 with BOM\"), or convert it: "
         "iconv -f " +
         from + " -t CP437//TRANSLIT " + std::string(kConfigurationFile) + " > PALVEX.437 && mv " +
         "PALVEX.437 " + std::string(kConfigurationFile);
}

std::string driveText(const DriveContext& drive) {
  std::string letter = std::string(1, drive.letter) + ":";
  std::string roots;
  for (const auto& [other, root] : drive.roots) {
    roots += (roots.empty() ? "" : ", ") + std::string(1, other) + ": (" + shown(root) + ")";
  }
  if (roots.empty()) roots = "none";
  std::string map = "--drive " + std::string(1, drive.letter) + "=DIR";
  if (drive.mapped) {
    return "drive " + letter + " is not mapped; this run has " + roots + "; map it as well with " +
           map;
  }
  return "drive " + letter + " does not exist; without --drive the drives are the host's, " +
         roots + "; map it with " + map;
}

std::string refusedComponentText(std::string_view typed) {
  std::size_t dot = typed.find('.');
  if (dot != std::string_view::npos && dot > 8) {
    return "has nine or more characters before a dot, which counts as a second dot";
  }
  return "holds a second dot";
}

std::string displayNameHint(std::string_view base) {
  const std::string line = "line 3 " + quotedText(base);
  if (base.empty()) return "line 3 is empty where the display file's name belongs";
  if (endsFolder(base)) {
    return line + " ends with " + std::string(1, base.back()) +
           " where the display file's name belongs";
  }
  std::string_view last = base.substr(base.find_last_of("\\/:") + 1);
  if (std::size_t dot = last.find('.'); dot != std::string_view::npos) {
    if (sameIgnoringCase(last.substr(dot), kDisplayFileExtension)) {
      return line + " ends with " + std::string(kDisplayFileExtension) +
             ", which palvex appends itself";
    }
    return line + " holds a dot in its last name, and palvex appends " +
           std::string(kDisplayFileExtension) + ": a second dot";
  }
  const std::string named = std::string(base) + std::string(kDisplayFileExtension);
  for (const auto& part : cutComponents(named)) {
    if (part.cut) continue;
    if (named.ends_with(part.typed)) {
      return line + " has more than 8 characters in its last name: with " +
             std::string(kDisplayFileExtension) +
             " appended, nine or more characters before a dot count as a second dot";
    }
    return line + ": " + quotedText(part.typed) + " " + refusedComponentText(part.typed);
  }
  return "";
}

}  // namespace palvex
