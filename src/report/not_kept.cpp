#include "report/not_kept.h"

#include "host/host_text.h"
#include "report/explanation.h"

namespace palvex {
namespace {

using What = host::NotKept::What;

// What the new file lacks, as the object of "keep".
std::string objectOf(const host::NotKept& what) {
  switch (what.what) {
    case What::Attribute: return "the extended attribute " + host::shownHostText(what.name);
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

std::string notKeptWarning(const NotKeptFrom& lost) {
  std::string text = shownText(lost.name);
  if (!lost.hostPath.empty()) text += " (" + host::shownHostText(lost.hostPath) + ")";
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
