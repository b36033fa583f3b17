#include "runtime/name_walk.h"

#include <algorithm>
#include <deque>
#include <vector>

#include "runtime/ascii.h"
#include "runtime/drives.h"
#include "runtime/held_directory.h"
#include "runtime/runtime_error.h"

namespace palvex {

using host::EntryKind;
using host::Fault;
using host::Handle;
using host::OtherWriters;

namespace {

constexpr std::uint32_t kSticky = 01000;

[[noreturn]] void pathNotFound(const FileContext& where, FileProblem problem, std::string part) {
  FileContext context = where;
  context.problem = problem;
  context.part = std::move(part);
  throw RuntimeError(kPathNotFound, Operation::OpenFile, std::move(context));
}

struct Pending {
  std::string name;
  bool boardName;  // one of the name's own components: matched without regard to letter case
};

// A directory the walk came through, from the last root it opened: what ".." must lead back to.
struct Passed {
  std::string path;
  host::EntryInfo info;
  OtherWriters writers = OtherWriters::None;
};

// One walk: the held directory, the way it came, and the judgement of each entry it meets.
class Walk {
 public:
  Walk(host::Files& host, OpenMode mode, const FileContext& where, const WalkTrust& trust)
      : host_(host),
        mode_(mode),
        where_(where),
        trust_(trust),
        held_(host),
        running_(host.runningUser()) {}

  // Walks `pending` from the host path `start`; the walk ends at the last of them.
  WalkedName run(const std::string& start, std::deque<Pending> pending) {
    std::string root = host_.trustedPart(start);
    openRoot(root);
    std::deque<Pending> below;
    for (auto& part : hostComponents(std::string_view(start).substr(root.size()))) {
      below.push_back({std::move(part), false});
    }
    pending.insert(pending.begin(), below.begin(), below.end());

    int links = 0;
    while (!pending.empty()) {
      Pending next = std::move(pending.front());
      pending.pop_front();
      const bool last = pending.empty();

      if (!next.boardName && (next.name.empty() || next.name == "." || next.name == "..")) {
        if (next.name == ".." && !up()) return changed();
        // A link to a directory names no file of its own.
        if (last) fail(Fault::IsDirectory);
        continue;
      }

      const std::string& path = here().path;
      auto [found, look] = find(next);
      if (look.fault == Fault::NotFound) {
        if (!last) {
          pathNotFound(where_, FileProblem::DirectoryMissing, joinHostPath(path, next.name));
        }
        return ended(next.name, std::nullopt);
      }
      if (look.fault == Fault::NotDirectory) pathNotFound(where_, FileProblem::NotADirectory, path);
      if (!look.ok()) fail(look.fault);
      const std::string entryPath = joinHostPath(path, found);
      judge(entryPath, look.value, last);

      switch (look.value.kind) {
        case EntryKind::Link: {
          if (++links > kMaxLinks) {
            failOpen(mode_, Fault::AccessDenied, where_, FileProblem::TooManyLinks, entryPath);
          }
          auto link = host_.readLink(held_.get(), found, look.value);
          if (link.fault == Fault::Changed) return changed();
          if (!link.ok()) fail(link.fault);
          // Refused before anything is opened through it, let alone created.
          if (!link.value.mayFollow) {
            failOpen(mode_, Fault::AccessDenied, where_, FileProblem::LinkRefused, entryPath);
          }
          if (link.value.components.empty() && link.value.root.empty()) {
            pathNotFound(where_, FileProblem::DirectoryMissing, entryPath);
          }
          if (!link.value.root.empty()) openRoot(link.value.root);
          for (auto it = link.value.components.rbegin(); it != link.value.components.rend(); ++it) {
            pending.push_front({*it, false});
          }
          if (link.value.components.empty() && last) fail(Fault::IsDirectory);
          break;
        }
        case EntryKind::Directory: {
          if (last) return ended(found, look.value);
          auto opened = host_.openDirectoryAt(held_.get(), found, look.value);
          if (opened.fault == Fault::Changed) return changed();
          if (!opened.ok()) fail(opened.fault);
          enter(opened.value, entryPath, look.value, false);
          break;
        }
        case EntryKind::File:
        case EntryKind::Special:
          if (!last) pathNotFound(where_, FileProblem::NotADirectory, entryPath);
          return ended(found, look.value);
      }
    }
    // A walk of host components alone that ends on the root.
    return ended({}, std::nullopt);
  }

 private:
  [[noreturn]] void fail(Fault fault) { failOpen(mode_, fault, where_); }

  const Passed& here() const { return passed_.back(); }

  static WalkedName changed() {
    WalkedName walked;
    walked.changed = true;
    return walked;
  }

  WalkedName ended(const std::string& name, std::optional<host::EntryInfo> entry) {
    WalkedName walked;
    walked.name = name;
    walked.entry = std::move(entry);
    walked.hostPath = name.empty() ? here().path : joinHostPath(here().path, name);
    walked.directoryInfo = here().info;
    walked.directoryWriters = here().writers;
    walked.otherWriter = otherWriter_;
    walked.directory = held_.release();
    return walked;
  }

  // Holds `handle`, the directory `path` that a look saw as `info`; a root starts the way anew.
  void enter(Handle handle, const std::string& path, const host::EntryInfo& info, bool root) {
    if (held_.get() != handle) held_.reset(handle);
    auto writers = host_.otherWriters(handle, info);
    if (!writers.ok()) fail(writers.fault);
    if (root) passed_.clear();
    passed_.push_back({path, info, writers.value});
    if (otherWriter_) return;
    // Whoever owns a directory may change what it holds; others only where the sticky bit does
    // not keep them to their own entries, which the judgement refuses.
    if (info.owner != kRootUser && info.owner != running_) {
      otherWriter_ = OtherWriter{path, info.owner, SharedBy::Everyone, 0};
    } else if (writers.value != OtherWriters::None && (info.permissions & kSticky) == 0) {
      otherWriter_ = OtherWriter{path, std::nullopt, sharedByOf(writers.value), info.group};
    }
  }

  void openRoot(const std::string& root) {
    auto opened = host_.openDirectory(root);
    if (!opened.ok()) {
      if (opened.fault == Fault::NotFound || opened.fault == Fault::NotDirectory) {
        pathNotFound(where_, FileProblem::DirectoryMissing, root);
      }
      fail(opened.fault);
    }
    held_.reset(opened.value);
    auto info = host_.fileInfo(opened.value);
    if (!info.ok()) fail(info.fault);
    enter(opened.value, root, info.value, true);
  }

  // Moves to the held directory's parent, which must be the directory the walk came through; a
  // directory moved elsewhere meanwhile would lead the rest of the walk where it was never judged.
  bool up() {
    auto look = host_.lookAt(held_.get(), "..");
    if (!look.ok()) fail(look.fault);
    auto parent = host_.openDirectoryAt(held_.get(), "..", look.value);
    if (parent.fault == Fault::Changed) return false;
    if (!parent.ok()) fail(parent.fault);
    if (passed_.size() >= 2) {
      if (!host::sameFile(look.value, passed_[passed_.size() - 2].info)) {
        host_.close(parent.value);
        return false;
      }
      held_.reset(parent.value);
      passed_.pop_back();
      return true;
    }
    // Above where the walk started (a root's parent is the root): the host's own, as trusted as
    // the start itself.
    enter(parent.value, hostDirectoryOf(here().path), look.value, true);
    return true;
  }

  // The entry that `next` names in the held directory, and what a look saw there. In a directory
  // others may write, every name of one DOS name is listed: the walk must never choose between
  // two files there.
  std::pair<std::string, host::Result<host::EntryInfo>> find(const Pending& next) {
    const bool shared = here().writers != OtherWriters::None;
    if (next.boardName && shared) {
      auto matches = matching(next.name);
      if (matches.empty()) return {next.name, {{}, Fault::NotFound}};
      if (matches.size() > 1) refuseTwins(matches);
      auto exact = std::find(matches.begin(), matches.end(), next.name);
      std::string found = exact != matches.end() ? *exact : matches.front();
      return {found, host_.lookAt(held_.get(), found)};
    }
    auto look = host_.lookAt(held_.get(), next.name);
    if (look.fault != Fault::NotFound || !next.boardName) return {next.name, look};
    auto matches = matching(next.name);
    if (matches.empty()) return {next.name, look};
    return {matches.front(), host_.lookAt(held_.get(), matches.front())};
  }

  // The names in the held directory that match `name` without regard to letter case, in byte
  // order.
  std::vector<std::string> matching(const std::string& name) {
    std::vector<std::string> matches;
    Fault listed = host_.listDirectory(held_.get(), [&](std::string_view entry) {
      if (sameIgnoringCase(entry, name)) matches.emplace_back(entry);
    });
    if (listed != Fault::None) fail(listed);
    std::sort(matches.begin(), matches.end());
    return matches;
  }

  // Names that are one file (a link and what it leads to) are no choice; any two others are.
  void refuseTwins(const std::vector<std::string>& matches) {
    auto first = host_.lookThrough(held_.get(), matches.front());
    for (std::size_t i = 1; i < matches.size(); ++i) {
      auto other = host_.lookThrough(held_.get(), matches[i]);
      if (first.ok() && other.ok() && host::sameFile(first.value, other.value)) continue;
      Refusal refusal = refusalHere();
      refusal.twin = joinHostPath(here().path, matches[i]);
      refuse(FileProblem::Ambiguous, joinHostPath(here().path, matches.front()), refusal);
    }
  }

  // An entry in a directory others may write is used only when it belongs to an account trusted
  // there. A hard link proves nothing of who put it there: an entry other than a directory with
  // a second name is used only when it is the running user's file, and a link with a second
  // name never, since a root run would otherwise follow any link of root's another account
  // linked in.
  void judge(const std::string& path, const host::EntryInfo& entry, bool last) {
    if (here().writers == OtherWriters::None) return;
    const Passed& directory = here();
    bool trusted = entry.owner == kRootUser || entry.owner == running_ ||
                   entry.owner == directory.info.owner ||
                   (trust_.configurationOwner && entry.owner == *trust_.configurationOwner);
    bool oneName = entry.kind == EntryKind::Directory || entry.links <= 1 ||
                   (entry.owner == running_ && entry.kind != EntryKind::Link);
    if (trusted && oneName) return;
    Refusal refusal = refusalHere();
    refusal.owner = entry.owner;
    refusal.names = entry.kind == EntryKind::Directory ? 1 : entry.links;
    // A link answers to the host's own rule as well, which the configuration's owner changes
    // nothing of.
    if (trust_.configurationOwner && oneName && entry.kind != EntryKind::Link) {
      refusal.remedy = entry.owner;
    }
    // A file refused at the name itself is the one a write would have replaced: it stays.
    bool kept = last && entry.kind == EntryKind::File;
    refuse(FileProblem::Planted, path, refusal, kept ? OutputLeft::OldFile : OutputLeft::Nothing);
  }

  Refusal refusalHere() const {
    Refusal refusal;
    refusal.directory = here().path;
    refusal.sharedBy = sharedByOf(here().writers);
    refusal.group = here().info.group;
    return refusal;
  }

  [[noreturn]] void refuse(FileProblem problem, const std::string& path, Refusal refusal,
                           OutputLeft left = OutputLeft::Nothing) {
    FileContext context = where_;
    context.problem = problem;
    context.part = path;
    context.refusal = std::move(refusal);
    context.left = left;
    throw RuntimeError(kPathFileAccessError, Operation::OpenFile, std::move(context));
  }

  host::Files& host_;
  OpenMode mode_;
  const FileContext& where_;
  const WalkTrust& trust_;
  HeldDirectory held_;
  std::uint32_t running_;
  std::vector<Passed> passed_;
  std::optional<OtherWriter> otherWriter_;
};

}  // namespace

SharedBy sharedByOf(OtherWriters writers) {
  switch (writers) {
    case OtherWriters::Group: return SharedBy::Group;
    case OtherWriters::AccessList: return SharedBy::AccessList;
    default: return SharedBy::Everyone;
  }
}

WalkedName walkName(host::Files& host, const ResolvedName& name, OpenMode mode,
                    const FileContext& where, const WalkTrust& trust) {
  if (name.components.empty()) failOpen(mode, Fault::IsDirectory, where);
  std::string start = name.hostRoot;
  for (const auto& part : name.hostDirectory) start = joinHostPath(start, part);
  std::deque<Pending> pending;
  for (const auto& part : name.components) pending.push_back({host.hostName(part), true});
  return Walk(host, mode, where, trust).run(start, std::move(pending));
}

WalkedName walkHostPath(host::Files& host, const std::string& path, OpenMode mode,
                        const FileContext& where, const WalkTrust& trust) {
  const std::string name = lastHostComponent(path);
  if (name.empty() || name == path) failOpen(mode, Fault::IsDirectory, where);
  return Walk(host, mode, where, trust).run(hostDirectoryOf(path), {{name, false}});
}

void judgeHostDirectory(host::Files& host, const std::string& path, const FileContext& where) {
  // A host that trusts the whole path has nothing of it to judge.
  if (host.trustedPart(path) == path) return;
  for (int tries = 1;; ++tries) {
    WalkedName walked = Walk(host, OpenMode::Input, where, {}).run(path, {});
    if (!walked.changed) {
      host.close(walked.directory);
      return;
    }
    if (tries == kWalkTries) failOpen(OpenMode::Input, Fault::Changed, where);
  }
}

}  // namespace palvex
