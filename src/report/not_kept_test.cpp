#include "report/not_kept.h"

#include <gtest/gtest.h>

namespace palvex {
namespace {

using What = host::NotKept::What;

TEST(NotKept, EachWarningSaysWhatAndWhy) {
  const std::string file = "C:\\BBS\\LEVELS.BBS (/srv/bbs/LEVELS.BBS): the new display file ";
  struct Case {
    host::NotKept what;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{What::Attribute, "user.mime_type", "operation not supported"},
       "could not keep the extended attribute user.mime_type: operation not supported"},
      {{What::Attribute, "user.\x1B[31m", "operation not permitted"},
       "could not keep the extended attribute user.\\x1B[31m: operation not permitted"},
      {{What::Attributes, "", "input/output error"},
       "could not keep the old one's extended attributes and access control list, which could "
       "not be read: input/output error"},
      {{What::AccessList, "", "no space left on the medium"},
       "could not keep the old one's access control list: no space left on the medium"},
      {{What::InheritedAccessList, "", "operation not permitted"},
       "could not keep the old one's lack of an access control list, and has the one its "
       "directory gives new files: operation not permitted"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(notKeptWarning({"C:\\BBS\\LEVELS.BBS", "/srv/bbs/LEVELS.BBS", c.what}),
              file + c.text);
  }
  // The board's name is code page 437, the host path the host's bytes.
  EXPECT_EQ(notKeptWarning({"C:\\BBS\\\x82T\x07.BBS",
                            "/srv/bbs/\x82T\x07.BBS",
                            {What::Attribute, "user.a", "refused"}}),
            "C:\\BBS\\\xC3\xA9T\\x07.BBS (/srv/bbs/\\x82T\\x07.BBS): the new display file could "
            "not keep the extended attribute user.a: refused");
}

TEST(NotKept, TheFindingListsEverythingPrivilegeWithholds) {
  EXPECT_EQ(notKeptFinding({{What::Owner, "0", ""}}),
            "the new display file would not keep the old one's owner 0: a run as this user may "
            "not give it, a run as root would");
  EXPECT_EQ(notKeptFinding({{What::Owner, "0", ""},
                            {What::Group, "33", ""},
                            {What::Attribute, "security.selinux", ""},
                            {What::Attribute, "trusted.\x9B", ""}}),
            "the new display file would not keep the old one's owner 0, group 33, extended "
            "attribute security.selinux and extended attribute trusted.\\x9B: a run as this user "
            "may not give them, a run as root would");
}

}  // namespace
}  // namespace palvex
