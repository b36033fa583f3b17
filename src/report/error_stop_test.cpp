#include "report/error_stop.h"

#include <gtest/gtest.h>

namespace palvex {
namespace {

TEST(ErrorReport, WholeTextWithStepAndOperation) {
  EXPECT_EQ(errorReport(RuntimeError(kFileNotFound, Operation::OpenFile), Step::LevelTable),
            "\r\nFile not found in module PALVEX20 at address 0002:0020\r\n");
  EXPECT_EQ(errorReport(RuntimeError(kDiskFull, Operation::WriteText), Step::DisplayFile),
            "\r\nDisk full in module PALVEX20 at address 0004:0050\r\n");
  EXPECT_EQ(errorReport(RuntimeError(kSubscriptOutOfRange, Operation::StoreEntry), Step::LevelTable),
            "\r\nSubscript out of range in module PALVEX20 at address 0002:00A0\r\n");
}

TEST(ErrorReport, NumberWithoutMessage) {
  EXPECT_EQ(errorMessage(1), "Unprintable error");
  EXPECT_EQ(errorMessage(kPathFileAccessError), "Path/File access error");
  EXPECT_EQ(errorMessage(kDiskMediaError), "Disk-media error");
}

}  // namespace
}  // namespace palvex
