// Account names for messages, read from the account files by Palvex itself: the program is
// linked whole and has no name service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace palvex::host {

/// The name of user `id` in /etc/passwd; nullopt where it has none (always on Windows).
std::optional<std::string> userName(std::uint32_t id);
/// The name of group `id` in /etc/group; nullopt where it has none (always on Windows).
std::optional<std::string> groupName(std::uint32_t id);

/// In the text of an account file (lines of `name:password:id:...`), the name of the first line
/// whose id is `id`.
std::optional<std::string> nameInAccountFile(std::string_view text, std::uint32_t id);

}  // namespace palvex::host
