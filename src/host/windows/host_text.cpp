#include "host/host_text.h"

namespace palvex::host {

// Windows' names are UTF-16 and may hold an unpaired surrogate, which WTF-8 carries.
std::string shownHostText(std::string_view text) { return escapedHostText(text, true); }

}  // namespace palvex::host
