// The line reader and the level table on a whole configuration file.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "report/level_table.h"
#include "runtime/runtime_error.h"
#include "support/memory_host.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  palvex::test_support::MemoryFiles host;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  host.files["/board/PALVEX.CFG"].assign(bytes);
  // Without a CR before the first Ctrl-Z, LF ends the lines and is never part of one.
  const bool lfEndsLines = bytes.substr(0, bytes.find('\x1a')).find('\r') == std::string_view::npos;
  {
    palvex::FileTable files(host);
    try {
      palvex::Configuration config = palvex::loadLevelTable(files);
      FUZZ_CHECK(config.levels.size() <= palvex::kMaxLevels);
      for (const auto& entry : config.levels) {
        FUZZ_CHECK(entry.description.size() == palvex::kDescriptionLength);
        FUZZ_CHECK(entry.userCount == 0);
        FUZZ_CHECK(entry.description.find('\0') == std::string::npos);
        FUZZ_CHECK(!lfEndsLines || entry.description.find('\n') == std::string::npos);
      }
      // A line keeps a CR only right after a stored LF; any other CR ended it.
      for (const auto* line : {&config.settings.userFilePrefix, &config.settings.displayFileBase}) {
        for (std::size_t cr = line->find('\r'); cr != std::string::npos;
             cr = line->find('\r', cr + 1)) {
          FUZZ_CHECK(cr > 0 && (*line)[cr - 1] == '\n');
        }
        FUZZ_CHECK(line->find('\0') == std::string::npos);
        FUZZ_CHECK(!lfEndsLines || line->find('\n') == std::string::npos);
      }
      FUZZ_CHECK(host.openHandles() == 0);
    } catch (const palvex::RuntimeError& e) {
      int n = e.number();
      FUZZ_CHECK(n == palvex::kIllegalFunctionCall || n == palvex::kOverflow ||
                 n == palvex::kSubscriptOutOfRange || n == palvex::kTypeMismatch ||
                 n == palvex::kInputPastEnd);
    }
  }
  FUZZ_CHECK(host.openHandles() == 0);
  return 0;
}
