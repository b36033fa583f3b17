// The process runner on Windows: CreateProcessW, with pipes for standard output and error.
#include <windows.h>

#include <cwctype>
#include <map>
#include <stdexcept>
#include <thread>

#include "support/process.h"

namespace palvex::test_support {
namespace {

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  int size = static_cast<int>(text.size());
  int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  return wide;
}

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": Windows error " + std::to_string(GetLastError()));
}

// One argument as CommandLineToArgvW and the C runtime read it back.
void appendQuoted(std::wstring& line, const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  for (auto it = argument.begin();; ++it) {
    std::size_t backslashes = 0;
    while (it != argument.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == argument.end()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += *it;
  }
  line += L'"';
}

struct IgnoringCase {
  bool operator()(const std::wstring& a, const std::wstring& b) const {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
  }
};

// This process's environment with `changes` applied: "NAME=value" sets, "NAME" removes.
std::vector<wchar_t> environmentBlock(const std::vector<std::string>& changes) {
  std::map<std::wstring, std::wstring, IgnoringCase> variables;
  if (LPWCH strings = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += wcslen(entry) + 1) {
      std::wstring text = entry;
      // "=C:=C:\BBS", the current directory of each drive, has its name after the first '='.
      std::size_t equals = text.find(L'=', 1);
      if (equals != std::wstring::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    FreeEnvironmentStringsW(strings);
  }
  for (const auto& change : changes) {
    std::wstring text = widen(change);
    std::size_t equals = text.find(L'=');
    if (equals == std::wstring::npos) {
      variables.erase(text);
    } else {
      variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
  }
  std::vector<wchar_t> block;
  for (const auto& [name, value] : variables) {
    std::wstring entry = name + L"=" + value;
    block.insert(block.end(), entry.begin(), entry.end());
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

HANDLE nullDevice(DWORD access) {
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE handle = CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                              OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) fail("NUL");
  return handle;
}

// Starts `argv`; the handles are the child's standard streams, and inheritable.
PROCESS_INFORMATION spawn(const std::vector<std::string>& argv,
                          const std::filesystem::path& directory,
                          const std::vector<std::string>& environment, HANDLE input, HANDLE output,
                          HANDLE errors) {
  std::wstring line;
  for (const auto& argument : argv) {
    if (!line.empty()) line += L' ';
    appendQuoted(line, widen(argument));
  }
  // A program named with a path is started from there, otherwise it is searched for.
  std::wstring program = widen(argv.at(0));
  bool hasPath = program.find_first_of(L"/\\") != std::wstring::npos;
  for (auto& c : program) {
    if (c == L'/') c = L'\\';
  }
  std::vector<wchar_t> block = environmentBlock(environment);
  std::wstring where = directory.wstring();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = errors;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(hasPath ? program.c_str() : nullptr, line.data(), nullptr, nullptr, TRUE,
                      CREATE_UNICODE_ENVIRONMENT, block.data(), where.c_str(), &startup,
                      &process)) {
    fail("cannot start " + argv.at(0));
  }
  CloseHandle(process.hThread);
  return process;
}

int finish(HANDLE process) {
  WaitForSingleObject(process, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process, &status);
  CloseHandle(process);
  return static_cast<int>(status);
}

void drain(HANDLE pipe, std::string& sink) {
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) sink.append(buffer, got);
}

std::map<int, HANDLE> started;

}  // namespace

ProcessResult runCommand(const std::vector<std::string>& argv,
                         const std::filesystem::path& directory,
                         const std::vector<std::string>& environment) {
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE outRead, outWrite, errRead, errWrite;
  if (!CreatePipe(&outRead, &outWrite, &inherited, 0) ||
      !CreatePipe(&errRead, &errWrite, &inherited, 0)) {
    fail("CreatePipe");
  }
  // Only the child's ends are inherited, or the pipes would never reach their end.
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  HANDLE input = nullDevice(GENERIC_READ);
  PROCESS_INFORMATION process{};
  try {
    process = spawn(argv, directory, environment, input, outWrite, errWrite);
  } catch (...) {
    for (HANDLE handle : {outRead, outWrite, errRead, errWrite, input}) CloseHandle(handle);
    throw;
  }
  for (HANDLE handle : {outWrite, errWrite, input}) CloseHandle(handle);
  ProcessResult result;
  std::thread errors([&] { drain(errRead, result.errors); });
  drain(outRead, result.output);
  errors.join();
  CloseHandle(outRead);
  CloseHandle(errRead);
  result.exitStatus = finish(process.hProcess);
  return result;
}

// Nothing is preloaded on Windows: the one program serves every test.
std::string palvexBinary(const std::vector<std::string>&) { return PALVEX_BINARY; }

ProcessResult runPalvex(const std::filesystem::path& directory) {
  return runCommand({palvexBinary()}, directory);
}

int startCommand(const std::vector<std::string>& argv, const std::filesystem::path& directory,
                 const std::vector<std::string>& environment) {
  HANDLE input = nullDevice(GENERIC_READ);
  HANDLE output = nullDevice(GENERIC_WRITE);
  PROCESS_INFORMATION process{};
  try {
    process = spawn(argv, directory, environment, input, output, output);
  } catch (...) {
    CloseHandle(input);
    CloseHandle(output);
    throw;
  }
  CloseHandle(input);
  CloseHandle(output);
  int pid = static_cast<int>(process.dwProcessId);
  started[pid] = process.hProcess;
  return pid;
}

int startPalvex(const std::filesystem::path& directory, const std::vector<std::string>& environment,
                const std::vector<std::string>& through) {
  std::vector<std::string> argv = through;
  argv.push_back(PALVEX_BINARY);
  return startCommand(argv, directory, environment);
}

std::vector<std::string> keepingPreloads(const std::vector<std::string>& environment) {
  return environment;
}

ProcessResult runWithClosedOutput(const std::vector<std::string>&, const std::filesystem::path&,
                                  const std::vector<std::string>&) {
  throw std::runtime_error("the Windows runner has no closed pipe");
}

ProcessResult waitFor(int pid) {
  auto it = started.find(pid);
  if (it == started.end()) throw std::runtime_error("no such process started");
  ProcessResult result;
  result.exitStatus = finish(it->second);
  started.erase(it);
  return result;
}

int signalNumber(Signal) { throw std::runtime_error("Windows has no POSIX signals"); }

void sendSignal(int, Signal) { throw std::runtime_error("Windows has no POSIX signals"); }

TerminalResult runPalvexOnTerminal(const std::filesystem::path&, const AtTerminal&) {
  throw std::runtime_error("Windows has no pseudo-terminal");
}

}  // namespace palvex::test_support
