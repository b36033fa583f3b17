#include "report/explanation.h"

#include <gtest/gtest.h>

#include <set>

namespace palvex {
namespace {

// Every number the program raises has words of its own, and no two share them.
TEST(Explanation, EveryErrorNumberHasItsOwnWords) {
  const std::vector<int> numbers = {kIllegalFunctionCall,
                                    kOverflow,
                                    kSubscriptOutOfRange,
                                    kDivisionByZero,
                                    kTypeMismatch,
                                    kOutOfStringSpace,
                                    kDeviceFault,
                                    kFileNotFound,
                                    kFileAlreadyOpen,
                                    kDeviceIoError,
                                    kDiskFull,
                                    kInputPastEnd,
                                    kBadRecordNumber,
                                    kBadFileName,
                                    kTooManyFiles,
                                    kDeviceUnavailable,
                                    kPermissionDenied,
                                    kDiskNotReady,
                                    kDiskMediaError,
                                    kPathFileAccessError,
                                    kPathNotFound};
  std::set<std::string_view> texts;
  for (int number : numbers) texts.insert(plainWords(number));
  texts.insert(plainWords(1));
  EXPECT_EQ(texts.size(), numbers.size() + 1);
}

// Failures with no name of their own are named by the step they stopped.
TEST(Explanation, WithoutContextTheStepNamesTheFile) {
  ReportSettings settings{"C:\\BBS\\", "C:\\BBS\\LEVELS"};
  EXPECT_EQ(
      explanation(RuntimeError(kDiskFull, Operation::CloseFile), Step::DisplayFile, &settings),
      "C:\\BBS\\LEVELS.BBS: the disk is full; nothing was written");
  EXPECT_EQ(
      explanation(RuntimeError(kDeviceIoError, Operation::ReadBlock), Step::UserTally, &settings),
      "C:\\BBS\\USERS.DAT: the device reported an input/output error");
  EXPECT_EQ(
      explanation(RuntimeError(kDeviceIoError, Operation::ReadBlock), Step::UserTally, nullptr),
      "the user file: the device reported an input/output error");
}

TEST(Explanation, AFileAnotherProgramHolds) {
  RuntimeError held(kPermissionDenied, Operation::OpenFile,
                    FileContext{"LEVELS.BBS",
                                "C:/BBS/LEVELS.BBS",
                                FileProblem::HeldByAnother,
                                {},
                                {},
                                {},
                                OutputLeft::OldFile});
  EXPECT_EQ(explanation(held, Step::DisplayFile, nullptr),
            "LEVELS.BBS (C:/BBS/LEVELS.BBS): another program holds it; run again once that "
            "program is done with it; the old display file is kept");
}

// What a failure at the display file leaves at its name, as the file layer found it.
TEST(Explanation, SaysWhatTheDisplayFilesNameHolds) {
  auto left = [](OutputLeft what) {
    FileContext file{"LEVELS.BBS", "/srv/bbs/LEVELS.BBS", FileProblem::Unknown, {}, {}, {}, what};
    return explanation(RuntimeError(kDeviceIoError, Operation::CloseFile, file), Step::DisplayFile,
                       nullptr);
  };
  const std::string failed =
      "LEVELS.BBS (/srv/bbs/LEVELS.BBS): the device reported an input/output error; ";
  EXPECT_EQ(left(OutputLeft::Nothing), failed + "nothing was written");
  EXPECT_EQ(left(OutputLeft::OldFile), failed + "the old display file is kept");
  EXPECT_EQ(left(OutputLeft::NewFile), failed + "the new display file is in place");
}

TEST(Explanation, ControlBytesAreShownNotSent) {
  EXPECT_EQ(shownText("a\tb\nc\x1B\x7F\x82\x01"), "a\\tb\\nc\\x1B\\x7Fé\\x01");
}

}  // namespace
}  // namespace palvex
