// What the command line asks of the process before a run: the directories a sysop names, as the
// process's working directory and as drives, and the account a check answers for. A board's names
// never come here: they are walked through host::Files.
#pragma once

#include <functional>
#include <string>

#include "host/accounts.h"
#include "host/files.h"

namespace palvex::host {

/// How work given to another account's process ended.
struct AccountRun {
  bool ran = false;
  std::string output;   // what the work returned, where it ran
  std::string failure;  // where it did not: the call that failed and why, or how the process ended
};

class Process {
 public:
  virtual ~Process() = default;

  /// `path` with every symbolic link and relative step resolved.
  virtual Result<std::string> realPath(const std::string& path) = 0;
  /// Information on `path`, following a final symbolic link.
  virtual Result<EntryInfo> entryInfo(const std::string& path) = 0;
  /// Makes `path` the process's working directory.
  virtual Fault changeDirectory(const std::string& path) = 0;
  /// Whether the process runs as root (POSIX: its effective user id is 0). Windows: never, as far
  /// as this goes: it has no account to give a process to.
  virtual bool runsAsRoot() = 0;
  /// Runs `work` in a child process that has taken `account` and hands back what it returned.
  /// Before the child opens anything it closes every descriptor it inherited and takes the
  /// account: its groups, its group, its user (real, effective and saved), and goes on only once
  /// taking root back fails. POSIX only: on Windows nothing runs.
  virtual AccountRun runAsAccount(const Account& account,
                                  const std::function<std::string()>& work) = 0;
};

/// The process Palvex runs in.
Process& systemProcess();

}  // namespace palvex::host
