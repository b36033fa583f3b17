#include "runtime/file_name.h"

#include <array>

#include "runtime/ascii.h"
#include "runtime/runtime_error.h"

namespace palvex {
namespace {

[[noreturn]] void refuse(int number) { throw RuntimeError(number, Operation::ResolveName); }

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isBadCharacter(char c) {
  auto byte = static_cast<unsigned char>(c);
  if (byte < 32) return true;
  switch (c) {
    case '"':
    case '+':
    case ',':
    case ':':
    case ';':
    case '<':
    case '=':
    case '>':
    case '[':
    case ']':
    case '|': return true;
    default: return false;
  }
}

bool isDeviceName(std::string_view name) {
  static constexpr std::array<std::string_view, 9> kDevices = {
      "KYBD", "SCRN", "CONS", "COM1", "COM2", "LPT1", "LPT2", "LPT3", "PIPE"};
  if (name.size() < 5 || name[4] != ':') return false;
  std::string head;
  for (char c : name.substr(0, 4)) head += upperAscii(c);
  for (auto device : kDevices) {
    if (head == device) return true;
  }
  return false;
}

struct Component {
  std::string text;
  char separator = '\\';
  bool fromHost = false;
  bool wildcard = false;
  bool cut = false;  // the typed name was longer than 8.3
};

// One component as typed (already upper case, not "." or "..") in its 8.3 form.
// A ninth name character opens the extension as if a dot stood before it.
Component shapeComponent(const std::string& typed, char separator) {
  Component out;
  out.separator = separator;
  bool inExtension = false;
  std::size_t nameLength = 0;
  std::size_t extensionLength = 0;
  for (char c : typed) {
    if (c == '*' || c == '?') out.wildcard = true;
    if (!inExtension) {
      if (c == '.') {
        inExtension = true;
        out.text += c;
        continue;
      }
      if (nameLength < 8) {
        out.text += c;
        ++nameLength;
        continue;
      }
      inExtension = true;
      out.cut = true;
      out.text += '.';
    } else if (c == '.') {
      refuse(kBadFileName);
    }
    if (extensionLength < 3) {
      out.text += c;
      ++extensionLength;
    } else {
      out.cut = true;
    }
  }
  // "NAME." is the file NAME, as on the board's own system.
  if (out.text.back() == '.') out.text.pop_back();
  return out;
}

// Hands `each` every component of `path` (after its drive) as typed, with the separator before
// it; two separators in a row count as one. Throws 64 for a bad character.
template <typename Each>
void forEachComponent(std::string_view path, Each each) {
  std::string typed;
  char separator = '\\';
  for (char c : path) {
    if (isSeparator(c)) {
      if (!typed.empty()) each(typed, separator);
      typed.clear();
      separator = c;
      continue;
    }
    if (isBadCharacter(c)) refuse(kBadFileName);
    typed += c;
  }
  if (!typed.empty()) each(typed, separator);
}

}  // namespace

std::vector<CutComponent> cutComponents(std::string_view name) {
  std::vector<CutComponent> cut;
  if (name.size() >= 2 && name[1] == ':') name.remove_prefix(2);
  try {
    forEachComponent(name, [&](const std::string& typed, char separator) {
      if (typed.front() == '.') return;
      try {
        Component shaped = shapeComponent(upperAscii(typed), separator);
        if (shaped.cut) cut.push_back({typed, shaped.text});
      } catch (const RuntimeError&) {
        cut.push_back({typed, std::nullopt});
      }
    });
  } catch (const RuntimeError&) {
    // A bad character: the name is refused whole, and none of it is cut.
  }
  return cut;
}

ResolvedName resolveFileName(std::string_view name, const Drives& drives) {
  if (isDeviceName(name)) refuse(kDeviceUnavailable);

  char drive = drives.current;
  std::string_view rest = name;
  if (name.size() >= 2 && name[1] == ':') {
    drive = upperAscii(name[0]);
    rest = name.substr(2);
  }
  bool absolute = !rest.empty() && isSeparator(rest.front());
  const std::string* root = drives.root(drive);

  // The working directory's components may be climbed out of with "..", the drive's root never.
  std::vector<Component> stack;
  if (!absolute) {
    if (!root) refuse(kDeviceUnavailable);
    if (drive == drives.current) {
      if (!drives.currentDirectory) refuse(kDeviceUnavailable);
      for (const auto& part : *drives.currentDirectory) stack.push_back({part, '\\', true, false});
    }
  }

  forEachComponent(rest, [&stack](const std::string& given, char separator) {
    const std::string typed = upperAscii(given);
    if (typed.find_first_not_of('.') == std::string::npos) {
      if (typed.size() > 2) refuse(kBadFileName);
      if (typed.size() == 2) {
        if (stack.empty()) refuse(kBadFileName);
        stack.pop_back();
      }
      return;
    }
    if (typed.front() == '.') refuse(kBadFileName);
    stack.push_back(shapeComponent(typed, separator));
  });

  ResolvedName resolved;
  resolved.fullName = std::string(1, drive) + ":";
  if (root) resolved.hostRoot = *root;
  for (const auto& part : stack) {
    if (part.fromHost) {
      resolved.hostDirectory.push_back(part.text);
    } else {
      resolved.fullName += part.separator;
      resolved.fullName += part.text;
      resolved.components.push_back(part.text);
    }
  }
  if (resolved.components.empty()) resolved.fullName += '\\';
  if (!stack.empty() && !stack.back().fromHost && stack.back().wildcard) refuse(kBadFileName);
  if (!root) refuse(kDeviceUnavailable);
  if (resolved.fullName.size() > kMaxFullName) refuse(kBadFileName);
  return resolved;
}

std::string hostPathOf(const ResolvedName& name) {
  std::string path = name.hostRoot;
  for (const auto& part : name.hostDirectory) path = joinHostPath(path, part);
  for (const auto& part : name.components) path = joinHostPath(path, part);
  return path;
}

}  // namespace palvex
