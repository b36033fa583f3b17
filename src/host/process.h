// What the command line asks of the process before a run: the directories a sysop names, as the
// process's working directory and as drives. A board's names never come here: they are walked
// through host::Files.
#pragma once

#include <string>

#include "host/files.h"

namespace palvex::host {

class Process {
 public:
  virtual ~Process() = default;

  /// `path` with every symbolic link and relative step resolved.
  virtual Result<std::string> realPath(const std::string& path) = 0;
  /// Information on `path`, following a final symbolic link.
  virtual Result<EntryInfo> entryInfo(const std::string& path) = 0;
  /// Makes `path` the process's working directory.
  virtual Fault changeDirectory(const std::string& path) = 0;
};

/// The process Palvex runs in.
Process& systemProcess();

}  // namespace palvex::host
