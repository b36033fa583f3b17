// Accounts, read from the account files by Palvex itself: the program is linked whole and has no
// name service. Names for messages, and the account a check takes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace palvex::host {

/// The name of user `id` in /etc/passwd; nullopt where it has none (always on Windows).
std::optional<std::string> userName(std::uint32_t id);
/// The name of group `id` in /etc/group; nullopt where it has none (always on Windows).
std::optional<std::string> groupName(std::uint32_t id);

/// In the text of an account file (lines of `name:password:id:...`), the name of the first line
/// whose id is `id`.
std::optional<std::string> nameInAccountFile(std::string_view text, std::uint32_t id);

/// An account a process can take: its user, its group, and every group it is a member of, its
/// own first.
struct Account {
  std::uint32_t user = 0;
  std::uint32_t group = 0;
  std::vector<std::uint32_t> groups;
};

/// The account a command line names, or why it names none.
struct FoundAccount {
  std::optional<Account> account;
  std::string problem;  // when there is none: why, as a clause
};

/// The account `given` names: "UID" or "UID:GID", or a name in /etc/passwd. Its group is GID, or
/// else its line's in /etc/passwd; its groups are that one and every group in /etc/group whose
/// members list its name, as a login gives them. Windows has none.
FoundAccount findAccount(std::string_view given);

/// findAccount in `passwd` and `groups`, the texts of /etc/passwd and /etc/group.
FoundAccount accountIn(std::string_view passwd, std::string_view groups, std::string_view given);

}  // namespace palvex::host
