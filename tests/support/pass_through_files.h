// A Files that hands every call to another one; tests override the calls they watch or break.
#pragma once

#include "host/files.h"

namespace palvex::test_support {

class PassThroughFiles : public host::Files {
 public:
  explicit PassThroughFiles(host::Files& inner = host::systemFiles()) : inner_(inner) {}

  host::Result<std::string> currentDirectory() override { return inner_.currentDirectory(); }
  std::vector<std::pair<char, std::string>> systemDrives() override {
    return inner_.systemDrives();
  }
  std::string hostName(std::string_view boardName) override { return inner_.hostName(boardName); }
  host::Result<host::Handle> openForReading(const std::string& path) override {
    return inner_.openForReading(path);
  }
  host::Result<host::Handle> openDirectory(const std::string& path) override {
    return inner_.openDirectory(path);
  }
  std::string trustedPart(const std::string& path) override { return inner_.trustedPart(path); }
  std::uint32_t runningUser() override { return inner_.runningUser(); }
  host::Result<host::OtherWriters> otherWriters(host::Handle file,
                                                const host::EntryInfo& looked) override {
    return inner_.otherWriters(file, looked);
  }
  host::Result<host::EntryInfo> lookAt(host::Handle directory, const std::string& name) override {
    return inner_.lookAt(directory, name);
  }
  host::Result<host::EntryInfo> lookThrough(host::Handle directory,
                                            const std::string& name) override {
    return inner_.lookThrough(directory, name);
  }
  host::Fault listDirectory(host::Handle directory,
                            const std::function<void(std::string_view)>& each) override {
    return inner_.listDirectory(directory, each);
  }
  host::Result<host::Handle> openDirectoryAt(host::Handle directory, const std::string& name,
                                             const host::EntryInfo& looked) override {
    return inner_.openDirectoryAt(directory, name, looked);
  }
  host::Result<host::Link> readLink(host::Handle directory, const std::string& name,
                                    const host::EntryInfo& looked) override {
    return inner_.readLink(directory, name, looked);
  }
  host::Result<host::Handle> openForReadingAt(host::Handle directory, const std::string& name,
                                              const host::EntryInfo& looked) override {
    return inner_.openForReadingAt(directory, name, looked);
  }
  host::Result<host::Handle> openForWritingAt(host::Handle directory, const std::string& name,
                                              const host::EntryInfo& looked) override {
    return inner_.openForWritingAt(directory, name, looked);
  }
  host::Result<host::WriteAccess> writeAccess(
      host::Handle directory, const std::string& name,
      const std::optional<host::EntryInfo>& looked) override {
    return inner_.writeAccess(directory, name, looked);
  }
  std::vector<host::EntryInfo> standardStreams() override { return inner_.standardStreams(); }
  host::Result<host::Handle> createTemporary(host::Handle directory,
                                             std::optional<host::Handle> like) override {
    return inner_.createTemporary(directory, like);
  }
  std::vector<host::NotKept> notKept(host::Handle temporary) override {
    return inner_.notKept(temporary);
  }
  std::vector<host::NotKept> notKeptWithoutPrivilege(host::Handle file) override {
    return inner_.notKeptWithoutPrivilege(file);
  }
  host::Fault commitTemporary(host::Handle temporary, host::Handle directory,
                              const std::string& name) override {
    return inner_.commitTemporary(temporary, directory, name);
  }
  void discardTemporary(host::Handle temporary) override { inner_.discardTemporary(temporary); }
  void removeStaleTemporaries(host::Handle directory) override {
    inner_.removeStaleTemporaries(directory);
  }
  host::Result<std::size_t> read(host::Handle file, void* buffer, std::size_t size) override {
    return inner_.read(file, buffer, size);
  }
  host::Result<std::size_t> readAt(host::Handle file, void* buffer, std::size_t size,
                                   std::uint64_t offset) override {
    return inner_.readAt(file, buffer, size, offset);
  }
  host::Result<std::size_t> write(host::Handle file, const void* data, std::size_t size) override {
    return inner_.write(file, data, size);
  }
  host::Result<host::EntryInfo> fileInfo(host::Handle file) override {
    return inner_.fileInfo(file);
  }
  host::Fault sync(host::Handle file) override { return inner_.sync(file); }
  host::Fault close(host::Handle file) override { return inner_.close(file); }
  host::Fault syncDirectory(host::Handle directory) override {
    return inner_.syncDirectory(directory);
  }
  std::size_t gatherMapped(host::Handle file, std::uint64_t length, std::uint64_t offset,
                           std::size_t count, std::size_t stride, std::size_t field,
                           std::size_t width, unsigned char* out) override {
    return inner_.gatherMapped(file, length, offset, count, stride, field, width, out);
  }

 protected:
  host::Files& inner_;
};

}  // namespace palvex::test_support
