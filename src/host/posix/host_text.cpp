#include "host/host_text.h"

namespace palvex::host {

// A POSIX name is bytes: only UTF-8 proper is shown as it stands.
std::string shownHostText(std::string_view text) { return escapedHostText(text, false); }

}  // namespace palvex::host
