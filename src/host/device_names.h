// The names Windows opens as devices in any directory, with any extension: a file of such a name
// cannot be made, and opening one would reach the device.
#pragma once

#include <string_view>

namespace palvex::host {

/// Whether two names are the same but for case; Windows' own rule is CompareStringOrdinal's.
using SameIgnoringCase = bool (*)(std::u16string_view, std::u16string_view);

/// Whether `component` names a device, by `same`: CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9
/// (with the superscript digits too), CONIN$ or CONOUT$, before any '.' or ':' and the blanks
/// before it.
bool isDeviceName(std::u16string_view component, SameIgnoringCase same);

}  // namespace palvex::host
