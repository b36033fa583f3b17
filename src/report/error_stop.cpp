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

int errorStop(host::Console& console, FileTable& files, const RuntimeError& error, Step step,
              const ReportSettings* settings, KeyPrompt prompt) {
  console.writeOutput(errorReport(error, step));
  files.abandonAllFiles();
  console.writeError("palvex: " + explanation(error, step, settings) + "\n");
  if (const auto& replaced = error.context().replaced) {
    console.writeError("palvex: " + replacedText(*replaced) + "\n");
  }
  if (prompt == KeyPrompt::OnATerminal && console.isTerminal(host::Stream::Input) &&
      console.isTerminal(host::Stream::Output)) {
    console.writeOutput("\r\n");
    console.writeOutput(kKeyPrompt);
    console.waitForKey(kKeyPauseMilliseconds);
    console.writeOutput("\r\n");
  }
  console.resetAttributes();
  return error.number();
}

}  // namespace palvex
