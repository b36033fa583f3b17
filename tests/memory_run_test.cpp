// The whole run on a board held in memory, as the fuzz targets run it, on a host that maps the
// user file and on one that cannot.
#include <gtest/gtest.h>

#include "report/run.h"
#include "support/memory_host.h"
#include "support/memory_terminal.h"
#include "support/scratch.h"

namespace palvex {
namespace {

TEST(MemoryBoard, ExampleBoardGivesTheGoldenDisplayFile) {
  for (bool canMap : {true, false}) {
    SCOPED_TRACE(canMap ? "mapped" : "block reads");
    test_support::MemoryFiles host;
    host.canMap = canMap;
    host.files["/board/PALVEX.CFG"] = test_support::readFile(PALVEX_EXAMPLES "/PALVEX.CFG");
    host.files["/board/users.dat"] = test_support::readFile(PALVEX_EXAMPLES "/USERS.DAT");
    host.files["/board/BULLETIN.BBS"] = "old";
    test_support::MemoryTerminal terminal;
    host::Console console(terminal);
    EXPECT_EQ(run(host, console), 0);
    EXPECT_EQ(host.files["/board/BULLETIN.BBS"],
              test_support::readFile(PALVEX_TEST_DATA "/EXAMPLE.BBS"));
    EXPECT_EQ(host.files.size(), 3u);
    EXPECT_EQ(host.openHandles(), 0u);
    EXPECT_EQ(host.openViews(), 0u);
    EXPECT_EQ(terminal.output, "Palvex v2.0\r\nFreeware (C) 2026 The Palvex Developers\r\n");
  }
}

// What the new display file could not keep of the old one is a warning on standard error, one
// line each; the run and its status go on as without.
TEST(MemoryBoard, WhatTheNewDisplayFileCouldNotKeepIsAWarning) {
  using What = host::NotKept::What;
  test_support::MemoryFiles host;
  host.files["/board/PALVEX.CFG"] = test_support::readFile(PALVEX_EXAMPLES "/PALVEX.CFG");
  host.files["/board/users.dat"] = test_support::readFile(PALVEX_EXAMPLES "/USERS.DAT");
  host.refusedOnReplace = {{What::Attribute, "user.mime\ttype\x7F", "operation not supported"},
                           {What::AccessList, "", "operation not permitted"}};
  for (bool previous : {true, false}) {
    SCOPED_TRACE(previous ? "replaced" : "made new");
    if (previous) host.files["/board/BULLETIN.BBS"] = "old";
    test_support::MemoryTerminal terminal;
    host::Console console(terminal);
    EXPECT_EQ(run(host, console, {true, std::nullopt, {}}), 0);
    EXPECT_EQ(host.files["/board/BULLETIN.BBS"],
              test_support::readFile(PALVEX_TEST_DATA "/EXAMPLE.BBS"));
    EXPECT_EQ(terminal.output, "");
    const std::string file =
        "palvex: warning: BULLETIN.BBS (/board/BULLETIN.BBS): the new display "
        "file could not keep ";
    EXPECT_EQ(terminal.errors,
              previous ? file +
                             "the extended attribute user.mime\\x09type\\x7F: operation not "
                             "supported\n" +
                             file + "the old one's access control list: operation not permitted\n"
                       : "");
    host.files.erase("/board/BULLETIN.BBS");
  }
}

TEST(MemoryBoard, FailedRunLeavesEveryFile) {
  test_support::MemoryFiles host;
  host.files["/board/PALVEX.CFG"] = "x\r\nMISSING\\\r\nBULLETIN\r\nx\r\n";
  host.files["/board/BULLETIN.BBS"] = "old";
  auto before = host.files;
  test_support::MemoryTerminal terminal;
  host::Console console(terminal);
  EXPECT_EQ(run(host, console), 76);
  EXPECT_EQ(host.files, before);
  EXPECT_EQ(host.openHandles(), 0u);
}

}  // namespace
}  // namespace palvex
