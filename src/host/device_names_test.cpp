#include "host/device_names.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/ascii.h"

namespace palvex::host {
namespace {

std::string shown(std::u16string_view name) {
  std::string out;
  for (char16_t c : name) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// Windows folds more letters than ASCII's, but every device name is ASCII.
bool sameIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    bool ascii = a[i] < 0x80 && b[i] < 0x80;
    if (ascii ? upperAscii(static_cast<char>(a[i])) != upperAscii(static_cast<char>(b[i]))
              : a[i] != b[i]) {
      return false;
    }
  }
  return true;
}

// Every family of names, in either case, with an extension, a stream or blanks after it, and the
// superscript digits.
TEST(DeviceNames, DevicesInAnyCaseAndWithAnyExtension) {
  for (std::u16string_view name :
       {u"CON", u"con", u"Prn", u"AUX", u"NUL", u"nul.txt", u"NUL.tar.gz", u"COM1", u"com9",
        u"LPT1", u"lpt9", u"CONIN$", u"conout$", u"CON .BBS", u"LPT1  ", u"AUX:stream",
        u"COM\u00B9", u"com\u00B3", u"LPT\u00B2.x"}) {
    EXPECT_TRUE(isDeviceName(name, sameIgnoringAsciiCase)) << shown(name);
  }
}

// One step past each: a digit out of range, a letter more or less, a blank before, a superscript
// Windows does not count.
TEST(DeviceNames, NamesBesideThemAreFiles) {
  for (std::u16string_view name :
       {u"", u"CO", u"CONX", u"XCON", u" CON", u"COM0", u"COM10", u"LPT", u"LPT0", u"COM", u"CONIN",
        u"CONOUT", u"NUL_", u"COM\u2074", u"LPT\u2070", u".CON", u"CON_.TXT"}) {
    EXPECT_FALSE(isDeviceName(name, sameIgnoringAsciiCase)) << shown(name);
  }
}

// The host gives Windows' own comparison of case; the rule of names is the same with it.
TEST(DeviceNames, TheGivenComparisonDecides) {
  auto exact = [](std::u16string_view a, std::u16string_view b) { return a == b; };
  EXPECT_TRUE(isDeviceName(u"NUL.TXT", exact));
  EXPECT_FALSE(isDeviceName(u"nul.txt", exact));
}

}  // namespace
}  // namespace palvex::host
