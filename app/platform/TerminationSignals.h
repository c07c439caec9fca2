#pragma once

#include <functional>

// How the session asks the app to end (logout, Ctrl+C in a terminal, a hang-up).
namespace meterline::platform {

// From now on a request to end (on Linux SIGTERM, SIGINT and SIGHUP) calls `quit` on
// the main thread's event loop instead of ending the process. Call once, on the main
// thread, after the application object exists.
void quitOnTerminationRequest(std::function<void()> quit);

} // namespace meterline::platform
