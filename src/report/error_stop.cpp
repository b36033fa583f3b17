#include "report/error_stop.h"

#include <cstdio>

#include "report/explanation.h"

namespace palvex {
namespace {

constexpr char kModuleName[] = "PALVEX20";
constexpr char kKeyPrompt[] = "Hit any key to return to system";
// Long enough to swallow the tail of a key held down when the error came.
constexpr int kKeyPauseMilliseconds = 500;

}  // namespace

std::string errorReport(const RuntimeError& error, Step step) {
  char address[16];
  std::snprintf(address, sizeof address, "%04X:%04X", static_cast<unsigned>(step),
                static_cast<unsigned>(error.operation()));
  std::string report = "\r\n";
  report += errorMessage(error.number());
  report += " in module ";
  report += kModuleName;
  report += " at address ";
  report += address;
  report += "\r\n";
  return report;
}

int errorStop(host::Host& host, FileTable& files, const RuntimeError& error, Step step,
              const ReportSettings* settings) {
  host.writeOutput(errorReport(error, step));
  files.abandonAllFiles();
  host.writeError("palvex: " + explanation(error, step, settings) + "\n");
  if (host.isTerminal(host::Stream::Input) && host.isTerminal(host::Stream::Output)) {
    host.writeOutput("\r\n");
    host.writeOutput(kKeyPrompt);
    host.waitForKey(kKeyPauseMilliseconds);
    host.writeOutput("\r\n");
  }
  host.resetAttributes();
  return error.number();
}

}  // namespace palvex
