#include "report/not_kept.h"

#include <cstdio>

#include "report/explanation.h"
#include "runtime/utf8.h"

namespace palvex {
namespace {

using What = host::NotKept::What;

// How many bytes the character starting at `at` takes; 0 where none starts there.
std::size_t characterAt(std::string_view bytes, std::size_t at) {
  auto lead = static_cast<unsigned char>(bytes[at]);
  std::size_t length = lead < 0x80 ? 1 : lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3
                                                     : lead < 0xF5 ? 4 : 0;
  if (length == 0 || at + length > bytes.size()) return 0;
  return isValidUtf8(bytes.substr(at, length)) ? length : 0;
}

bool isControl(std::string_view character) {
  auto lead = static_cast<unsigned char>(character[0]);
  if (character.size() == 1) return lead < 0x20 || lead == 0x7F;
  // U+0080..U+009F: C2 80..C2 9F.
  return lead == 0xC2 && static_cast<unsigned char>(character[1]) < 0xA0;
}

std::string escaped(std::string_view bytes) {
  std::string text;
  for (char c : bytes) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(c));
    text += escape;
  }
  return text;
}

// What the new file lacks, as the object of "keep".
std::string objectOf(const host::NotKept& what) {
  switch (what.what) {
    case What::Attribute: return "the extended attribute " + shownHostText(what.name);
    case What::Attributes:
      return "the old one's extended attributes and access control list, which could not be read";
    case What::AccessList: return "the old one's access control list";
    case What::InheritedAccessList:
      return "the old one's lack of an access control list, and has the one its directory gives "
             "new files";
    case What::Owner: return "the owner " + what.name;
    case What::Group: return "the group " + what.name;
  }
  return "something of the old one";
}

}  // namespace

std::string shownHostText(std::string_view bytes) {
  std::string shown;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t length = characterAt(bytes, at);
    if (length == 0) {
      shown += escaped(bytes.substr(at, 1));
      ++at;
      continue;
    }
    std::string_view character = bytes.substr(at, length);
    shown += isControl(character) ? escaped(character) : std::string(character);
    at += length;
  }
  return shown;
}

std::string notKeptWarning(const NotKeptFrom& lost) {
  std::string text = shownText(lost.name);
  if (!lost.hostPath.empty()) text += " (" + shownHostText(lost.hostPath) + ")";
  text += ": the new display file could not keep " + objectOf(lost.what);
  if (!lost.what.reason.empty()) text += ": " + lost.what.reason;
  return text;
}

std::string notKeptFinding(const std::vector<host::NotKept>& notKept) {
  std::string list;
  for (std::size_t i = 0; i < notKept.size(); ++i) {
    std::string object = objectOf(notKept[i]);
    if (object.starts_with("the ")) object.erase(0, 4);
    list += i == 0 ? "" : i + 1 == notKept.size() ? " and " : ", ";
    list += object;
  }
  return "the new display file would not keep the old one's " + list +
         ": a run as this user may not give " + (notKept.size() == 1 ? "it" : "them") +
         ", a run as root would";
}

}  // namespace palvex
