#include "host/device_names.h"

namespace palvex::host {

bool isDeviceName(std::u16string_view component, SameIgnoringCase same) {
  // clang-format off
  static constexpr std::u16string_view kDevices[] = {
      u"CON",  u"PRN",  u"AUX",  u"NUL",  u"COM1", u"COM2", u"COM3", u"COM4", u"COM5",
      u"COM6", u"COM7", u"COM8", u"COM9", u"LPT1", u"LPT2", u"LPT3", u"LPT4", u"LPT5",
      u"LPT6", u"LPT7", u"LPT8", u"LPT9", u"CONIN$", u"CONOUT$",
      // The superscript digits count as digits here; code page 437 has only the two (0xFD).
      u"COM\u00B9", u"COM\u00B2", u"COM\u00B3", u"LPT\u00B9", u"LPT\u00B2", u"LPT\u00B3"};
  // clang-format on
  std::u16string_view base = component.substr(0, component.find_first_of(u".:"));
  while (!base.empty() && base.back() == u' ') base.remove_suffix(1);
  for (auto device : kDevices) {
    if (base.size() == device.size() && same(base, device)) return true;
  }
  return false;
}

}  // namespace palvex::host
