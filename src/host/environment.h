// What the process is given beside its files: its environment and its command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace palvex::host {

/// The value of an environment variable, nullopt when it is not set.
std::optional<std::string> environment(const std::string& name);

/// The process's arguments after the program's name, as the command line gave them: `argv` where
/// that is how they arrive, otherwise what the host itself holds.
std::vector<std::string> commandLineArguments(int argc, char** argv);

}  // namespace palvex::host
