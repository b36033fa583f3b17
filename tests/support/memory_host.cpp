#include "support/memory_host.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace palvex::test_support {

using host::EntryInfo;
using host::EntryKind;
using host::Fault;
using host::Handle;
using host::Result;

namespace {

std::string parentOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

}  // namespace

MemoryFiles::MemoryFiles() { directories = {"/", "/board"}; }

Fault MemoryFiles::parentFault(const std::string& path) const {
  std::string parent = parentOf(path);
  if (directories.count(parent)) return Fault::None;
  return files.count(parent) ? Fault::NotDirectory : Fault::NotFound;
}

Result<std::string> MemoryFiles::currentDirectory() { return {workingDirectory, Fault::None}; }

EntryInfo MemoryFiles::infoOf(const std::string& path, bool directory, std::uint64_t size) {
  auto inode = inodes_.emplace(path, inodes_.size() + 1).first->second;
  return {directory ? EntryKind::Directory : EntryKind::File,
          directory ? 0755u : 0644u,
          0,
          0,
          size,
          1,
          inode};
}

Result<EntryInfo> MemoryFiles::entryInfo(const std::string& path) {
  if (directories.count(path)) return {infoOf(path, true, 0), Fault::None};
  if (auto it = files.find(path); it != files.end()) {
    return {infoOf(path, false, it->second.size()), Fault::None};
  }
  Fault parent = parentFault(path);
  return {{}, parent == Fault::None ? Fault::NotFound : parent};
}

std::string MemoryFiles::inDirectory(Handle directory, const std::string& name) const {
  auto it = open_.find(directory);
  if (it == open_.end() || !directories.count(it->second.path)) return {};
  const std::string& path = it->second.path;
  if (name == "..") return parentOf(path);
  return (path == "/" ? "" : path) + "/" + name;
}

Result<EntryInfo> MemoryFiles::lookAt(Handle directory, const std::string& name) {
  std::string path = inDirectory(directory, name);
  if (path.empty()) return {{}, Fault::Other};
  return entryInfo(path);
}

Fault MemoryFiles::listDirectory(Handle directory,
                                 const std::function<void(std::string_view)>& each) {
  auto it = open_.find(directory);
  if (it == open_.end() || !directories.count(it->second.path)) return Fault::NotFound;
  const std::string& path = it->second.path;
  std::string prefix = path == "/" ? "/" : path + "/";
  auto visit = [&](const std::string& entry) {
    if (entry.size() > prefix.size() && entry.compare(0, prefix.size(), prefix) == 0 &&
        entry.find('/', prefix.size()) == std::string::npos) {
      each(std::string_view(entry).substr(prefix.size()));
    }
  };
  for (const auto& [name, bytes] : files) visit(name);
  for (const auto& name : directories) visit(name);
  return Fault::None;
}

Fault MemoryFiles::stillAsLooked(const std::string& path, const EntryInfo& looked, EntryKind kind) {
  auto now = entryInfo(path);
  if (!now.ok()) return now.fault;
  return now.value.kind == kind && host::sameFile(now.value, looked) ? Fault::None : Fault::Changed;
}

Result<Handle> MemoryFiles::openDirectoryAt(Handle directory, const std::string& name,
                                            const EntryInfo& looked) {
  std::string path = inDirectory(directory, name);
  if (Fault fault = stillAsLooked(path, looked, EntryKind::Directory); fault != Fault::None) {
    return {-1, fault};
  }
  return openDirectory(path);
}

// No links in memory: a look never sees one.
Result<host::Link> MemoryFiles::readLink(Handle, const std::string&, const EntryInfo&) {
  return {{}, Fault::Changed};
}

Result<Handle> MemoryFiles::openForReadingAt(Handle directory, const std::string& name,
                                             const EntryInfo& looked) {
  std::string path = inDirectory(directory, name);
  if (Fault fault = stillAsLooked(path, looked, EntryKind::File); fault != Fault::None) {
    return {-1, fault};
  }
  return openForReading(path);
}

Result<Handle> MemoryFiles::openForWritingAt(Handle directory, const std::string& name,
                                             const EntryInfo& looked) {
  std::string path = inDirectory(directory, name);
  if (Fault fault = stillAsLooked(path, looked, EntryKind::File); fault != Fault::None) {
    return {-1, fault};
  }
  open_[next_] = {path, {}, 0, true, {}, {}};
  return {next_++, Fault::None};
}

Result<Handle> MemoryFiles::openForReading(const std::string& path) {
  if (!directories.count(path) && !files.count(path)) {
    Fault parent = parentFault(path);
    return {-1, parent == Fault::None ? Fault::NotFound : parent};
  }
  open_[next_] = {path, {}, 0, false, {}, {}};
  return {next_++, Fault::None};
}

Result<Handle> MemoryFiles::openDirectory(const std::string& path) {
  if (!directories.count(path))
    return {-1, files.count(path) ? Fault::NotDirectory : Fault::NotFound};
  open_[next_] = {path, {}, 0, false, {}, {}};
  return {next_++, Fault::None};
}

Result<Handle> MemoryFiles::createTemporary(Handle directory, std::optional<Handle> like) {
  auto it = open_.find(directory);
  if (it == open_.end() || !directories.count(it->second.path)) return {-1, Fault::Other};
  if (like && !open_.count(*like)) return {-1, Fault::Other};
  Open temporary{"", {}, 0, true, {}, {}};
  temporary.directory = it->second.path;
  if (like) temporary.notKept = refusedOnReplace;
  open_[next_] = temporary;
  return {next_++, Fault::None};
}

std::vector<host::NotKept> MemoryFiles::notKept(Handle temporary) {
  auto it = open_.find(temporary);
  if (it == open_.end()) return {};
  return std::exchange(it->second.notKept, {});
}

Fault MemoryFiles::commitTemporary(Handle temporary, Handle directory, const std::string& name) {
  auto it = open_.find(temporary);
  auto in = open_.find(directory);
  if (it == open_.end() || !it->second.path.empty() || in == open_.end() ||
      in->second.path != it->second.directory) {
    return Fault::Other;
  }
  std::string target = (in->second.path == "/" ? "" : in->second.path) + "/" + name;
  if (directories.count(target)) return Fault::IsDirectory;
  if (!directories.count(in->second.path)) return Fault::NotFound;
  files[target] = it->second.temporary;
  it->second.path = target;  // open on its new name from now on
  return Fault::None;
}

void MemoryFiles::discardTemporary(Handle temporary) { open_.erase(temporary); }

const std::string* MemoryFiles::bytesOf(const Open& open) const {
  if (open.path.empty()) return &open.temporary;
  auto it = files.find(open.path);
  return it == files.end() ? nullptr : &it->second;
}

Result<std::size_t> MemoryFiles::read(Handle file, void* buffer, std::size_t size) {
  auto it = open_.find(file);
  if (it == open_.end()) return {0, Fault::Other};
  if (directories.count(it->second.path)) return {0, Fault::IsDirectory};
  auto got = readAt(file, buffer, size, it->second.position);
  it->second.position += got.value;
  return got;
}

Result<std::size_t> MemoryFiles::readAt(Handle file, void* buffer, std::size_t size,
                                        std::uint64_t offset) {
  auto it = open_.find(file);
  if (it == open_.end()) return {0, Fault::Other};
  const std::string* bytes = bytesOf(it->second);
  if (bytes == nullptr || offset >= bytes->size()) return {0, Fault::None};
  std::size_t count = std::min<std::size_t>(size, bytes->size() - offset);
  std::memcpy(buffer, bytes->data() + offset, count);
  return {count, Fault::None};
}

Result<std::size_t> MemoryFiles::write(Handle file, const void* data, std::size_t size) {
  auto it = open_.find(file);
  if (it == open_.end() || !it->second.writable) return {0, Fault::AccessDenied};
  if (!it->second.path.empty()) return {0, Fault::Other};  // only temporary files are written
  it->second.temporary.append(static_cast<const char*>(data), size);
  return {size, Fault::None};
}

Result<EntryInfo> MemoryFiles::fileInfo(Handle file) {
  auto it = open_.find(file);
  if (it == open_.end()) return {{}, Fault::Other};
  if (directories.count(it->second.path)) {
    return {infoOf(it->second.path, true, 0), Fault::None};
  }
  const std::string* bytes = bytesOf(it->second);
  // A temporary has no path yet: it is no file any look could have seen.
  if (it->second.path.empty()) {
    return {{EntryKind::File, 0644, 0, 0, bytes->size(), 2, static_cast<std::uint64_t>(file)},
            Fault::None};
  }
  return {infoOf(it->second.path, false, bytes ? bytes->size() : 0), Fault::None};
}

Fault MemoryFiles::sync(Handle file) { return open_.count(file) ? Fault::None : Fault::Other; }

Fault MemoryFiles::close(Handle file) {
  mapped_.erase(file);
  return open_.erase(file) ? Fault::None : Fault::Other;
}

Fault MemoryFiles::syncDirectory(Handle directory) {
  auto it = open_.find(directory);
  return it != open_.end() && directories.count(it->second.path) ? Fault::None : Fault::Other;
}

std::size_t MemoryFiles::gatherMapped(Handle file, std::uint64_t length, std::uint64_t offset,
                                      std::size_t count, std::size_t stride, std::size_t field,
                                      std::size_t width, unsigned char* out) {
  auto it = open_.find(file);
  if (it == open_.end() || it->second.path.empty()) return 0;
  auto found = files.find(it->second.path);
  if (found == files.end()) return 0;
  auto [entry, fresh] = mapped_.try_emplace(file);
  Mapped& mapping = entry->second;
  if (fresh) {
    constexpr std::size_t kAskFrom = 8 << 20;
    mapping.mapped = canMap && length > 0 && (largePages || length < kAskFrom);
    if (mapping.mapped) mapping.bytes = found->second.substr(0, length);
  }
  if (!mapping.mapped) return 0;
  const std::uint64_t now = found->second.size();
  for (std::size_t r = 0; r < count; ++r) {
    std::uint64_t at = offset + r * stride + field;
    if (at + width > now || at + width > mapping.bytes.size()) return r;
    std::memcpy(out + r * width, mapping.bytes.data() + at, width);
  }
  return count;
}

}  // namespace palvex::test_support
