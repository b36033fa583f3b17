#include <string>
#include <vector>

#include "cli/command_line.h"
#include "host/host.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return palvex::cli::runCommandLine(palvex::host::systemHost(), arguments);
}
