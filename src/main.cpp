#include <string>
#include <vector>

#include "cli/command_line.h"
#include "host/console.h"
#include "host/environment.h"
#include "host/files.h"
#include "host/process.h"

int main(int argc, char** argv) {
  palvex::host::Files& files = palvex::host::systemFiles();
  palvex::host::Console console(palvex::host::systemTerminal());
  return palvex::cli::runCommandLine(files, palvex::host::systemProcess(), console,
                                     palvex::host::commandLineArguments(argc, argv));
}
