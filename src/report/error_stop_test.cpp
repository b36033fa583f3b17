#include "report/error_stop.h"

#include <gtest/gtest.h>

#include "support/memory_host.h"
#include "support/memory_terminal.h"

namespace palvex {
namespace {

TEST(ErrorReport, WholeTextWithStepAndOperation) {
  EXPECT_EQ(errorReport(RuntimeError(kFileNotFound, Operation::OpenFile), Step::LevelTable),
            "\r\nFile not found in module PALVEX20 at address 0002:0020\r\n");
  EXPECT_EQ(errorReport(RuntimeError(kDiskFull, Operation::WriteText), Step::DisplayFile),
            "\r\nDisk full in module PALVEX20 at address 0004:0050\r\n");
  EXPECT_EQ(
      errorReport(RuntimeError(kSubscriptOutOfRange, Operation::StoreEntry), Step::LevelTable),
      "\r\nSubscript out of range in module PALVEX20 at address 0002:00A0\r\n");
}

TEST(ErrorReport, NumberWithoutMessage) {
  EXPECT_EQ(errorMessage(1), "Unprintable error");
  EXPECT_EQ(errorMessage(kPathFileAccessError), "Path/File access error");
  EXPECT_EQ(errorMessage(kDiskMediaError), "Disk-media error");
}

// The key prompt needs a person at the console: standard input and standard output both
// terminals. Either one alone is a run whose output or keys go elsewhere, and a quiet run asks
// for nothing wherever it runs. The files are dropped before the prompt: a sysop may leave it
// waiting for hours.
TEST(ErrorStop, AsksForAKeyOnlyOnTwoTerminalsAndNeverWhenTold) {
  class Terminal : public test_support::MemoryTerminal {
   public:
    explicit Terminal(const test_support::MemoryFiles& files) : files_(files) {}
    int keysAwaited = 0;
    std::size_t handlesWhileWaiting = 0;
    void waitForKey(int) override {
      ++keysAwaited;
      handlesWhileWaiting = files_.openHandles();
    }

   private:
    const test_support::MemoryFiles& files_;
  };
  const std::string report = "\r\nFile not found in module PALVEX20 at address 0002:0020\r\n";
  for (KeyPrompt prompt : {KeyPrompt::OnATerminal, KeyPrompt::Never}) {
    for (bool input : {false, true}) {
      for (bool output : {false, true}) {
        SCOPED_TRACE(testing::Message() << "input " << input << ", output " << output << ", never "
                                        << (prompt == KeyPrompt::Never));
        test_support::MemoryFiles board;
        board.files.emplace("/board/PALVEX.CFG", "x");
        Terminal terminal(board);
        terminal.inputTerminal = input;
        terminal.outputTerminal = output;
        host::Console console(terminal);
        FileTable files(board);
        files.openFile("PALVEX.CFG", 1, kDefaultRecordLength, OpenMode::Input);
        files.openFile("NEW.BBS", 2, kDefaultRecordLength, OpenMode::Output);
        EXPECT_EQ(errorStop(console, files, RuntimeError(kFileNotFound, Operation::OpenFile),
                            Step::LevelTable, nullptr, prompt),
                  kFileNotFound);
        const bool asks = input && output && prompt == KeyPrompt::OnATerminal;
        EXPECT_EQ(terminal.output,
                  asks ? report + "\r\nHit any key to return to system\r\n" : report);
        EXPECT_EQ(terminal.keysAwaited, asks ? 1 : 0);
        EXPECT_EQ(terminal.handlesWhileWaiting, 0u);
        EXPECT_EQ(board.openHandles(), 0u);
        EXPECT_EQ(board.files.size(), 1u);  // no display file made
      }
    }
  }
}

}  // namespace
}  // namespace palvex
