#include "runtime/name_walk.h"

#include <algorithm>
#include <deque>

#include "runtime/drives.h"
#include "runtime/runtime_error.h"

namespace palvex {

using host::EntryKind;
using host::Fault;
using host::Handle;

namespace {

[[noreturn]] void pathNotFound(const FileContext& where, FileProblem problem, std::string part) {
  FileContext context = where;
  context.problem = problem;
  context.part = std::move(part);
  throw RuntimeError(kPathNotFound, Operation::OpenFile, std::move(context));
}

bool sameIgnoringCase(const std::string& a, const std::string& b) {
  auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return fold(x) == fold(y); });
}

std::string parentOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return path;  // a root
  return slash == path.find('/') ? path.substr(0, slash + 1) : path.substr(0, slash);
}

// The directory the walk is in, closed when the walk moves on or ends without handing it over.
class HeldDirectory {
 public:
  explicit HeldDirectory(host::Files& host) : host_(host) {}
  ~HeldDirectory() { reset(-1); }
  HeldDirectory(const HeldDirectory&) = delete;
  HeldDirectory& operator=(const HeldDirectory&) = delete;

  Handle get() const { return handle_; }
  // A held directory that fails to close was only read: nothing is lost.
  void reset(Handle next) {
    if (handle_ >= 0) host_.close(handle_);
    handle_ = next;
  }
  Handle release() { return std::exchange(handle_, -1); }

 private:
  host::Files& host_;
  Handle handle_ = -1;
};

struct Pending {
  std::string name;
  bool boardName;  // one of the name's own components: matched without regard to letter case
};

}  // namespace

WalkedName walkName(host::Files& host, const ResolvedName& name, OpenMode mode,
                    const FileContext& where) {
  auto fail = [&](Fault fault) { failOpen(mode, fault, where); };
  auto changed = [] {
    WalkedName walked;
    walked.changed = true;
    return walked;
  };
  // The drive's root and the working directory are the host's own names: only the name's own
  // components are walked.
  if (name.components.empty()) fail(Fault::IsDirectory);
  std::string path = name.hostRoot;
  for (const auto& part : name.hostDirectory) path = joinHostPath(path, part);

  HeldDirectory held(host);
  auto openRoot = [&](const std::string& root) {
    auto opened = host.openDirectory(root);
    if (!opened.ok()) {
      if (opened.fault == Fault::NotFound || opened.fault == Fault::NotDirectory) {
        pathNotFound(where, FileProblem::DirectoryMissing, root);
      }
      fail(opened.fault);
    }
    held.reset(opened.value);
    path = root;
  };
  openRoot(path);

  std::deque<Pending> pending;
  for (const auto& part : name.components) pending.push_back({host.hostName(part), true});
  int links = 0;
  while (!pending.empty()) {
    Pending next = std::move(pending.front());
    pending.pop_front();
    const bool last = pending.empty();

    if (!next.boardName && (next.name.empty() || next.name == "." || next.name == "..")) {
      if (next.name == "..") {
        auto look = host.lookAt(held.get(), "..");
        if (!look.ok()) fail(look.fault);
        auto parent = host.openDirectoryAt(held.get(), "..", look.value);
        if (parent.fault == Fault::Changed) return changed();
        if (!parent.ok()) fail(parent.fault);
        held.reset(parent.value);
        path = parentOf(path);
      }
      // A link to a directory names no file of its own.
      if (last) fail(Fault::IsDirectory);
      continue;
    }

    std::string found = next.name;
    auto look = host.lookAt(held.get(), found);
    if (look.fault == Fault::NotFound && next.boardName) {
      auto listing = host.listDirectory(held.get());
      if (!listing.ok()) fail(listing.fault);
      std::string match;
      for (const auto& entry : listing.value) {
        if (sameIgnoringCase(entry, next.name) && (match.empty() || entry < match)) match = entry;
      }
      if (!match.empty()) {
        found = match;
        look = host.lookAt(held.get(), found);
      }
    }
    if (look.fault == Fault::NotFound) {
      if (!last) pathNotFound(where, FileProblem::DirectoryMissing, joinHostPath(path, next.name));
      return {held.release(), next.name, std::nullopt, joinHostPath(path, next.name)};
    }
    if (look.fault == Fault::NotDirectory) {
      pathNotFound(where, FileProblem::NotADirectory, path);
    }
    if (!look.ok()) fail(look.fault);

    switch (look.value.kind) {
      case EntryKind::Link: {
        if (++links > kMaxLinks) {
          failOpen(mode, Fault::AccessDenied, where, FileProblem::TooManyLinks,
                   joinHostPath(path, found));
        }
        auto link = host.readLink(held.get(), found, look.value);
        if (link.fault == Fault::Changed) return changed();
        if (!link.ok()) fail(link.fault);
        // Refused before anything is opened through it, let alone created.
        if (!link.value.mayFollow) {
          failOpen(mode, Fault::AccessDenied, where, FileProblem::LinkRefused,
                   joinHostPath(path, found));
        }
        if (link.value.components.empty() && link.value.root.empty()) {
          pathNotFound(where, FileProblem::DirectoryMissing, joinHostPath(path, found));
        }
        if (!link.value.root.empty()) openRoot(link.value.root);
        for (auto it = link.value.components.rbegin(); it != link.value.components.rend(); ++it) {
          pending.push_front({*it, false});
        }
        if (link.value.components.empty() && last) fail(Fault::IsDirectory);
        break;
      }
      case EntryKind::Directory: {
        if (last) return {held.release(), found, look.value, joinHostPath(path, found)};
        auto opened = host.openDirectoryAt(held.get(), found, look.value);
        if (opened.fault == Fault::Changed) return changed();
        if (!opened.ok()) fail(opened.fault);
        held.reset(opened.value);
        path = joinHostPath(path, found);
        break;
      }
      case EntryKind::File:
      case EntryKind::Special:
        if (!last) pathNotFound(where, FileProblem::NotADirectory, joinHostPath(path, found));
        return {held.release(), found, look.value, joinHostPath(path, found)};
    }
  }
  failOpen(mode, Fault::IsDirectory, where);  // not reached: the last component always returns or fails
}

}  // namespace palvex
