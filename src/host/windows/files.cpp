// The Windows file system: every file call of the program is made here, through the Unicode (W)
// functions of the Win32 API only. Paths cross the Files interface as WTF-8 with '/' between
// components ("C:/BBS/USERS.DAT"); here they become UTF-16 with backslashes.
#include <windows.h>

#include <aclapi.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/files.h"
#include "host/process.h"
#include "host/windows/errors.h"
#include "host/windows/interrupts.h"
#include "host/windows/links.h"
#include "host/windows/paths.h"
#include "host/windows/replace.h"
#include "host/windows/text.h"

namespace palvex::host {
namespace {

using namespace windows;

struct Open {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::uint64_t position = 0;
  std::wstring temporary;  // the full name of a temporary file
  std::wstring directory;  // the final name of a directory opened with openDirectory
};

class WindowsFiles final : public Files, public Process {
 public:
  Result<std::string> currentDirectory() override {
    DWORD needed = GetCurrentDirectoryW(0, nullptr);
    if (needed == 0) return failed<std::string>();
    std::wstring path(needed, L'\0');
    DWORD length = GetCurrentDirectoryW(needed, path.data());
    if (length == 0 || length >= needed) return failed<std::string>();
    path.resize(length);
    return {trimmed(hostPath(path)), Fault::None};
  }

  // The drive letters the machine has now, each at its root.
  std::vector<std::pair<char, std::string>> systemDrives() override {
    std::vector<std::pair<char, std::string>> drives;
    DWORD letters = GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
      if (letters & (1u << i)) {
        char letter = static_cast<char>('A' + i);
        drives.emplace_back(letter, std::string(1, letter) + ":/");
      }
    }
    return drives;
  }

  std::string hostName(std::string_view boardName) override { return fromCodePage437(boardName); }

  Result<EntryInfo> entryInfo(const std::string& path) override {
    auto wide = windowsPath(path);
    if (!wide.ok()) return failed<EntryInfo>(wide.fault);
    // Attributes only: no other program's sharing can refuse it, and a link is followed.
    HANDLE handle = openShared(wide.value, FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS);
    if (handle == INVALID_HANDLE_VALUE) return failed<EntryInfo>();
    auto info = infoOf(handle);
    CloseHandle(handle);
    return info;
  }

  // The full path with every component as the directory spells it. Links are left as named:
  // a drive letter and the directories on it are what the sysop named.
  Result<std::string> realPath(const std::string& path) override {
    auto wide = windowsPath(path);
    if (!wide.ok()) return failed<std::string>(wide.fault);
    std::wstring full = fullPathOf(wide.value);
    DWORD needed = GetLongPathNameW(full.c_str(), nullptr, 0);
    if (needed == 0) return failed<std::string>();
    std::wstring spelled(needed, L'\0');
    DWORD length = GetLongPathNameW(full.c_str(), spelled.data(), needed);
    if (length == 0 || length >= needed) return failed<std::string>();
    spelled.resize(length);
    return {trimmed(hostPath(spelled)), Fault::None};
  }

  Fault changeDirectory(const std::string& path) override {
    auto wide = windowsPath(path);
    if (!wide.ok()) return wide.fault;
    return SetCurrentDirectoryW(withoutPrefix(wide.value).c_str()) ? Fault::None : lastFault();
  }

  // A check answers for the account that runs it: there is no account to drop to here.
  bool runsAsRoot() override { return false; }

  AccountRun runAsAccount(const Account&, const std::function<std::string()>&) override {
    return {false, {}, "Windows has no account a check can take"};
  }

  // Every sharing is granted: a board node may go on writing, even shortening, the file.
  Result<Handle> openForReading(const std::string& path) override {
    auto wide = windowsPath(path);
    if (!wide.ok()) return failed<Handle>(wide.fault);
    HANDLE handle = openShared(wide.value, GENERIC_READ, FILE_ATTRIBUTE_NORMAL);
    if (handle == INVALID_HANDLE_VALUE) return failed<Handle>(openFault(wide.value));
    return {adopt(handle), Fault::None};
  }

  // Without delete sharing, so that the directory keeps its name while the run holds it; files in
  // it can still be created, replaced and removed. A program that holds the directory open for
  // deleting or renaming it makes this fail as a sharing violation, and the run stops with 70.
  Result<Handle> openDirectory(const std::string& path) override {
    auto wide = windowsPath(path);
    if (!wide.ok()) return failed<Handle>(wide.fault);
    HANDLE handle =
        CreateFileW(wide.value.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return failed<Handle>();
    auto info = infoOf(handle);
    if (!info.ok() || info.value.kind != EntryKind::Directory) {
      CloseHandle(handle);
      return failed<Handle>(info.ok() ? Fault::NotDirectory : info.fault);
    }
    Handle number = adopt(handle);
    open_[number].directory = finalPathOf(handle, wide.value);
    return {number, Fault::None};
  }

  // The drive roots, the --drive directories and the working directory are the sysop's.
  std::string trustedPart(const std::string& path) override { return path; }

  // Nothing here compares owners but readLink's rule, which asks the token itself.
  std::uint32_t runningUser() override { return 0; }

  // Access lists guard Windows' files; a reparse point is judged by its owner (readLink).
  Result<OtherWriters> otherWriters(Handle, const EntryInfo&) override {
    return {OtherWriters::None, Fault::None};
  }

  // Win32 has no calls relative to a directory: a name in a held directory is named from the
  // directory's final name, and every open of it names the reparse point itself
  // (FILE_FLAG_OPEN_REPARSE_POINT) and must find the file the look saw (volume and file index).

  Result<EntryInfo> lookAt(Handle directory, const std::string& name) override {
    auto path = pathIn(directory, name);
    if (!path.ok()) return failed<EntryInfo>(path.fault);
    HANDLE handle = openShared(path.value, FILE_READ_ATTRIBUTES,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle == INVALID_HANDLE_VALUE) return failed<EntryInfo>();
    auto info = infoAt(path.value, handle);
    CloseHandle(handle);
    return info;
  }

  Fault listDirectory(Handle directory,
                      const std::function<void(std::string_view)>& each) override {
    auto folder = open_.find(directory);
    if (folder == open_.end() || folder->second.directory.empty()) return Fault::Other;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileExW(joinWide(folder->second.directory, L"*").c_str(),
                                   FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
      // An empty drive has not even "." and "..".
      DWORD error = GetLastError();
      return error == ERROR_FILE_NOT_FOUND ? Fault::None : faultOf(error);
    }
    do {
      std::wstring_view found = entry.cFileName;
      if (found != L"." && found != L"..") each(narrow(found));
    } while (FindNextFileW(find, &entry));
    DWORD error = GetLastError();
    FindClose(find);
    return error == ERROR_NO_MORE_FILES ? Fault::None : faultOf(error);
  }

  Result<EntryInfo> lookThrough(Handle directory, const std::string& name) override {
    auto path = pathIn(directory, name);
    if (!path.ok()) return failed<EntryInfo>(path.fault);
    HANDLE handle = openShared(path.value, FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS);
    if (handle == INVALID_HANDLE_VALUE) return failed<EntryInfo>();
    auto info = infoOf(handle);
    CloseHandle(handle);
    return info;
  }

  Result<Handle> openDirectoryAt(Handle directory, const std::string& name,
                                 const EntryInfo& looked) override {
    auto path = pathIn(directory, name);
    if (!path.ok()) return failed<Handle>(path.fault);
    // Held as openDirectory holds it: without delete sharing.
    HANDLE handle = CreateFileW(path.value.c_str(), FILE_LIST_DIRECTORY,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return failed<Handle>();
    if (Fault fault = checkLooked(handle, looked, EntryKind::Directory); fault != Fault::None) {
      CloseHandle(handle);
      return failed<Handle>(fault);
    }
    Handle number = adopt(handle);
    open_[number].directory = finalPathOf(handle, path.value);
    return {number, Fault::None};
  }

  // A reparse point (a symbolic link or junction) is followed only when it belongs to the running
  // user, or to the Administrators group in an elevated run. Its target is what its reparse data
  // hold, so every link of a chain is judged where it stands; where the file system gives no
  // such data (another kind of reparse point; Wine, which shows a Linux link as a reparse point
  // but reads none), it is the final name Windows gives what it leads to, and the rest of that
  // chain is Windows' own to follow.
  Result<Link> readLink(Handle directory, const std::string& name,
                        const EntryInfo& looked) override {
    auto path = pathIn(directory, name);
    if (!path.ok()) return failed<Link>(path.fault);
    HANDLE link = openShared(path.value, READ_CONTROL | FILE_READ_ATTRIBUTES,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    if (link == INVALID_HANDLE_VALUE) return failed<Link>();
    auto now = infoAt(path.value, link);
    Fault fault = now.fault;
    if (fault == Fault::None &&
        (now.value.kind != EntryKind::Link || !sameFile(now.value, looked))) {
      fault = Fault::Changed;
    }
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (fault == Fault::None) {
      DWORD error = GetSecurityInfo(link, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                    nullptr, nullptr, nullptr, &descriptor);
      if (error != ERROR_SUCCESS) fault = faultOf(error);
    }
    std::optional<ReparseTarget> held = fault == Fault::None ? reparseTarget(link) : std::nullopt;
    CloseHandle(link);
    if (fault != Fault::None) return failed<Link>(fault);
    auto trusted = isTrustedOwner(owner);
    LocalFree(descriptor);
    if (!trusted.ok()) return failed<Link>(trusted.fault);
    Link result;
    result.mayFollow = trusted.value;
    if (!result.mayFollow) return {std::move(result), Fault::None};
    std::string target;
    if (held) {
      target = hostPath(held->path);
    } else {
      HANDLE resolved = openShared(path.value, FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS);
      if (resolved == INVALID_HANDLE_VALUE) return failed<Link>();
      target = hostPath(finalPathOf(resolved, path.value));
      CloseHandle(resolved);
    }
    std::size_t start = 0;
    if (!held || !held->relative) {
      // "C:/BBS/DISPLAY": the root, then the components.
      std::size_t rootEnd = target.find('/');
      if (rootEnd == std::string::npos || rootEnd != 2 || target[1] != ':') {
        return failed<Link>(Fault::NotFound);
      }
      result.root = target.substr(0, rootEnd + 1);
      start = rootEnd + 1;
    }
    while (start < target.size()) {
      std::size_t slash = target.find('/', start);
      if (slash == std::string::npos) slash = target.size();
      if (slash > start) result.components.push_back(target.substr(start, slash - start));
      start = slash + 1;
    }
    return {std::move(result), Fault::None};
  }

  // Every sharing is granted: a board node may go on writing, even shortening, the file.
  Result<Handle> openForReadingAt(Handle directory, const std::string& name,
                                  const EntryInfo& looked) override {
    auto path = pathIn(directory, name);
    if (!path.ok()) return failed<Handle>(path.fault);
    HANDLE handle = openShared(path.value, GENERIC_READ, FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle == INVALID_HANDLE_VALUE) return failed<Handle>(openFault(path.value));
    if (Fault fault = checkLooked(handle, looked, EntryKind::File); fault != Fault::None) {
      CloseHandle(handle);
      return failed<Handle>(fault);
    }
    return {adopt(handle), Fault::None};
  }

  Result<Handle> openForWritingAt(Handle directory, const std::string& name,
                                  const EntryInfo& looked) override {
    auto path = pathIn(directory, name);
    if (!path.ok()) return failed<Handle>(path.fault);
    const std::wstring& wide = path.value;
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return failed<Handle>();
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return failed<Handle>(Fault::IsDirectory);
    // A move over the file would replace it all the same, so the attribute is Palvex's to honour.
    if (attributes & FILE_ATTRIBUTE_READONLY) return failed<Handle>(Fault::AccessDenied);
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD error = patiently([&]() -> DWORD {
      handle = openShared(wide, GENERIC_WRITE, FILE_FLAG_OPEN_REPARSE_POINT);
      return handle == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    });
    if (handle == INVALID_HANDLE_VALUE) return failed<Handle>(faultOf(error));
    if (Fault fault = checkLooked(handle, looked, EntryKind::File); fault != Fault::None) {
      CloseHandle(handle);
      return failed<Handle>(fault);
    }
    return {adopt(handle), Fault::None};
  }

  // An access list is met by the open and the replace themselves; nothing here tells more.
  Result<WriteAccess> writeAccess(Handle, const std::string&,
                                  const std::optional<EntryInfo>&) override {
    return {WriteAccess{}, Fault::None};
  }

  std::vector<EntryInfo> standardStreams() override {
    std::vector<EntryInfo> files;
    for (DWORD stream : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
      HANDLE handle = GetStdHandle(stream);
      if (handle == INVALID_HANDLE_VALUE || handle == nullptr) continue;
      if (GetFileType(handle) != FILE_TYPE_DISK) continue;
      if (auto info = infoOf(handle); info.ok() && info.value.kind == EntryKind::File) {
        files.push_back(info.value);
      }
    }
    return files;
  }

  // A named file in the directory: Windows has no unnamed ones. It is held without delete
  // sharing while it lives, so that a later run, which removes the temporaries that nobody holds,
  // leaves it alone; it is renamed and removed through its handle, which the console handler
  // knows before anything can interrupt the run. `like` is not used: what the new file keeps of
  // the old one is taken at the replace, from the file replaced then.
  Result<Handle> createTemporary(Handle directory, std::optional<Handle>) override {
    auto it = open_.find(directory);
    if (it == open_.end() || it->second.directory.empty()) return failed<Handle>(Fault::Other);
    std::wstring folder = it->second.directory;
    std::lock_guard guard(cleanup.lock);
    installHandler();
    for (;;) {
      std::wstring name = freshName(folder);
      HANDLE handle =
          CreateFileW(name.c_str(), GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC | WRITE_OWNER,
                      FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle != INVALID_HANDLE_VALUE) {
        cleanup.temporaries.push_back(handle);
        Handle number = adopt(handle);
        open_[number].temporary = name;
        return {number, Fault::None};
      }
      DWORD error = GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
        return failed<Handle>(faultOf(error));
      }
    }
  }

  // The new file gets what it keeps of the old one at the replace, which stops where a DACL
  // cannot be given; the owner goes where the running user's privilege lets it, unreported.
  std::vector<NotKept> notKept(Handle) override { return {}; }
  std::vector<NotKept> notKeptWithoutPrivilege(Handle) override { return {}; }

  // Another program that has the display file open stops the rename for as long as it holds
  // it: it is tried again for two seconds, and then the old file is left as it was (70). Runs
  // that overlap replace the file in turn; the last rename wins.
  Fault commitTemporary(Handle temporary, Handle directory, const std::string& name) override {
    auto it = open_.find(temporary);
    auto folder = open_.find(directory);
    if (it == open_.end() || it->second.temporary.empty() || folder == open_.end() ||
        folder->second.directory.empty()) {
      return Fault::Other;
    }
    auto leaf = widen(name);
    if (!leaf || leaf->empty() || leaf->find_first_of(L"/\\") != std::wstring::npos) {
      return Fault::NameTooLong;
    }
    if (isDeviceComponent(*leaf)) return Fault::NoDevice;
    const std::wstring target = joinWide(folder->second.directory, *leaf);
    HANDLE file = it->second.handle;
    std::lock_guard guard(cleanup.lock);
    DWORD error = patiently([&] { return replaceOnce(file, target); }, held);
    if (error != ERROR_SUCCESS) return faultOf(error);
    // The display file now: nothing may remove it any more. Closed at once, since for as long as
    // this handle, which shares neither writing nor deleting, is open, a board node that opens
    // the file without delete sharing is refused. Its data went to the disk in sync().
    forget(file);
    it->second.temporary.clear();
    CloseHandle(file);
    it->second.handle = INVALID_HANDLE_VALUE;
    return Fault::None;
  }

  void discardTemporary(Handle temporary) override {
    auto it = open_.find(temporary);
    if (it == open_.end()) return;
    std::lock_guard guard(cleanup.lock);
    if (it->second.handle != INVALID_HANDLE_VALUE) {
      bool marked = !it->second.temporary.empty() && markForDeletion(it->second.handle);
      forget(it->second.handle);
      CloseHandle(it->second.handle);
      if (!it->second.temporary.empty() && !marked) removeFile(it->second.temporary);
    }
    open_.erase(it);
  }

  // Each name of the pattern is judged by removeIfStale; one that shows as a directory or a
  // reparse point is not even opened (Wine shows a Linux link to a directory as one only here).
  void removeStaleTemporaries(Handle directory) override {
    auto it = open_.find(directory);
    if (it == open_.end() || it->second.directory.empty()) return;
    const std::wstring& folder = it->second.directory;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileExW(joinWide(folder, L".palvex-*.tmp").c_str(), FindExInfoBasic,
                                   &entry, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
      constexpr DWORD kNotAFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
      if (!(entry.dwFileAttributes & kNotAFile)) removeIfStale(folder, entry.cFileName);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }

  Result<std::size_t> read(Handle file, void* buffer, std::size_t size) override {
    auto it = open_.find(file);
    if (it == open_.end()) return failed<std::size_t>(Fault::Other);
    auto got = readAt(file, buffer, size, it->second.position);
    it->second.position += got.value;
    return got;
  }

  // Each read says where: the handle's own position is never used, so it stays as it was.
  Result<std::size_t> readAt(Handle file, void* buffer, std::size_t size,
                             std::uint64_t offset) override {
    auto it = open_.find(file);
    if (it == open_.end()) return failed<std::size_t>(Fault::Other);
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
      OVERLAPPED at{};
      std::uint64_t where = offset + done;
      at.Offset = static_cast<DWORD>(where & 0xFFFFFFFF);
      at.OffsetHigh = static_cast<DWORD>(where >> 32);
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
      DWORD got = 0;
      if (!ReadFile(it->second.handle, bytes + done, chunk, &got, &at)) {
        if (GetLastError() == ERROR_HANDLE_EOF) break;
        return failed<std::size_t>();
      }
      if (got == 0) break;
      done += got;
    }
    return {done, Fault::None};
  }

  Result<std::size_t> write(Handle file, const void* data, std::size_t size) override {
    auto it = open_.find(file);
    if (it == open_.end()) return failed<std::size_t>(Fault::Other);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(it->second.position & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(it->second.position >> 32);
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(it->second.handle, data, chunk, &written, &at)) return failed<std::size_t>();
    it->second.position += written;
    return {written, Fault::None};
  }

  Result<EntryInfo> fileInfo(Handle file) override {
    auto it = open_.find(file);
    if (it == open_.end()) return failed<EntryInfo>(Fault::Other);
    return infoOf(it->second.handle);
  }

  Fault sync(Handle file) override {
    auto it = open_.find(file);
    if (it == open_.end()) return Fault::Other;
    return FlushFileBuffers(it->second.handle) ? Fault::None : lastFault();
  }

  Fault close(Handle file) override {
    auto it = open_.find(file);
    if (it == open_.end()) return Fault::Other;
    // A committed temporary file was closed at its rename.
    bool closed = it->second.handle == INVALID_HANDLE_VALUE || CloseHandle(it->second.handle);
    Fault fault = closed ? Fault::None : lastFault();
    open_.erase(it);
    return fault;
  }

  // Windows cannot flush a directory's entries on its own: the rename of a new display file is
  // as durable as the file system makes it (NTFS logs it).
  Fault syncDirectory(Handle directory) override {
    auto it = open_.find(directory);
    return it != open_.end() && !it->second.directory.empty() ? Fault::None : Fault::Other;
  }

  // Never mapped: a mapped view would stop the board from shortening its own user file while
  // Palvex runs, so the tally reads it in blocks.
  std::size_t gatherMapped(Handle, std::uint64_t, std::uint64_t, std::size_t, std::size_t,
                           std::size_t, std::size_t, unsigned char*) override {
    return 0;
  }

 private:
  static std::string trimmed(std::string path) {
    // "C:/" keeps its slash; "C:/BBS/" loses it.
    if (path.size() > 3 && path.back() == '/') path.pop_back();
    return path;
  }

  static Result<EntryInfo> infoOf(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION data;
    if (!GetFileInformationByHandle(handle, &data)) return failed<EntryInfo>();
    EntryInfo info;
    bool directory = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    info.kind = data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT ? EntryKind::Link
                : directory                                          ? EntryKind::Directory
                : GetFileType(handle) == FILE_TYPE_DISK              ? EntryKind::File
                                                                     : EntryKind::Special;
    info.device = data.dwVolumeSerialNumber;
    info.inode = (static_cast<std::uint64_t>(data.nFileIndexHigh) << 32) | data.nFileIndexLow;
    info.permissions = data.dwFileAttributes & FILE_ATTRIBUTE_READONLY ? 0444 : 0666;
    info.ownMode = false;
    info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    info.links = data.nNumberOfLinks;
    // FILETIME counts tenths of a microsecond since 1601-01-01 UTC.
    const auto written = (static_cast<std::int64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                         data.ftLastWriteTime.dwLowDateTime;
    info.modified = written / 10000000 - 11644473600;
    return {info, Fault::None};
  }

  // A name in a held directory as Windows takes it, from the directory's final name.
  Result<std::wstring> pathIn(Handle directory, const std::string& name) {
    auto folder = open_.find(directory);
    if (folder == open_.end() || folder->second.directory.empty()) {
      return failed<std::wstring>(Fault::Other);
    }
    std::string path = hostPath(folder->second.directory);
    if (name == "..") {
      // Named here, not by Windows: a "\\?\\" path takes ".." as it stands.
      std::size_t slash = path.find_last_of('/', path.size() - (path.ends_with('/') ? 2 : 1));
      return windowsPath(slash == std::string::npos ? path : path.substr(0, slash + 1));
    }
    if (!path.ends_with('/')) path += '/';
    return windowsPath(path + name);
  }

  // What a handle opened on a reparse point itself shows. Wine shows a Linux link to a directory
  // as a reparse point only in the name's attributes, and opens the directory it leads to.
  static Result<EntryInfo> infoAt(const std::wstring& path, HANDLE handle) {
    auto info = infoOf(handle);
    if (!info.ok()) return info;
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      info.value.kind = EntryKind::Link;
    }
    return info;
  }

  // Whether an open handle is the file a look saw, of the kind it saw.
  static Fault checkLooked(HANDLE handle, const EntryInfo& looked, EntryKind kind) {
    auto info = infoOf(handle);
    if (!info.ok()) return info.fault;
    return info.value.kind == kind && sameFile(info.value, looked) ? Fault::None : Fault::Changed;
  }

  // Opening a directory as a file is refused as access; it is a directory all the same.
  static Fault openFault(const std::wstring& path) {
    DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED) {
      DWORD attributes = GetFileAttributesW(path.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return Fault::IsDirectory;
      }
    }
    return faultOf(error);
  }

  Handle adopt(HANDLE handle) {
    Handle number = next_++;
    open_[number].handle = handle;
    return number;
  }

  std::map<Handle, Open> open_;
  Handle next_ = 3;
};

// One object is both: the process's calls share the host's error mapping and its paths.
WindowsFiles& host() {
  static WindowsFiles files;
  return files;
}

}  // namespace

Files& systemFiles() { return host(); }

Process& systemProcess() { return host(); }

}  // namespace palvex::host
