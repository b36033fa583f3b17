#include <string>
#include <vector>

#include "cli/command_line.h"
#include "host/files.h"

int main(int argc, char** argv) {
  return palvex::cli::runCommandLine(palvex::host::systemHost(),
                                     palvex::host::commandLineArguments(argc, argv));
}
