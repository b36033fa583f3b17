// The whole run on a board in memory: the first two bytes give the configuration's length, the
// configuration follows, and the rest is the user file. Each input runs on a host that maps the
// user file and on one that reads it in blocks, which must agree in everything.
#include <cstdint>
#include <map>
#include <string>

#include "fuzz_check.h"
#include "report/run.h"
#include "support/memory_host.h"
#include "support/memory_terminal.h"

namespace {

struct Outcome {
  int status = 0;
  std::map<std::string, std::string> files;
  std::string console;
};

Outcome runBoard(const char* bytes, std::size_t length, std::size_t size, bool canMap) {
  palvex::test_support::MemoryFiles host;
  host.canMap = canMap;
  host.directories.insert("/board/bbs");
  host.files["/board/PALVEX.CFG"].assign(bytes, length);
  host.files["/board/USERS.DAT"].assign(bytes + length, size - length);
  host.files["/board/bbs/USERS.DAT"] = host.files["/board/USERS.DAT"];
  host.files["/board/BULLETIN.BBS"] = "the old bulletin";
  host.files["/board/bbs/BULLETIN.BBS"] = "another old bulletin";
  const auto before = host.files;

  palvex::test_support::MemoryTerminal terminal;
  palvex::host::Console console(terminal);
  int status = palvex::run(host, console);
  FUZZ_CHECK(status >= 0 && status < 128);
  FUZZ_CHECK(host.openHandles() == 0);
  FUZZ_CHECK(host.openViews() == 0);
  // A failed run changes no file; a complete one changes at most the display file.
  int changed = 0;
  for (const auto& [path, content] : before) changed += host.files[path] != content;
  std::size_t created = host.files.size() - before.size();
  FUZZ_CHECK(host.files.at("/board/USERS.DAT") == before.at("/board/USERS.DAT"));
  FUZZ_CHECK(host.files.at("/board/PALVEX.CFG") == before.at("/board/PALVEX.CFG"));
  if (status != 0) {
    FUZZ_CHECK(changed == 0 && created == 0);
  } else {
    FUZZ_CHECK(changed + static_cast<int>(created) == 1);
  }
  return {status, host.files, terminal.output};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t length = std::min<std::size_t>(data[0] | (data[1] << 8), size - 2);
  const char* bytes = reinterpret_cast<const char*>(data) + 2;
  Outcome mapped = runBoard(bytes, length, size - 2, true);
  Outcome read = runBoard(bytes, length, size - 2, false);
  FUZZ_CHECK(mapped.status == read.status);
  FUZZ_CHECK(mapped.files == read.files);
  FUZZ_CHECK(mapped.console == read.console);
  return 0;
}
