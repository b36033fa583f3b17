#include "host/accounts.h"

namespace palvex::host {

// Windows names its accounts by SIDs, which no message of Palvex's shows.
std::optional<std::string> userName(std::uint32_t) { return std::nullopt; }

std::optional<std::string> groupName(std::uint32_t) { return std::nullopt; }

FoundAccount findAccount(std::string_view) {
  return {std::nullopt, "Windows has no account files to take an account from"};
}

}  // namespace palvex::host
