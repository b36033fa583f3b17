// What the new display file keeps of the old one besides its owner and mode, on the built palvex:
// its access control list and extended attributes, run after run; none that the directory would
// give a new file where the old one had none; never what grants privilege or vouches for the old
// contents; nothing that /etc/xattr.conf skips. And what --check says an unprivileged run could
// not give. Built for POSIX only; each test that lacks the tools, the privilege or the file
// system's support says so and is skipped.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/example_board.h"
#include "support/platform.h"
#include "support/process.h"
#include "support/scratch.h"

namespace palvex {
namespace {

namespace fs = std::filesystem;
using test_support::readFile;
using test_support::runCommand;
using test_support::Scratch;

const std::string kGolden = readFile(PALVEX_TEST_DATA "/EXAMPLE.BBS");
constexpr char kAccessList[] = "system.posix_acl_access";

// Every extended attribute of `file`, the access list among them, by name.
std::map<std::string, std::string> attributesOf(const fs::path& file) {
  std::map<std::string, std::string> attributes;
  std::string list(65536, '\0');
  ssize_t length = ::llistxattr(file.c_str(), list.data(), list.size());
  for (ssize_t at = 0; at < length;) {
    std::string name = list.c_str() + at;
    at += static_cast<ssize_t>(name.size()) + 1;
    std::string value(65536, '\0');
    ssize_t size = ::lgetxattr(file.c_str(), name.c_str(), value.data(), value.size());
    attributes[name] = size < 0 ? "(unreadable)" : value.substr(0, static_cast<std::size_t>(size));
  }
  return attributes;
}

bool run(const std::vector<std::string>& argv, const fs::path& dir) {
  return runCommand(argv, dir).exitStatus == 0;
}

bool have(const std::string& tool) { return run({"sh", "-c", "command -v " + tool}, "/"); }

// Gives `file` the attribute, as a sysop would; false where the file system or the kernel
// refuses it.
bool setAttribute(const fs::path& file, const std::string& name, const std::string& value) {
  return run({"setfattr", "-n", name, "-v", value, file.string()}, file.parent_path());
}

std::string accessListOf(const fs::path& file) {
  return runCommand({"getfacl", "-cn", file.string()}, file.parent_path()).output;
}

fs::perms modeOf(const fs::path& file) { return fs::symlink_status(file).permissions(); }

// A board whose display file BULLETIN.BBS holds the old bulletin with mode 0640.
void oldBoard(const Scratch& dir) {
  test_support::writeExampleBoard(dir, "BULLETIN");
  dir.write("BULLETIN.BBS", "the old bulletin");
  fs::permissions(dir / "BULLETIN.BBS", fs::perms(0640));
}

TEST(KeptAttributes, AnAccessListAndAttributesSurviveTenRuns) {
  if (!have("setfacl") || !have("setfattr") || !have("getfacl")) {
    GTEST_SKIP() << "needs setfacl, getfacl and setfattr (the acl and attr packages)";
  }
  Scratch dir;
  oldBoard(dir);
  const fs::path display = dir / "BULLETIN.BBS";
  if (!run({"setfacl", "-m", "u:65534:r", display.string()}, dir.path()) ||
      !setAttribute(display, "user.mime_type", "text/x-bulletin")) {
    GTEST_SKIP() << "this file system takes no access list or user attribute";
  }
  // A privileged run keeps the label and trusted.* too, where the kernel takes them.
  if (test_support::runningAsRoot()) {
    setAttribute(display, "trusted.palvex.note", "kept");
    setAttribute(display, "security.selinux", "system_u:object_r:public_content_t:s0");
  }
  const auto attributes = attributesOf(display);
  const std::string list = accessListOf(display);
  ASSERT_EQ(attributes.count(kAccessList), 1u);
  ASSERT_NE(list.find("user:65534:r--"), std::string::npos) << list;
  for (int n = 1; n <= 10; ++n) {
    SCOPED_TRACE("run " + std::to_string(n));
    auto result = test_support::runPalvex(dir.path());
    ASSERT_EQ(result.exitStatus, 0) << result.output << result.errors;
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(dir.read("BULLETIN.BBS"), kGolden);
    EXPECT_EQ(attributesOf(display), attributes);
    EXPECT_EQ(accessListOf(display), list);
    EXPECT_EQ(modeOf(display), fs::perms(0640));
  }
}

// A file that its access list alone lets the board's account write, read-only by its mode: the
// new file, the account's own, may not be written once it has the old one's mode, so its
// attributes come before the mode and the list.
TEST(KeptAttributes, AnUnprivilegedRunKeepsTheAttributesOfAFileItMayNotWriteByMode) {
  if (!test_support::runningAsRoot() || !run({"setpriv", "--version"}, "/")) {
    GTEST_SKIP() << "needs root and setpriv to run as another user";
  }
  if (!have("setfacl") || !have("setfattr")) GTEST_SKIP() << "needs setfacl and setfattr";
  Scratch dir;
  fs::permissions(dir.path(), fs::perms(0755));
  test_support::writeExampleBoard(dir, "SPOOL\\LEVELS");
  fs::create_directory(dir / "SPOOL");
  test_support::changeOwner(dir / "SPOOL", 65534, 65534);
  dir.write("SPOOL/LEVELS.BBS", "the old bulletin");
  const fs::path display = dir / "SPOOL/LEVELS.BBS";
  fs::permissions(display, fs::perms(0444));
  if (!run({"setfacl", "-m", "u:65534:rw", display.string()}, dir.path()) ||
      !setAttribute(display, "user.mime_type", "text/x-bulletin")) {
    GTEST_SKIP() << "this file system takes no access list or user attribute";
  }
  const auto attributes = attributesOf(display);
  fs::copy_file(test_support::palvexBinary(), dir / "palvex");
  fs::permissions(dir / "palvex", fs::perms(0755));
  auto result = runCommand({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                            (dir / "palvex").string(), "-q"},
                           dir.path());
  ASSERT_EQ(result.exitStatus, 0) << result.output << result.errors;
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(dir.read("SPOOL/LEVELS.BBS"), kGolden);
  EXPECT_EQ(test_support::ownerOf(display).first, 65534u);
  EXPECT_EQ(attributesOf(display), attributes);
  EXPECT_EQ(modeOf(display), fs::perms(0464));
}

// A directory's default access list is what a new file there gets: a display file made new
// keeps it, but one that replaces an old file without a list has none, as the old one had none.
TEST(KeptAttributes, ADefaultAccessListGoesOnlyToADisplayFileMadeNew) {
  if (!have("setfacl") || !have("getfacl")) GTEST_SKIP() << "needs setfacl and getfacl";
  for (bool previous : {true, false}) {
    SCOPED_TRACE(previous ? "an old display file without a list" : "a display file made new");
    Scratch dir;
    test_support::writeExampleBoard(dir, "SPOOL\\LEVELS");
    fs::create_directory(dir / "SPOOL");
    const fs::path display = dir / "SPOOL/LEVELS.BBS";
    if (previous) {
      dir.write("SPOOL/LEVELS.BBS", "the old bulletin");
      fs::permissions(display, fs::perms(0640));
    }
    if (!run({"setfacl", "-d", "-m", "u:65534:rw", (dir / "SPOOL").string()}, dir.path())) {
      GTEST_SKIP() << "this file system takes no default access list";
    }
    auto result = test_support::runPalvex(dir.path());
    ASSERT_EQ(result.exitStatus, 0) << result.output << result.errors;
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(dir.read("SPOOL/LEVELS.BBS"), kGolden);
    EXPECT_EQ(attributesOf(display).count(kAccessList), previous ? 0u : 1u);
    EXPECT_EQ(accessListOf(display).find("user:65534:rw-") != std::string::npos, !previous)
        << accessListOf(display);
    if (previous) {
      EXPECT_EQ(modeOf(display), fs::perms(0640));
    }
  }
}

// security.capability grants privilege to whoever runs the file; security.ima and security.evm
// vouch for contents the new file does not have. None is copied, by root either.
TEST(KeptAttributes, NeverACapabilityNorWhatVouchesForTheOldContents) {
  if (!test_support::runningAsRoot()) GTEST_SKIP() << "needs root to give a file security.*";
  if (!have("setfattr")) GTEST_SKIP() << "needs setfattr (the attr package)";
  Scratch dir;
  oldBoard(dir);
  const fs::path display = dir / "BULLETIN.BBS";
  if (!setAttribute(display, "user.kept", "yes")) GTEST_SKIP() << "no user attributes here";
  // A version 2 capability set: cap_net_raw, permitted and effective.
  const std::string capability = "0x0100000200200000000000000000000000000000";
  std::vector<std::string> set;
  for (const char* name : {"security.capability", "security.ima", "security.evm"}) {
    if (setAttribute(display, name, capability)) set.push_back(name);
  }
  if (set.empty()) GTEST_SKIP() << "the kernel takes none of them here";
  // The kernel itself drops a capability from a file that is written, so what the run gives is
  // read from the preloaded library's trace as well.
  Scratch traceDir;
  const fs::path trace = traceDir / "trace.txt";
  const std::vector<std::string> environment = {
      "LD_PRELOAD=" PALVEX_PRELOAD, "PALVEX_FAULT_BOARD=" + fs::canonical(dir.path()).string(),
      "PALVEX_FAULT_TRACE=" + trace.string()};
  auto result = runCommand({test_support::palvexBinary(environment)}, dir.path(), environment);
  ASSERT_EQ(result.exitStatus, 0) << result.output << result.errors;
  EXPECT_EQ(result.errors, "");
  EXPECT_EQ(dir.read("BULLETIN.BBS"), kGolden);
  auto attributes = attributesOf(display);
  EXPECT_EQ(attributes["user.kept"], "yes");
  const std::string calls = readFile(trace);
  EXPECT_NE(calls.find("fsetxattr\t(unnamed)\tok\tuser.kept\n"), std::string::npos) << calls;
  for (const auto& name : set) {
    EXPECT_EQ(attributes.count(name), 0u) << name;
    EXPECT_EQ(calls.find("fsetxattr\t(unnamed)\tok\t" + name), std::string::npos) << calls;
    EXPECT_EQ(calls.find("fgetxattr\tBULLETIN.BBS\tok\t" + name), std::string::npos) << calls;
  }
}

// /etc/xattr.conf names what is never copied ("skip"); "permissions" marks one that carries
// permissions, which a replace keeps; without the file nothing is skipped. The file is given in
// a private mount namespace, over an empty /etc.
TEST(KeptAttributes, WhatTheMachinesConfigurationSkipsIsNotCopied) {
  if (!test_support::runningAsRoot() || !run({"unshare", "-m", "true"}, "/")) {
    GTEST_SKIP() << "needs root and unshare -m to give the run an /etc/xattr.conf of its own";
  }
  if (!have("setfattr")) GTEST_SKIP() << "needs setfattr (the attr package)";
  const std::string configuration =
      "# user.commented skip\n"
      "user.skipped.*\t\tskip\t\t# not ours to copy\n"
      "user.permission\t\tpermissions\n"
      "trusted.skipped\t\tskip\n";
  const std::vector<std::string> names = {"user.skipped.one", "user.permission", "user.commented",
                                          "user.plain",       "trusted.skipped", "trusted.plain"};
  for (bool present : {true, false}) {
    SCOPED_TRACE(present ? "with the configuration" : "without one");
    Scratch dir;
    oldBoard(dir);
    dir.write("xattr.conf", configuration);
    const fs::path display = dir / "BULLETIN.BBS";
    for (const auto& name : names) {
      if (!setAttribute(display, name, "x")) GTEST_SKIP() << "this file system refuses " << name;
    }
    std::string script = "set -e; mount --make-rprivate / && mount -t tmpfs none /etc; ";
    if (present) script += "cp xattr.conf /etc/xattr.conf; ";
    script += test_support::palvexBinary() + " -q";
    auto result = runCommand({"unshare", "-m", "bash", "-c", script}, dir.path());
    ASSERT_EQ(result.exitStatus, 0) << result.output << result.errors;
    EXPECT_EQ(dir.read("BULLETIN.BBS"), kGolden);
    auto attributes = attributesOf(display);
    for (const auto& name : names) {
      bool skipped = present && (name == "user.skipped.one" || name == "trusted.skipped");
      EXPECT_EQ(attributes.count(name), skipped ? 0u : 1u) << name;
    }
  }
}

// Run as another user, who may replace the display file (an access list lets it write the file
// and its directory) but not give it root's owner and group or its label: --check names all
// three, and a check as root none.
TEST(KeptAttributes, TheCheckNamesWhatAnUnprivilegedRunCouldNotGive) {
  if (!test_support::runningAsRoot() || !run({"setpriv", "--version"}, "/")) {
    GTEST_SKIP() << "needs root and setpriv to run as another user";
  }
  if (!have("setfacl") || !have("setfattr")) GTEST_SKIP() << "needs setfacl and setfattr";
  Scratch dir;
  fs::permissions(dir.path(), fs::perms(0755));
  oldBoard(dir);
  const fs::path display = dir / "BULLETIN.BBS";
  if (!run({"setfacl", "-m", "u:65534:rw", display.string()}, dir.path()) ||
      !run({"setfacl", "-m", "u:65534:rwx", dir.path().string()}, dir.path()) ||
      !setAttribute(display, "security.selinux", "system_u:object_r:public_content_t:s0")) {
    GTEST_SKIP() << "this file system takes no access list or label";
  }
  fs::copy_file(test_support::palvexBinary(), dir / "palvex");
  fs::permissions(dir / "palvex", fs::perms(0755));
  auto findingsOf = [&](std::vector<std::string> argv) {
    argv.insert(argv.end(), {(dir / "palvex").string(), "--check", "--json"});
    auto result = runCommand(argv, dir.path());
    EXPECT_EQ(result.exitStatus, 3) << result.output << result.errors;
    std::map<std::string, std::string> findings;
    const auto check = nlohmann::json::parse(result.output);
    for (const auto& finding : check["findings"]) {
      findings[finding["code"].get<std::string>()] = finding["text"].get<std::string>();
    }
    return findings;
  };
  auto asNobody = findingsOf({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  EXPECT_EQ(asNobody["attributes-not-kept"],
            "the new display file would not keep the old one's owner 0, group 0 and extended "
            "attribute security.selinux: a run as this user may not give them, a run as root "
            "would");
  EXPECT_EQ(findingsOf({}).count("attributes-not-kept"), 0u);
  EXPECT_EQ(dir.read("BULLETIN.BBS"), "the old bulletin");
}

}  // namespace
}  // namespace palvex
