// The replace: the temporary file's name, one rename of it, through its own handle, over the
// display file, which gives it what the old file keeps, and the removal of those killed runs left.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace palvex::host::windows {

/// A name in `directory` that no file has yet: process id, a counter and bits of the clock.
std::wstring freshName(const std::wstring& directory);

/// Removes `name` from the directory of the final name `folder` where it is a stale temporary:
/// a file of freshName's pattern that a killed run left, with one link, of the running user
/// (anyone's, in an elevated run), that nobody holds.
void removeIfStale(const std::wstring& folder, std::wstring_view name);

/// Removes the file `path`, patiently while another program holds it.
void removeFile(const std::wstring& path);

/// Marks an open file to go once its last handle is closed; the handle needs DELETE access.
bool markForDeletion(HANDLE file);

/// One try at moving the temporary `file` over the full name `target`; a hold by another program
/// is answered as a sharing violation, to be tried again. Returns a Win32 error.
DWORD replaceOnce(HANDLE file, const std::wstring& target);

}  // namespace palvex::host::windows
