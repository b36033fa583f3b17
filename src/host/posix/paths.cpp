#include "host/host_paths.h"

namespace palvex::host {

std::string absolutePath(const std::string& path, const std::string& workingDirectory) {
  if (path.starts_with('/')) return path;
  return workingDirectory.ends_with('/') ? workingDirectory + path : workingDirectory + "/" + path;
}

}  // namespace palvex::host
