#include "host/accounts.h"

#include <algorithm>
#include <charconv>

namespace palvex::host {
namespace {

// The fields of one line of an account file, split at ':'.
std::vector<std::string_view> fieldsOf(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    std::size_t colon = line.find(':', start);
    fields.push_back(line.substr(start, colon == std::string_view::npos ? colon : colon - start));
    if (colon == std::string_view::npos) return fields;
    start = colon + 1;
  }
}

// Hands `each` the fields of every line of `text` that has a name and an id, until it says stop.
template <typename Each>
void eachLine(std::string_view text, Each each) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    auto fields = fieldsOf(line);
    if (fields.size() >= 3 && !fields[0].empty() && !each(fields)) return;
  }
}

// A decimal id that is the whole of `field`.
std::optional<std::uint32_t> idOf(std::string_view field) {
  std::uint32_t id = 0;
  auto [rest, error] = std::from_chars(field.data(), field.data() + field.size(), id);
  if (field.empty() || error != std::errc() || rest != field.data() + field.size()) {
    return std::nullopt;
  }
  return id;
}

// (uid_t)-1, which the calls that set ids take for "leave it as it is".
constexpr std::uint32_t kNoId = 0xFFFFFFFF;

}  // namespace

std::optional<std::string> nameInAccountFile(std::string_view text, std::uint32_t id) {
  std::optional<std::string> name;
  eachLine(text, [&](const std::vector<std::string_view>& fields) {
    if (idOf(fields[2]) == id) name = std::string(fields[0]);
    return !name;
  });
  return name;
}

FoundAccount accountIn(std::string_view passwd, std::string_view groups, std::string_view given) {
  if (given.empty()) return {std::nullopt, "no account given"};
  std::string quoted(1, '\'');
  quoted.append(given).push_back('\'');
  const bool numeric = std::all_of(given.begin(), given.end(),
                                   [](char c) { return (c >= '0' && c <= '9') || c == ':'; });
  std::optional<std::uint32_t> user, group;
  std::optional<std::string> name;
  if (numeric) {
    std::size_t colon = given.find(':');
    user = idOf(given.substr(0, colon));
    if (colon != std::string_view::npos) group = idOf(given.substr(colon + 1));
    if (!user || (colon != std::string_view::npos && !group)) {
      return {std::nullopt, quoted + " is no account: expected UID, UID:GID or a name"};
    }
    if (*user == kNoId || group == kNoId) {
      return {std::nullopt, quoted + " is no account: 4294967295 is no id a process can take"};
    }
  }
  eachLine(passwd, [&](const std::vector<std::string_view>& fields) {
    if (fields.size() < 4) return true;
    bool match = numeric ? idOf(fields[2]) == user : fields[0] == given;
    if (!match || !idOf(fields[2]) || !idOf(fields[3])) return true;
    name = std::string(fields[0]);
    user = idOf(fields[2]);
    if (!group) group = idOf(fields[3]);
    return false;
  });
  if (!user) return {std::nullopt, "no account named " + quoted + " in /etc/passwd"};
  if (!group) {
    return {std::nullopt, "uid " + std::to_string(*user) +
                              " has no line in /etc/passwd: give its group too, as " +
                              std::to_string(*user) + ":GID"};
  }
  Account account{*user, *group, {*group}};
  if (name) {
    eachLine(groups, [&](const std::vector<std::string_view>& fields) {
      auto id = idOf(fields[2]);
      if (!id || fields.size() < 4) return true;
      for (std::string_view members = fields[3]; !members.empty();) {
        std::size_t comma = members.find(',');
        bool member = members.substr(0, comma) == *name;
        members.remove_prefix(comma == std::string_view::npos ? members.size() : comma + 1);
        if (member &&
            std::find(account.groups.begin(), account.groups.end(), *id) == account.groups.end()) {
          account.groups.push_back(*id);
        }
      }
      return true;
    });
  }
  return {std::move(account), {}};
}

}  // namespace palvex::host
