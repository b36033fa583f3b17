// The replace: the temporary file's name, and one rename of it, through its own handle, over the
// display file, which gives it what the old file keeps.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace palvex::host::windows {

/// A name in `directory` that no file has yet: process id, a counter and bits of the clock.
std::wstring freshName(const std::wstring& directory);

/// Whether `name` is one freshName gives, or one of the "-old" backups of earlier releases.
bool isTemporaryName(std::wstring_view name);

/// Removes the file `path`, patiently while another program holds it.
void removeFile(const std::wstring& path);

/// Marks an open file to go once its last handle is closed; the handle needs DELETE access.
bool markForDeletion(HANDLE file);

/// One try at moving the temporary `file` over the full name `target`; a hold by another program
/// is answered as a sharing violation, to be tried again. Returns a Win32 error.
DWORD replaceOnce(HANDLE file, const std::wstring& target);

}  // namespace palvex::host::windows
