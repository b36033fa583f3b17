#include "runtime/file_name.h"

#include <gtest/gtest.h>

#include "runtime/runtime_error.h"

namespace palvex {
namespace {

const std::vector<std::string> kWorkingDirectory = {"home", "bbs"};
// The POSIX host's one drive: C: at the host's root.
const DriveRoots kRootDrive = {{'C', "/"}};
const Drives kHostRoot = hostDrives(kRootDrive, "/home/bbs");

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
      {"C:\\BBS\\..", "C:\\"},
      {"\\", "C:\\"},
      {"C:\\BULLETINS\\X", "C:\\BULLETIN.S\\X"},
      // The 8.3 cuts: a ninth name character opens the extension, a fourth extension
      // character is dropped.
      {"ABCDEFGH", "C:\\ABCDEFGH"},
      {"ABCDEFGHI", "C:\\ABCDEFGH.I"},
      {"ABCDEFGH.X", "C:\\ABCDEFGH.X"},
      {"ABCDEFGHIJK", "C:\\ABCDEFGH.IJK"},
      {"ABCDEFGHIJKLM", "C:\\ABCDEFGH.IJK"},
      {"A.DEF", "C:\\A.DEF"},
      {"A.DEFG", "C:\\A.DEF"},
      {"ABC.DEFGH", "C:\\ABC.DEF"},
      {"NAME.", "C:\\NAME"},
      {"A B\x80\xDB", "C:\\A B\x80\xDB"},
      {"C:\\A*\\X", "C:\\A*\\X"},
      {"PIPE.BBS", "C:\\PIPE.BBS"},
      {"..\\X", "C:\\X"},
      // Device names, each of the nine; a colon anywhere else is refused. Other drives.
      {"pipe:.BBS", "", kDeviceUnavailable},
      {"KYBD:", "", kDeviceUnavailable},
      {"scrn:", "", kDeviceUnavailable},
      {"CONS:X", "", kDeviceUnavailable},
      {"com1:", "", kDeviceUnavailable},
      {"COM2:", "", kDeviceUnavailable},
      {"Lpt1:X", "", kDeviceUnavailable},
      {"LPT2:", "", kDeviceUnavailable},
      {"lpt3:", "", kDeviceUnavailable},
      {"COM3:", "", kBadFileName},
      {"LPT:", "", kBadFileName},
      {"PIPES:", "", kBadFileName},
      {"CONS", "C:\\CONS"},
      {"D:\\X", "", kDeviceUnavailable},
      {"D:X", "", kDeviceUnavailable},
      {"d:", "", kDeviceUnavailable},
      {"D:\\..\\X", "", kBadFileName},  // the checks of the resolution come first
      {"D:\\A+B", "", kBadFileName},
      // Bad names.
      {"C:\\BBS\\STATISTICS.BBS", "", kBadFileName},
      {"C:\\BBS\\REPORT.TXT.BBS", "", kBadFileName},
      {"ABCDEFGHI.X", "", kBadFileName},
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
      // The limit counts "C:", the separators and the name's own components, after dots are
      // applied and extension characters dropped: 14 components of 8 make 128.
      {repeated("AAAAAAAA\\", 13) + "AAAAAAAA", "C:\\" + repeated("AAAAAAAA\\", 13) + "AAAAAAAA"},
      {repeated("AAAAAAAA\\", 14) + "X\\..", "C:\\" + repeated("AAAAAAAA\\", 13) + "AAAAAAAA"},
      {repeated("AAAAAAAA\\", 13) + "AAAA.TXTTXT",
       "C:\\" + repeated("AAAAAAAA\\", 13) + "AAAA.TXT"},
      {repeated("AAAAAAAA\\", 13) + "AAAAA.TXT", "", kBadFileName},  // 129
      {repeated("AAAAAAAA\\", 14) + "X", "", kBadFileName},
      {"C:\\" + repeated("AAAAAAAA\\", 14) + "X", "", kBadFileName},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.error == 0) {
      EXPECT_EQ(resolveFileName(c.name, kHostRoot).fullName, c.fullName);
    } else {
      try {
        resolveFileName(c.name, kHostRoot);
        ADD_FAILURE() << "accepted";
      } catch (const RuntimeError& error) {
        EXPECT_EQ(error.number(), c.error);
      }
    }
  }
}

// Every byte below 32 and each of "+,:;<=>[]| is refused anywhere in a name; wildcards only in
// its last component. Every other byte is part of the name.
TEST(ResolveFileName, RefusesExactlyItsSetOfBytes) {
  const std::string refused = "\"*+,:;<=>?[]|";
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    const char c = static_cast<char>(byte);
    const std::string name = std::string("AB") + c + "C";
    int error = 0;
    try {
      resolveFileName(name, kHostRoot);
    } catch (const RuntimeError& e) {
      error = e.number();
    }
    EXPECT_EQ(error, byte < 32 || refused.find(c) != std::string::npos ? kBadFileName : 0);
  }
}

TEST(ResolveFileName, AbsoluteNamesLeaveTheWorkingDirectoryOut) {
  ResolvedName name = resolveFileName("C:\\BBS\\USERS.DAT", kHostRoot);
  EXPECT_TRUE(name.hostDirectory.empty());
  EXPECT_EQ(name.components, (std::vector<std::string>{"BBS", "USERS.DAT"}));
}

TEST(ResolveFileName, RelativeNamesKeepHostComponentsAsTheyAre) {
  ResolvedName name = resolveFileName("data\\users.dat", kHostRoot);
  EXPECT_EQ(name.hostDirectory, kWorkingDirectory);
  EXPECT_EQ(name.components, (std::vector<std::string>{"DATA", "USERS.DAT"}));

  ResolvedName up = resolveFileName("..\\users.dat", kHostRoot);
  EXPECT_EQ(up.hostDirectory, std::vector<std::string>{"home"});
  EXPECT_EQ(up.components, std::vector<std::string>{"USERS.DAT"});
}

TEST(ResolveFileName, RelativeNameWithoutWorkingDirectoryIsUnavailable) {
  try {
    resolveFileName("PALVEX.CFG", hostDrives(kRootDrive, std::nullopt));
    FAIL();
  } catch (const RuntimeError& error) {
    EXPECT_EQ(error.number(), kDeviceUnavailable);
  }
  EXPECT_EQ(resolveFileName("C:\\PALVEX.CFG", hostDrives(kRootDrive, std::nullopt)).fullName,
            "C:\\PALVEX.CFG");
}

using DriveRoots = std::vector<std::pair<char, std::string>>;

struct MappedCase {
  DriveRoots roots;
  std::string workingDirectory;
  std::string name;
  std::string hostPath;  // empty when `error` is expected
  int error = 0;
};

void expectResolution(const MappedCase& c, const std::optional<Drives>& drives) {
  SCOPED_TRACE(c.workingDirectory + " " + c.name);
  ASSERT_TRUE(drives);
  if (c.error == 0) {
    EXPECT_EQ(hostPathOf(resolveFileName(c.name, *drives)), c.hostPath);
    return;
  }
  try {
    resolveFileName(c.name, *drives);
    ADD_FAILURE() << "accepted";
  } catch (const RuntimeError& error) {
    EXPECT_EQ(error.number(), c.error);
  }
}

TEST(ResolveFileName, OnMappedDrives) {
  const DriveRoots emulator = {{'C', "/srv/bbs"}, {'D', "/srv/display"}};
  const DriveRoots nested = {{'D', "/srv/bbs"}, {'E', "/srv/bbs/node1"}};
  const DriveRoots tie = {{'F', "/srv/bbs"}, {'E', "/srv/bbs"}};
  const DriveRoots ends = {{'A', "/srv/a"}, {'Z', "/srv/z"}};
  const std::vector<MappedCase> cases = {
      // The board's own configuration, unchanged, inside the emulator's drives.
      {emulator, "/srv/bbs/PALVEX", "C:\\BBS\\USERS.DAT", "/srv/bbs/BBS/USERS.DAT"},
      {emulator, "/srv/bbs/PALVEX", "d:\\display\\levels.bbs", "/srv/display/DISPLAY/LEVELS.BBS"},
      {emulator, "/srv/bbs/PALVEX", "PALVEX.CFG", "/srv/bbs/PALVEX/PALVEX.CFG"},
      {emulator, "/srv/bbs/PALVEX", "\\BBS\\USERS.DAT", "/srv/bbs/BBS/USERS.DAT"},
      {emulator, "/srv/bbs/PALVEX", "C:USERS.DAT", "/srv/bbs/PALVEX/USERS.DAT"},
      {emulator, "/srv/bbs/PALVEX", "D:USERS.DAT", "/srv/display/USERS.DAT"},
      {emulator, "/srv/bbs/PALVEX", "..\\BBS\\USERS.DAT", "/srv/bbs/BBS/USERS.DAT"},
      {emulator, "/srv/bbs", "USERS.DAT", "/srv/bbs/USERS.DAT"},
      // The working directory's own components are the host's: not cut, not upper-cased.
      {emulator, "/srv/bbs/Palvex Files", "x", "/srv/bbs/Palvex Files/X"},
      // ".." climbs out of the working directory, never above the drive's root.
      {emulator, "/srv/bbs/PALVEX", "..\\..\\X", "", kBadFileName},
      {emulator, "/srv/bbs/PALVEX", "C:\\..\\X", "", kBadFileName},
      {emulator, "/srv/bbs/PALVEX", "D:..\\X", "", kBadFileName},
      // Unmapped letters; C: is mapped, so it is no longer the host's root.
      {emulator, "/srv/bbs/PALVEX", "E:\\X", "", kDeviceUnavailable},
      {emulator, "/srv/bbs/PALVEX", "E:X", "", kDeviceUnavailable},
      // Without a C: mapping, C: stays the host's root and may hold the working directory.
      {nested, "/home/sysop", "X", "/home/sysop/X"},
      {nested, "/home/sysop", "D:\\X", "/srv/bbs/X"},
      // The deepest root holding the working directory is the current drive.
      {nested, "/srv/bbs/node1/work", "X", "/srv/bbs/node1/work/X"},
      {nested, "/srv/bbs/node1/work", "\\X", "/srv/bbs/node1/X"},
      {nested, "/srv/bbs/node10", "\\X", "/srv/bbs/X"},
      {nested, "/srv/bbs/node1/work", "D:X", "/srv/bbs/X"},
      // On a tie the lower letter.
      {tie, "/srv/bbs", "\\X", "/srv/bbs/X"},
      // The first and the last letter.
      {ends, "/srv/z/work", "X", "/srv/z/work/X"},
      {ends, "/srv/z/work", "\\X", "/srv/z/X"},
      {ends, "/srv/z/work", "a:\\X", "/srv/a/X"},
      {ends, "/srv/a/work", "\\X", "/srv/a/X"},
      {ends, "/srv/a/work", "Z:X", "/srv/z/X"},
      // The limit counts the drive and the name's own components only.
      {emulator, "/srv/bbs/" + std::string(200, 'p'), repeated("AAAAAAAA\\", 13) + "AAAAAAAA",
       "/srv/bbs/" + std::string(200, 'p') + "/" + repeated("AAAAAAAA/", 13) + "AAAAAAAA"},
      {emulator, "/srv/bbs", "D:\\" + repeated("AAAAAAAA\\", 14) + "X", "", kBadFileName},
  };
  for (const auto& c : cases) {
    expectResolution(c, mapDrives(kRootDrive, c.roots, c.workingDirectory));
  }
}

// The Windows host's roots are its own letters ("C:/") and may be shares; a mapped drive is a
// directory on one of them, as subst makes it, and is current when its root holds the working
// directory.
TEST(ResolveFileName, OnWindowsRoots) {
  const DriveRoots system = {{'C', "C:/"}, {'D', "D:/"}};
  const DriveRoots subst = {{'E', "C:/BBS"}};
  const DriveRoots share = {{'E', "//server/share/bbs"}};
  const std::vector<MappedCase> cases = {
      {{}, "C:/BBS/PALVEX", "PALVEX.CFG", "C:/BBS/PALVEX/PALVEX.CFG"},
      {{}, "C:/BBS/PALVEX", "\\BBS\\USERS.DAT", "C:/BBS/USERS.DAT"},
      {{}, "C:/BBS/PALVEX", "d:\\display\\levels", "D:/DISPLAY/LEVELS"},
      {{}, "C:/BBS/PALVEX", "D:X", "D:/X"},
      {{}, "C:/BBS/PALVEX", "..\\..\\X", "C:/X"},
      {{}, "C:/", "X", "C:/X"},
      {{}, "C:/BBS/PALVEX", "..\\..\\..\\X", "", kBadFileName},
      {{}, "C:/BBS/PALVEX", "E:\\X", "", kDeviceUnavailable},
      {subst, "C:/BBS/PALVEX", "\\X", "C:/BBS/X"},
      {subst, "C:/BBS/PALVEX", "C:\\X", "C:/X"},
      {subst, "C:/BBS/PALVEX", "..\\..\\X", "", kBadFileName},
      {subst, "C:/BBS2", "\\X", "C:/X"},
      {subst, "D:/", "E:USERS.DAT", "C:/BBS/USERS.DAT"},
      {share, "//server/share/bbs/node1", "x", "//server/share/bbs/node1/X"},
      {share, "//server/share/bbs/node1", "\\x", "//server/share/bbs/X"},
  };
  for (const auto& c : cases) expectResolution(c, mapDrives(system, c.roots, c.workingDirectory));
  // A working directory on no drive leaves relative names without one; the letters still serve.
  EXPECT_FALSE(mapDrives(system, {}, "//server/share/bbs"));
  Drives unheld = hostDrives(system, "//server/share/bbs");
  EXPECT_FALSE(unheld.currentDirectory);
  EXPECT_EQ(hostPathOf(resolveFileName("D:\\X", unheld)), "D:/X");
}

TEST(MapDrives, AWorkingDirectoryOnNoDriveHasNoCurrentDrive) {
  EXPECT_FALSE(mapDrives(kRootDrive, {{'C', "/srv/bbs"}}, "/home/sysop"));
  EXPECT_FALSE(mapDrives(kRootDrive, {{'C', "/srv/bbs"}}, "/srv/bbs2"));
  EXPECT_EQ(mapDrives(kRootDrive, {{'C', "/srv/bbs"}}, "/srv/bbs")->current, 'C');
  EXPECT_EQ(mapDrives(kRootDrive, {{'D', "/srv/bbs"}}, "/home")->current, 'C');
  EXPECT_EQ(mapDrives(kRootDrive, {{'F', "/srv/bbs"}, {'E', "/srv/bbs"}}, "/srv/bbs/x")->current,
            'E');
  EXPECT_EQ(mapDrives(kRootDrive, {{'D', "/"}}, "/srv")->current, 'C');
}

// What --check reports as cut is what the resolver cuts: a name part of nine characters and an
// extension of four at the bounds, and one step inside each.
TEST(CutComponents, ThoseLongerThan83WithWhatTheyBecome) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::optional<std::string>>> cut;
  };
  const std::vector<Case> cases = {
      {"C:\\BBS\\LEVELS", {}},
      {"EIGHTCHR.EXT\\F", {}},
      {"C:\\Bulletins\\LEVELS", {{"Bulletins", "BULLETIN.S"}}},
      {"BBS/NAME.TEXT/..", {{"NAME.TEXT", "NAME.TEX"}}},
      {"STATISTICS", {{"STATISTICS", "STATISTI.CS"}}},
      {"STATISTICS.BBS", {{"STATISTICS.BBS", std::nullopt}}},
      {"..\\.\\LEVELS", {}},
      {"BAD|NAMELONGER", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, std::optional<std::string>>> got;
    for (const auto& part : cutComponents(c.name)) got.emplace_back(part.typed, part.cut);
    EXPECT_EQ(got, c.cut);
  }
}

TEST(HostComponents, SplitsAbsolutePaths) {
  EXPECT_EQ(hostComponents("/"), std::vector<std::string>{});
  EXPECT_EQ(hostComponents("/home//bbs/"), (std::vector<std::string>{"home", "bbs"}));
}

// A root keeps its separator, on either host's form of it, and is its own directory.
TEST(HostComponents, DirectoryAndLastComponent) {
  struct Case {
    std::string path, directory, last;
  };
  const std::vector<Case> cases = {
      {"/", "/", ""},           {"/NAME", "/", "NAME"},     {"/srv/bbs/NAME", "/srv/bbs", "NAME"},
      {"C:/", "C:/", ""},       {"C:/NAME", "C:/", "NAME"}, {"C:/BBS/NAME", "C:/BBS", "NAME"},
      {"NAME", "NAME", "NAME"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hostDirectoryOf(c.path), c.directory) << c.path;
    EXPECT_EQ(lastHostComponent(c.path), c.last) << c.path;
  }
}

}  // namespace
}  // namespace palvex
