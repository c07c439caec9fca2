#pragma once

#include "Accounts.h"
#include "RefreshProgram.h"
#include "StatusOptions.h"

namespace meterline {

// `status --follow`: keeps printing what `status` would print whenever it changes, until
// its reader goes away, refreshing through `refresh` when no tray app runs. Runs the
// event loop of the QCoreApplication that must exist, and returns its exit status.
// `accounts`: those to show, never none.
int followStatus(const StatusOptions &options, std::vector<Account> accounts, const RefreshProgram &refresh);

} // namespace meterline
