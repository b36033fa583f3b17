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

// What --user takes: a name or a number, the group from /etc/passwd unless given, and every group
// whose members name the account, as a login gives them.
TEST(Accounts, TheAccountACommandLineNames) {
  const std::string passwd =
      "root:x:0:0:root:/root:/bin/bash\n"
      "bbs:x:1001:1001::/srv/bbs:/usr/sbin/nologin\n"
      "bob:x:1002:100::/home/bob:/bin/sh\n"
      "nogroupfield:x:1003\n"
      "1004:x:1005:1005::/:/bin/sh\n";
  const std::string groups =
      "root:x:0:\n"
      "bbs:x:1001:\n"
      "board:x:2000:bob,bbs\n"
      "again:x:1001:bbs\n"
      "bobby:x:2001:bobby,bbsx\n"
      "last:x:2002:bbs";
  struct Case {
    std::string given;
    std::optional<Account> account;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {"bbs", Account{1001, 1001, {1001, 2000, 2002}}, ""},
      {"1001", Account{1001, 1001, {1001, 2000, 2002}}, ""},
      {"1001:100", Account{1001, 100, {100, 2000, 1001, 2002}}, ""},
      {"bob", Account{1002, 100, {100, 2000}}, ""},
      {"root", Account{0, 0, {0}}, ""},
      {"4545:4545", Account{4545, 4545, {4545}}, ""},
      {"4294967294:0", Account{4294967294u, 0, {0}}, ""},
      {"4545", std::nullopt,
       "uid 4545 has no line in /etc/passwd: give its group too, as 4545:GID"},
      {"1003", std::nullopt,
       "uid 1003 has no line in /etc/passwd: give its group too, as 1003:GID"},
      {"nobody", std::nullopt, "no account named 'nobody' in /etc/passwd"},
      {"1004", std::nullopt,
       "uid 1004 has no line in /etc/passwd: give its group too, as 1004:GID"},
      {"", std::nullopt, "no account given"},
      {"4294967295", std::nullopt,
       "'4294967295' is no account: 4294967295 is no id a process can take"},
      {"1:4294967295", std::nullopt,
       "'1:4294967295' is no account: 4294967295 is no id a process can take"},
      {"4294967296", std::nullopt, "'4294967296' is no account: expected UID, UID:GID or a name"},
      {"1001:", std::nullopt, "'1001:' is no account: expected UID, UID:GID or a name"},
      {":1001", std::nullopt, "':1001' is no account: expected UID, UID:GID or a name"},
      {"1:2:3", std::nullopt, "'1:2:3' is no account: expected UID, UID:GID or a name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    FoundAccount found = accountIn(passwd, groups, c.given);
    ASSERT_EQ(found.account.has_value(), c.account.has_value()) << found.problem;
    EXPECT_EQ(found.problem, c.problem);
    if (!c.account) continue;
    EXPECT_EQ(found.account->user, c.account->user);
    EXPECT_EQ(found.account->group, c.account->group);
    EXPECT_EQ(found.account->groups, c.account->groups);
  }
}

}  // namespace
}  // namespace palvex::host
