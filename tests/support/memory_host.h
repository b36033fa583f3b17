// A whole file system in memory: files and directories in maps. Fuzz targets run the program on
// it without touching the disk.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/files.h"

namespace palvex::test_support {

class MemoryFiles : public host::Files {
 public:
  /// An empty file system with the working directory `/board`.
  MemoryFiles();

  std::map<std::string, std::string> files;  // by absolute path
  std::set<std::string> directories;         // absolute paths, "/" included
  std::string workingDirectory = "/board";
  /// False for a host that cannot map files, whose user file is read in blocks.
  bool canMap = true;
  /// Whether the page cache holds every file in large pages: where it does not, a file of
  /// 8 MiB and more is not mapped, as the system host does.
  bool largePages = true;
  /// What every temporary made to replace a file could not take over of it.
  std::vector<host::NotKept> refusedOnReplace;
  /// What notKeptWithoutPrivilege says of every file.
  std::vector<host::NotKept> withoutPrivilege;

  /// What writeAccess says of every file.
  host::WriteAccess access;
  /// Descriptors still open, temporary files included.
  std::size_t openHandles() const { return open_.size(); }
  /// Files mapped for gathers and not yet closed.
  std::size_t openViews() const { return mapped_.size(); }

  host::Result<std::string> currentDirectory() override;
  std::vector<std::pair<char, std::string>> systemDrives() override { return {{'C', "/"}}; }
  std::string hostName(std::string_view boardName) override { return std::string(boardName); }
  host::Result<host::Handle> openForReading(const std::string& path) override;
  host::Result<host::Handle> openDirectory(const std::string& path) override;
  // Every directory is walked from the root; nobody else may write anything here.
  std::string trustedPart(const std::string&) override { return "/"; }
  std::uint32_t runningUser() override { return 0; }
  host::Result<host::OtherWriters> otherWriters(host::Handle, const host::EntryInfo&) override {
    return {host::OtherWriters::None, host::Fault::None};
  }
  host::Result<host::EntryInfo> lookAt(host::Handle directory, const std::string& name) override;
  /// What is at `path`.
  host::Result<host::EntryInfo> entryInfo(const std::string& path);
  // No links in memory: what a name leads to is what it is.
  host::Result<host::EntryInfo> lookThrough(host::Handle directory,
                                            const std::string& name) override {
    return lookAt(directory, name);
  }
  host::Fault listDirectory(host::Handle directory,
                            const std::function<void(std::string_view)>& each) override;
  host::Result<host::Handle> openDirectoryAt(host::Handle directory, const std::string& name,
                                             const host::EntryInfo& looked) override;
  host::Result<host::Link> readLink(host::Handle directory, const std::string& name,
                                    const host::EntryInfo& looked) override;
  host::Result<host::Handle> openForReadingAt(host::Handle directory, const std::string& name,
                                              const host::EntryInfo& looked) override;
  host::Result<host::Handle> openForWritingAt(host::Handle directory, const std::string& name,
                                              const host::EntryInfo& looked) override;
  host::Result<host::WriteAccess> writeAccess(host::Handle, const std::string&,
                                              const std::optional<host::EntryInfo>&) override {
    return {access, host::Fault::None};
  }
  std::vector<host::EntryInfo> standardStreams() override { return {}; }
  host::Result<host::Handle> createTemporary(host::Handle directory,
                                             std::optional<host::Handle> like) override;
  std::vector<host::NotKept> notKept(host::Handle temporary) override;
  std::vector<host::NotKept> notKeptWithoutPrivilege(host::Handle) override {
    return withoutPrivilege;
  }
  host::Fault commitTemporary(host::Handle temporary, host::Handle directory,
                              const std::string& name) override;
  void discardTemporary(host::Handle temporary) override;
  // Its temporaries have no names, so no run leaves one behind.
  void removeStaleTemporaries(host::Handle) override {}
  host::Result<std::size_t> read(host::Handle file, void* buffer, std::size_t size) override;
  host::Result<std::size_t> readAt(host::Handle file, void* buffer, std::size_t size,
                                   std::uint64_t offset) override;
  host::Result<std::size_t> write(host::Handle file, const void* data, std::size_t size) override;
  host::Result<host::EntryInfo> fileInfo(host::Handle file) override;
  host::Fault sync(host::Handle file) override;
  host::Fault close(host::Handle file) override;
  host::Fault syncDirectory(host::Handle directory) override;
  std::size_t gatherMapped(host::Handle file, std::uint64_t length, std::uint64_t offset,
                           std::size_t count, std::size_t stride, std::size_t field,
                           std::size_t width, unsigned char* out) override;

 private:
  struct Open {
    std::string path;       // empty for a temporary file
    std::string temporary;  // the bytes of a temporary file
    std::uint64_t position = 0;
    bool writable = false;
    std::string directory;               // where a temporary file was created
    std::vector<host::NotKept> notKept;  // what a temporary could not take over
  };
  const std::string* bytesOf(const Open& open) const;
  host::EntryInfo infoOf(const std::string& path, bool directory, std::uint64_t size);
  std::string inDirectory(host::Handle directory, const std::string& name) const;
  // What is at `path` is still what a look saw as `looked`, of `kind`: Fault::Changed otherwise.
  host::Fault stillAsLooked(const std::string& path, const host::EntryInfo& looked,
                            host::EntryKind kind);
  std::map<std::string, std::uint64_t> inodes_;  // a number for each path, given at first sight
  host::Fault parentFault(const std::string& path) const;

  // A file's bytes when it was first gathered from, or none where it is not to be mapped; a
  // gather stops where the file ends now, as a real one stops at a page that a shrunk file no
  // longer reaches.
  struct Mapped {
    bool mapped = false;
    std::string bytes;
  };
  std::map<host::Handle, Open> open_;
  std::map<host::Handle, Mapped> mapped_;
  host::Handle next_ = 3;
};

}  // namespace palvex::test_support
