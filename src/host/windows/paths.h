// Paths and names: a host path as Windows takes it and back, the names that reach devices, and
// the name an open file or directory has.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "host/files.h"

namespace palvex::host::windows {

/// Whether Windows opens `component` as a device in any directory.
bool isDeviceComponent(std::wstring_view component);

/// A host path as Windows takes it: UTF-16 with backslashes, in the "\\?\" form, "." and ".."
/// resolved; device names refused (NoDevice), a wildcard not found.
Result<std::wstring> windowsPath(const std::string& path);

/// The form of a path for the calls that take no "\\?\" (the working directory).
std::wstring withoutPrefix(std::wstring path);

/// A path Windows gave, as the host's callers see it: '/' between components, the drive letter
/// in upper case, without the "\\?\" that long paths may carry.
std::string hostPath(std::wstring path);

/// `path` as Win32 completes and trims it, without the "\\?\" form.
std::wstring fullPathOf(const std::wstring& given);

/// Opens an existing file or directory, sharing everything with every other program.
HANDLE openShared(const std::wstring& path, DWORD access, DWORD flags);

/// The name the file system gives the open `directory`, where it leads back to it; otherwise the
/// full form of `path`.
std::wstring finalPathOf(HANDLE directory, const std::wstring& path);

/// The name the file system gives the open `file` ("\\?\C:\BBS\LEVELS.BBS"); empty where it
/// gives none.
std::wstring finalNameOf(HANDLE file);

/// `name` in `directory`, a backslash between.
std::wstring joinWide(std::wstring directory, std::wstring_view name);

}  // namespace palvex::host::windows
