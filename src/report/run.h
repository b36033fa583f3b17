// The run sequence: banner, level table, user tally, display file, end.
#pragma once

#include <string_view>

#include "host/host.h"

namespace palvex {

inline constexpr std::string_view kBannerTitle = "Palvex v2.0";
inline constexpr std::string_view kBannerNotice = "Freeware (C) 2026 The Palvex Developers";

/// Runs the whole report on `host`; returns the exit status, 0 or the number of the run-time error.
int run(host::Host& host);

}  // namespace palvex
