// resolveFileName on any name.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "runtime/file_name.h"
#include "runtime/runtime_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<std::string> cwd = {"home", "bbs", "node1"};
  std::string name(reinterpret_cast<const char*>(data), size);
  palvex::ResolvedName resolved;
  try {
    resolved = palvex::resolveFileName(name, cwd);
  } catch (const palvex::RuntimeError& e) {
    FUZZ_CHECK(e.number() == palvex::kBadFileName || e.number() == palvex::kDeviceUnavailable);
    return 0;
  }
  FUZZ_CHECK(resolved.fullName.size() <= palvex::kMaxFullName);
  FUZZ_CHECK(resolved.fullName.compare(0, 3, "C:\\") == 0 || resolved.fullName.compare(0, 3, "C:/") == 0);
  // Never above the root: what stays of the working directory is a prefix of it.
  FUZZ_CHECK(resolved.hostDirectory.size() <= cwd.size());
  for (std::size_t i = 0; i < resolved.hostDirectory.size(); ++i) {
    FUZZ_CHECK(resolved.hostDirectory[i] == cwd[i]);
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
