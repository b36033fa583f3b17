// palvex --check --json: the check as one JSON object, for a board's web page or monitoring.
#pragma once

#include <string>

#include "report/check.h"

namespace palvex {

/// The check as one JSON object in UTF-8, ended by a line end.
std::string checkJson(const BoardCheck& check);

}  // namespace palvex
