#include "host/environment.h"

#include <windows.h>

#include <shellapi.h>

#include "host/windows/text.h"

namespace palvex::host {

using windows::narrow;
using windows::widen;

std::optional<std::string> environment(const std::string& name) {
  auto wide = widen(name);
  if (!wide) return std::nullopt;
  SetLastError(ERROR_SUCCESS);
  DWORD needed = GetEnvironmentVariableW(wide->c_str(), nullptr, 0);
  if (needed == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(needed, L'\0');
  DWORD length = GetEnvironmentVariableW(wide->c_str(), value.data(), needed);
  if (length >= needed) return std::nullopt;
  value.resize(length);
  return narrow(value);
}

// The command line comes as UTF-16; its arguments go on as WTF-8, so that a path in them reaches
// Windows again exactly as it was typed.
std::vector<std::string> commandLineArguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> result;
  for (int i = 1; i < count; ++i) result.push_back(narrow(arguments[i]));
  LocalFree(arguments);
  return result;
}

}  // namespace palvex::host
