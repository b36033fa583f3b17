#include "runtime/file_name.h"

#include <gtest/gtest.h>

#include "runtime/runtime_error.h"

namespace palvex {
namespace {

const std::vector<std::string> kWorkingDirectory = {"home", "bbs"};

struct NameCase {
  std::string name;
  std::string fullName;  // empty when `error` is expected
  int error = 0;
};

std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(ResolveFileName, FullNamesAndRefusals) {
  const std::vector<NameCase> cases = {
      {"c:\\bbs\\USERS.DAT", "C:\\BBS\\USERS.DAT"},
      {"C:\\BBS\\USERS.DAT", "C:\\BBS\\USERS.DAT"},
      {"C:\\BBSUSERS.DAT", "C:\\BBSUSERS.DAT"},
      {"PALVEX.CFG", "C:\\PALVEX.CFG"},
      {"c:palvex.cfg", "C:\\PALVEX.CFG"},
      {"C:/bbs/x", "C:/BBS/X"},
      {"C:\\BBS\\..\\USERS.DAT", "C:\\USERS.DAT"},
      {"C:\\BBS\\.\\X", "C:\\BBS\\X"},
      {"C:\\BBS\\\\..\\X", "C:\\X"},
      {"C:\\BBS\\X\\..", "C:\\BBS"},
      {"C:\\BBS\\.", "C:\\BBS"},
      {"C:\\BULLETINS\\X", "C:\\BULLETIN.S\\X"},
      {"ABCDEFGHIJKLM", "C:\\ABCDEFGH.IJK"},
      {"ABC.DEFGH", "C:\\ABC.DEF"},
      {"NAME.", "C:\\NAME"},
      {"A B\x80\xDB", "C:\\A B\x80\xDB"},
      {"C:\\A*\\X", "C:\\A*\\X"},
      {"PIPE.BBS", "C:\\PIPE.BBS"},
      {"..\\X", "C:\\X"},
      // Device names, other drives.
      {"pipe:.BBS", "", kDeviceUnavailable},
      {"KYBD:", "", kDeviceUnavailable},
      {"Lpt1:X", "", kDeviceUnavailable},
      {"D:\\X", "", kDeviceUnavailable},
      {"D:X", "", kDeviceUnavailable},
      {"d:", "", kDeviceUnavailable},
      {"D:\\..\\X", "", kBadFileName},  // the checks of the resolution come first
      {"D:\\A+B", "", kBadFileName},
      // Bad names.
      {"C:\\BBS\\STATISTICS.BBS", "", kBadFileName},
      {"C:\\BBS\\REPORT.TXT.BBS", "", kBadFileName},
      {"ABCDEFGHIJKL.X", "", kBadFileName},
      {"C:\\..\\USERS.DAT", "", kBadFileName},
      {"..\\..\\..\\X", "", kBadFileName},
      {".BBS", "", kBadFileName},
      {"SUB\\.BBS", "", kBadFileName},
      {"C:.BBS", "", kBadFileName},
      {"...", "", kBadFileName},
      {"X\\...\\Y", "", kBadFileName},
      {"..X", "", kBadFileName},
      {"A*.DAT", "", kBadFileName},
      {"C:\\BBS\\US?RS.DAT", "", kBadFileName},
      {"AB:C", "", kBadFileName},
      {"A\tB", "", kBadFileName},
      {std::string("A\0B", 3), "", kBadFileName},
      {"A\"B", "", kBadFileName},
      {"A+B", "", kBadFileName},
      {"A,B", "", kBadFileName},
      {"A;B", "", kBadFileName},
      {"A<B", "", kBadFileName},
      {"A=B", "", kBadFileName},
      {"A>B", "", kBadFileName},
      {"A[B", "", kBadFileName},
      {"A]B", "", kBadFileName},
      {"A|B", "", kBadFileName},
      // The limit counts "C:", the separators and the name's own components, after dots are
      // applied and extension characters dropped: 14 components of 8 make 128.
      {repeated("AAAAAAAA\\", 13) + "AAAAAAAA", "C:\\" + repeated("AAAAAAAA\\", 13) + "AAAAAAAA"},
      {repeated("AAAAAAAA\\", 14) + "X\\..", "C:\\" + repeated("AAAAAAAA\\", 13) + "AAAAAAAA"},
      {repeated("AAAAAAAA\\", 13) + "AAAA.TXTTXT", "C:\\" + repeated("AAAAAAAA\\", 13) + "AAAA.TXT"},
      {repeated("AAAAAAAA\\", 14) + "X", "", kBadFileName},
      {"C:\\" + repeated("AAAAAAAA\\", 14) + "X", "", kBadFileName},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.error == 0) {
      EXPECT_EQ(resolveFileName(c.name, kWorkingDirectory).fullName, c.fullName);
    } else {
      try {
        resolveFileName(c.name, kWorkingDirectory);
        ADD_FAILURE() << "accepted";
      } catch (const RuntimeError& error) {
        EXPECT_EQ(error.number(), c.error);
      }
    }
  }
}

TEST(ResolveFileName, AbsoluteNamesLeaveTheWorkingDirectoryOut) {
  ResolvedName name = resolveFileName("C:\\BBS\\USERS.DAT", kWorkingDirectory);
  EXPECT_TRUE(name.hostDirectory.empty());
  EXPECT_EQ(name.components, (std::vector<std::string>{"BBS", "USERS.DAT"}));
}

TEST(ResolveFileName, RelativeNamesKeepHostComponentsAsTheyAre) {
  ResolvedName name = resolveFileName("data\\users.dat", kWorkingDirectory);
  EXPECT_EQ(name.hostDirectory, kWorkingDirectory);
  EXPECT_EQ(name.components, (std::vector<std::string>{"DATA", "USERS.DAT"}));

  ResolvedName up = resolveFileName("..\\users.dat", kWorkingDirectory);
  EXPECT_EQ(up.hostDirectory, std::vector<std::string>{"home"});
  EXPECT_EQ(up.components, std::vector<std::string>{"USERS.DAT"});
}

TEST(ResolveFileName, RelativeNameWithoutWorkingDirectoryIsUnavailable) {
  try {
    resolveFileName("PALVEX.CFG", std::nullopt);
    FAIL();
  } catch (const RuntimeError& error) {
    EXPECT_EQ(error.number(), kDeviceUnavailable);
  }
  EXPECT_EQ(resolveFileName("C:\\PALVEX.CFG", std::nullopt).fullName, "C:\\PALVEX.CFG");
}

TEST(HostComponents, SplitsAbsolutePaths) {
  EXPECT_EQ(hostComponents("/"), std::vector<std::string>{});
  EXPECT_EQ(hostComponents("/home//bbs/"), (std::vector<std::string>{"home", "bbs"}));
}

}  // namespace
}  // namespace palvex
