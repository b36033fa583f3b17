// resolveFileName on any name, on a board whose drives are host directories.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "runtime/file_name.h"
#include "runtime/runtime_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const palvex::Drives drives = *palvex::mapDrives(
      {{'C', "/"}}, {{'C', "/srv/bbs"}, {'D', "/srv/bbs/display"}}, "/srv/bbs/node1/work");
  std::string name(reinterpret_cast<const char*>(data), size);
  palvex::ResolvedName resolved;
  try {
    resolved = palvex::resolveFileName(name, drives);
  } catch (const palvex::RuntimeError& e) {
    FUZZ_CHECK(e.number() == palvex::kBadFileName || e.number() == palvex::kDeviceUnavailable);
    return 0;
  }
  FUZZ_CHECK(resolved.fullName.size() <= palvex::kMaxFullName);
  char drive = resolved.fullName[0];
  FUZZ_CHECK(drive == 'C' || drive == 'D');
  FUZZ_CHECK(resolved.fullName.compare(1, 2, ":\\") == 0 ||
             resolved.fullName.compare(1, 2, ":/") == 0);
  // Never above the drive's root: the drive's own root, then a prefix of the working directory's
  // components when on the current drive.
  FUZZ_CHECK(resolved.hostRoot == *drives.root(drive));
  std::vector<std::string> expected;
  if (drive == 'C') expected = {"node1", "work"};
  FUZZ_CHECK(resolved.hostDirectory.size() <= expected.size());
  for (std::size_t i = 0; i < resolved.hostDirectory.size(); ++i) {
    FUZZ_CHECK(resolved.hostDirectory[i] == expected[i]);
  }
  for (const auto& component : resolved.components) {
    auto dot = component.find('.');
    std::string base = component.substr(0, dot);
    FUZZ_CHECK(!base.empty() && base.size() <= 8);
    if (dot != std::string::npos) {
      std::string extension = component.substr(dot + 1);
      FUZZ_CHECK(!extension.empty() && extension.size() <= 3);
      FUZZ_CHECK(extension.find('.') == std::string::npos);
    }
    for (char c : component) {
      FUZZ_CHECK(!(c >= 'a' && c <= 'z'));
      FUZZ_CHECK(c != '\\' && c != '/' && c != ':' && static_cast<unsigned char>(c) >= 32);
    }
  }
  return 0;
}
