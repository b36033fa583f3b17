#include "host/accounts.h"

#include <charconv>

namespace palvex::host {

std::optional<std::string> nameInAccountFile(std::string_view text, std::uint32_t id) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    std::size_t first = line.find(':');
    std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos || first == 0) continue;
    std::string_view field = line.substr(second + 1, line.find(':', second + 1) - second - 1);
    std::uint32_t found = 0;
    auto [rest, error] = std::from_chars(field.data(), field.data() + field.size(), found);
    if (error == std::errc() && rest == field.data() + field.size() && !field.empty() &&
        found == id) {
      return std::string(line.substr(0, first));
    }
  }
  return std::nullopt;
}

}  // namespace palvex::host
