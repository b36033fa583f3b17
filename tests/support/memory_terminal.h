// A terminal in strings: what a run writes to standard output and error, on streams a test says
// are or are not terminals.
#pragma once

#include <string>

#include "host/console.h"

namespace palvex::test_support {

class MemoryTerminal : public host::Terminal {
 public:
  std::string output;          // what standard output got
  std::string errors;          // what standard error got
  bool inputTerminal = false;  // whether standard input is a terminal
  bool outputTerminal = false;

  bool isTerminal(host::Stream stream) override {
    return stream == host::Stream::Input ? inputTerminal : outputTerminal;
  }
  void writeOutput(std::string_view bytes) override { output += bytes; }
  void writeError(std::string_view bytes) override { errors += bytes; }
  void coloursChanging() override {}
  void resetAttributes() override {}
  void waitForKey(int) override {}
};

}  // namespace palvex::test_support
