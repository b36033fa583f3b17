#include "host/posix/attributes.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace palvex::host::posix::attributes {
namespace {

// /etc/xattr.conf as the machine's attr package lays it out: a pattern and an action on each
// line, '#' to the end of a line a comment. Only "skip" keeps an attribute from being copied;
// "permissions" marks one that carries permissions, which a replace keeps.
TEST(Attributes, TheConfigurationSkipsWhatItMarksSkip) {
  const std::string configuration =
      "# user.commented skip\n"
      "user.Beagle.*\t\tskip\t\t# index data\n"
      "trusted.SGI_ACL_FILE   skip\r\n"
      "trusted.SGI_DMI_*      skip\n"
      "user.permission        permissions\n"
      "user.three  skip  words\n"
      "user.alone\n"
      "   \n"
      "user.[ab]?            skip";
  struct Case {
    std::string name;
    bool skipped;
  };
  const std::vector<Case> cases = {
      {"user.Beagle.AttrTime", true},
      {"user.Beagle.", true},
      {"user.beagle.x", false},
      {"user.Beagle", false},
      {"trusted.SGI_ACL_FILE", true},
      {"trusted.SGI_ACL_FILES", false},
      {"trusted.SGI_DMI_x", true},
      {"user.permission", false},
      {"user.commented", false},
      {"user.three", false},
      {"user.alone", false},
      {"user.a1", true},
      {"user.c1", false},
      {"user.a", false},
      {"user.mime_type", false},
  };
  for (const auto& c : cases) EXPECT_EQ(skippedBy(configuration, c.name), c.skipped) << c.name;
  EXPECT_FALSE(skippedBy("", "user.Beagle.x"));
}

TEST(Attributes, ReasonsInPlainWords) {
  EXPECT_EQ(reasonOf(ENOTSUP), "operation not supported");
  EXPECT_EQ(reasonOf(EOPNOTSUPP), "operation not supported");
  EXPECT_EQ(reasonOf(ENOSPC), "no space left on the medium");
  // One without words of its own: the C library's, starting small as the others do.
  EXPECT_EQ(reasonOf(ENOMEM), "cannot allocate memory");
}

}  // namespace
}  // namespace palvex::host::posix::attributes
