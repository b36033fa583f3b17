#include "host/posix/account_process.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "host/posix/system_calls.h"

namespace palvex::host::posix {
namespace {

// The first byte of what the child sends: the work's output follows, or why it never ran.
constexpr char kRan = '+';
constexpr char kFailed = '!';

std::string failure(const char* call) { return std::string(call) + ": " + std::strerror(errno); }

// Closes every descriptor but `kept`; without close_range, each one up to the process's limit.
void closeAllBut(int kept) {
  auto below = static_cast<unsigned>(kept);
  bool closed =
      (kept == 0 || close_range(0, below - 1, 0) == 0) && close_range(below + 1, ~0U, 0) == 0;
  if (closed) return;
  struct rlimit limit {};
  rlim_t last = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                    ? limit.rlim_cur
                    : 65536;
  for (rlim_t fd = 0; fd < last; ++fd) {
    if (static_cast<int>(fd) != kept) ::close(static_cast<int>(fd));
  }
}

// Takes `account` for good; empty, or the call that failed and why.
std::string take(const Account& account) {
  std::vector<gid_t> groups(account.groups.begin(), account.groups.end());
  const auto user = static_cast<uid_t>(account.user);
  const auto group = static_cast<gid_t>(account.group);
  if (setgroups(groups.size(), groups.data()) != 0) return failure("setgroups");
  if (setresgid(group, group, group) != 0) return failure("setresgid");
  if (setresuid(user, user, user) != 0) return failure("setresuid");
  // Proved, not trusted: what was given up cannot be taken back, and the ids are the account's.
  if (user != 0 && setresuid(0, 0, 0) == 0) {
    return "setresuid(0) succeeded: root's privileges were not given up";
  }
  uid_t real = 0, effective = 0, saved = 0;
  gid_t realGroup = 0, effectiveGroup = 0, savedGroup = 0;
  std::vector<gid_t> held(groups.size() + 1);
  int count = getgroups(static_cast<int>(held.size()), held.data());
  held.resize(count < 0 ? 0 : static_cast<std::size_t>(count));
  std::sort(held.begin(), held.end());
  std::sort(groups.begin(), groups.end());
  groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
  if (getresuid(&real, &effective, &saved) != 0 ||
      getresgid(&realGroup, &effectiveGroup, &savedGroup) != 0 || real != user ||
      effective != user || saved != user || realGroup != group || effectiveGroup != group ||
      savedGroup != group || held != groups) {
    return "the process does not hold exactly the account's user, group and groups";
  }
  return {};
}

void send(int report, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = again([&] { return ::write(report, bytes.data() + done, bytes.size() - done); });
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

[[noreturn]] void inChild(int report, const Account& account,
                          const std::function<std::string()>& work) {
  // Whatever the child inherited (a directory held, the streams) would carry root's access into
  // the account's answer.
  closeAllBut(report);
  if (std::string failed = take(account); !failed.empty()) {
    send(report, kFailed + failed);
    _exit(1);
  }
  // The streams' numbers go to the null device, so that none of the files the work opens is
  // taken for one of them.
  for (;;) {
    int fd = again([] { return ::open("/dev/null", O_RDWR | O_NOCTTY); });
    if (fd < 0) break;
    if (fd > STDERR_FILENO) {
      ::close(fd);
      break;
    }
  }
  std::string output;
  try {
    output = work();
  } catch (...) {
    send(report, std::string(1, kFailed) + "the check failed in the account's process");
    _exit(1);
  }
  send(report, kRan + output);
  _exit(0);
}

}  // namespace

AccountRun runAsAccount(const Account& account, const std::function<std::string()>& work) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return {false, {}, failure("pipe2")};
  pid_t child = fork();
  if (child < 0) {
    AccountRun failed{false, {}, failure("fork")};
    ::close(report[0]);
    ::close(report[1]);
    return failed;
  }
  if (child == 0) inChild(report[1], account, work);
  ::close(report[1]);
  std::string got;
  char buffer[65536];
  for (;;) {
    ssize_t n = again([&] { return ::read(report[0], buffer, sizeof buffer); });
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(report[0]);
  int status = 0;
  if (again([&] { return waitpid(child, &status, 0); }) < 0) return {false, {}, failure("waitpid")};
  bool exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (exited && !got.empty() && got[0] == kRan) return {true, got.substr(1), {}};
  if (!got.empty() && got[0] == kFailed) return {false, {}, got.substr(1)};
  if (WIFSIGNALED(status)) {
    return {false, {}, "the account's process ended by signal " + std::to_string(WTERMSIG(status))};
  }
  return {false,
          {},
          "the account's process ended with status " +
              std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1)};
}

}  // namespace palvex::host::posix
