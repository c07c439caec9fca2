#pragma once

#include "RefreshProgram.h"

namespace meterline {

// The `status` command: runs on QCoreApplication alone (no display needed) and
// returns the exit status: 0 numbers shown, 1 no numbers, 2 usage error. Without
// --follow it prints once, after a refresh of its own when one is due.
int runStatusCommand(int argc, char **argv, const RefreshProgram &refresh);

} // namespace meterline
