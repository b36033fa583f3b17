// A child process that takes another account before it does anything else, so that a check
// answers as the account that runs the board.
#pragma once

#include <functional>
#include <string>

#include "host/process.h"

namespace palvex::host::posix {

/// Process::runAsAccount.
AccountRun runAsAccount(const Account& account, const std::function<std::string()>& work);

}  // namespace palvex::host::posix
