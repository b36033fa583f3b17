#include "host/accounts.h"

#include <gtest/gtest.h>

namespace palvex::host {
namespace {

TEST(Accounts, TheNameOfTheFirstLineWithTheId) {
  const std::string passwd =
      "root:x:0:0:root:/root:/bin/bash\n"
      "broken line\n"
      ":x:1001:1001::/:/bin/sh\n"
      "short:x\n"
      "odd:x:10o1:1001::/:/bin/sh\n"
      "alice:x:1001:1001:Alice:/home/alice:/bin/sh\n"
      "twin:x:1001:1001::/:/bin/sh\n"
      "bbs:x:4294967295:100::/srv/bbs:/usr/sbin/nologin";
  EXPECT_EQ(nameInAccountFile(passwd, 0), "root");
  EXPECT_EQ(nameInAccountFile(passwd, 1001), "alice");
  EXPECT_EQ(nameInAccountFile(passwd, 4294967295u), "bbs");
  EXPECT_EQ(nameInAccountFile(passwd, 1), std::nullopt);
  EXPECT_EQ(nameInAccountFile(passwd, 10), std::nullopt);
  EXPECT_EQ(nameInAccountFile("", 0), std::nullopt);
  // /etc/group has the same first three fields.
  EXPECT_EQ(nameInAccountFile("bbs:x:4242:alice,bob\n", 4242), "bbs");
}

}  // namespace
}  // namespace palvex::host
