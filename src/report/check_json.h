// palvex --check --json: the check as one JSON object, for a board's web page or monitoring.
// docs/palvex.1.in lists every member; a member, once given, keeps its name and type.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "report/check.h"

namespace palvex {

/// What the JSON's "schema" says: raised only when a member changes its meaning or type.
inline constexpr int kJsonSchema = 1;

/// The check as one JSON object in UTF-8, ended by a line end; `version` is the program's, and
/// `checkedAt` the time of the check in seconds since 1970-01-01 00:00 UTC.
std::string checkJson(const BoardCheck& check, std::string_view version, std::int64_t checkedAt);

}  // namespace palvex
