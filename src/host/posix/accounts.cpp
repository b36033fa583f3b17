#include "host/accounts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/posix/system_calls.h"

namespace palvex::host {
namespace {

// Far more than any account file; a larger one is no account file to trust for a name.
constexpr off_t kLargestAccountFile = 16 << 20;

// The text of the account file at `path`; empty where it cannot be read whole.
std::string accountFile(const char* path) {
  int fd = posix::again([&] { return ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); });
  if (fd < 0) return {};
  struct stat st;
  std::string text;
  if (posix::again([&] { return fstat(fd, &st); }) == 0 && S_ISREG(st.st_mode) &&
      st.st_size <= kLargestAccountFile) {
    text.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < text.size()) {
      ssize_t n = posix::again([&] { return ::read(fd, text.data() + got, text.size() - got); });
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    text.resize(got);
  }
  ::close(fd);
  return text;
}

}  // namespace

std::optional<std::string> userName(std::uint32_t id) {
  return nameInAccountFile(accountFile("/etc/passwd"), id);
}

std::optional<std::string> groupName(std::uint32_t id) {
  return nameInAccountFile(accountFile("/etc/group"), id);
}

FoundAccount findAccount(std::string_view given) {
  return accountIn(accountFile("/etc/passwd"), accountFile("/etc/group"), given);
}

}  // namespace palvex::host
