#include "host/posix/attributes.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "host/posix/system_calls.h"

namespace palvex::host::posix::attributes {
namespace {

using What = NotKept::What;

constexpr char kAccessList[] = "system.posix_acl_access";
constexpr char kConfiguration[] = "/etc/xattr.conf";
// Far more than any such file holds; the rest of a larger one is not read.
constexpr std::size_t kConfigurationLimit = 1 << 16;

// What only a privileged run copies. Of security.*, only the label: security.capability grants
// privilege, security.ima and security.evm vouch for the old contents.
bool privilegedOnly(std::string_view name) {
  return name == "security.selinux" || name.starts_with("trusted.");
}

bool copiedBy(std::string_view name, bool privileged) {
  return name.starts_with("user.") || (privileged && privilegedOnly(name));
}

// A list or value that grows between the look at its size and its read each time, so often, is
// another program's doing: the read gives up with ERANGE.
constexpr int kReadTries = 8;

// `read(buffer, size)` is flistxattr or fgetxattr of one file: asked for the size, then read,
// and again while what is read grows between the two.
template <typename Read>
bool readSized(Read read, std::string& out) {
  for (int tries = 0; tries < kReadTries; ++tries) {
    ssize_t size = again([&] { return read(nullptr, 0); });
    if (size >= 0) {
      out.resize(static_cast<std::size_t>(size));
      if (size == 0) return true;
      size = again([&] { return read(out.data(), out.size()); });
      if (size >= 0) {
        out.resize(static_cast<std::size_t>(size));
        return true;
      }
    }
    if (errno != ERANGE) return false;
  }
  return false;
}

bool readList(int file, std::string& list) {
  return readSized(
      [file](char* buffer, std::size_t size) { return flistxattr(file, buffer, size); }, list);
}

bool readValue(int file, const std::string& name, std::string& value) {
  return readSized(
      [&](char* buffer, std::size_t size) { return fgetxattr(file, name.c_str(), buffer, size); },
      value);
}

// The names of a list as flistxattr gives it, each ended by a NUL.
std::vector<std::string> namesOf(const std::string& list) {
  std::vector<std::string> names;
  for (std::size_t at = 0; at < list.size();) {
    std::size_t end = list.find('\0', at);
    if (end == std::string::npos) end = list.size();
    if (end > at) names.push_back(list.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

// The text of /etc/xattr.conf; empty where there is none, or it cannot be read.
std::string readConfiguration() {
  std::string text;
  int fd =
      again([] { return ::open(kConfiguration, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); });
  if (fd < 0) return text;
  char buffer[4096];
  while (text.size() < kConfigurationLimit) {
    ssize_t n = again([&] { return ::read(fd, buffer, sizeof buffer); });
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

bool inGroup(gid_t group) {
  if (group == getegid()) return true;
  int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  count = getgroups(count, groups.data());
  for (int i = 0; i < count; ++i) {
    if (groups[static_cast<std::size_t>(i)] == group) return true;
  }
  return false;
}

}  // namespace

bool skippedBy(std::string_view configuration, const std::string& name) {
  std::size_t start = 0;
  while (start < configuration.size()) {
    std::size_t end = configuration.find('\n', start);
    if (end == std::string_view::npos) end = configuration.size();
    std::string_view line = configuration.substr(start, end - start);
    start = end + 1;
    line = line.substr(0, line.find('#'));
    std::vector<std::string> words;
    for (std::size_t at = 0; at < line.size();) {
      at = line.find_first_not_of(" \t\r", at);
      if (at == std::string_view::npos) break;
      std::size_t stop = line.find_first_of(" \t\r", at);
      if (stop == std::string_view::npos) stop = line.size();
      words.emplace_back(line.substr(at, stop - at));
      at = stop;
    }
    if (words.size() == 2 && words[1] == "skip" &&
        fnmatch(words[0].c_str(), name.c_str(), 0) == 0) {
      return true;
    }
  }
  return false;
}

std::string reasonOf(int error) {
  switch (error) {
    case ENOTSUP: return "operation not supported";
    case EPERM: return "operation not permitted";
    case EACCES: return "permission denied";
    case ENOSPC: return "no space left on the medium";
    case EDQUOT: return "the disk quota is exceeded";
    case E2BIG: return "too large for the file system";
    case EIO: return "input/output error";
    case EROFS: return "read-only file system";
    default: break;
  }
  std::string text = std::strerror(error);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Carried readFrom(int file) {
  Carried carried;
  std::string list;
  if (!readList(file, list)) {
    // A file system without extended attributes has nothing to keep, nor a list to inherit.
    if (errno != ENOTSUP) carried.notKept.push_back({What::Attributes, "", reasonOf(errno)});
    return carried;
  }
  carried.accessListKnown = true;
  bool privileged = geteuid() == 0;
  std::optional<std::string> configuration;
  for (const auto& name : namesOf(list)) {
    bool accessList = name == kAccessList;
    if (!accessList && !copiedBy(name, privileged)) continue;
    if (!accessList) {
      if (!configuration) configuration = readConfiguration();
      if (skippedBy(*configuration, name)) continue;
    }
    std::string value;
    if (readValue(file, name, value)) {
      if (accessList) {
        carried.accessList = std::move(value);
      } else {
        carried.attributes.emplace_back(name, std::move(value));
      }
    } else if (errno != ENODATA) {
      // ENODATA: removed since the list was read, so the old file no longer has it either.
      if (accessList) carried.accessListKnown = false;
      carried.notKept.push_back({accessList ? What::AccessList : What::Attribute,
                                 accessList ? "" : name, reasonOf(errno)});
    }
  }
  return carried;
}

void giveAttributes(int fd, Carried& carried) {
  for (const auto& attribute : carried.attributes) {
    const std::string& name = attribute.first;
    const std::string& value = attribute.second;
    if (again([&] { return fsetxattr(fd, name.c_str(), value.data(), value.size(), 0); }) != 0) {
      carried.notKept.push_back({What::Attribute, name, reasonOf(errno)});
    }
  }
}

void giveAccessList(int fd, Carried& carried) {
  if (!carried.accessListKnown) return;
  if (carried.accessList) {
    const std::string& list = *carried.accessList;
    if (again([&] { return fsetxattr(fd, kAccessList, list.data(), list.size(), 0); }) != 0) {
      carried.notKept.push_back({What::AccessList, "", reasonOf(errno)});
    }
    return;
  }
  // ENODATA: the directory gave it none; ENOTSUP: the file system has no access lists.
  if (again([&] { return fremovexattr(fd, kAccessList); }) != 0 && errno != ENODATA &&
      errno != ENOTSUP) {
    carried.notKept.push_back({What::InheritedAccessList, "", reasonOf(errno)});
  }
}

std::vector<NotKept> notKeptWithoutPrivilege(int file) {
  std::vector<NotKept> notKept;
  if (geteuid() == 0) return notKept;
  struct stat st;
  if (again([&] { return fstat(file, &st); }) != 0) return notKept;
  if (st.st_uid != geteuid()) notKept.push_back({What::Owner, std::to_string(st.st_uid), ""});
  if (!inGroup(st.st_gid)) notKept.push_back({What::Group, std::to_string(st.st_gid), ""});
  std::string list;
  if (!readList(file, list)) return notKept;
  std::optional<std::string> configuration;
  for (const auto& name : namesOf(list)) {
    if (!privilegedOnly(name)) continue;
    if (!configuration) configuration = readConfiguration();
    if (!skippedBy(*configuration, name)) notKept.push_back({What::Attribute, name, ""});
  }
  return notKept;
}

}  // namespace palvex::host::posix::attributes
