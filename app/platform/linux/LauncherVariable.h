#pragma once

// Set by the `meterline` launcher for the program it becomes: the launcher's own path,
// which the login item names. Plain C++ so that the launcher, which links no Qt, can
// share it.
namespace meterline::platform {
inline constexpr char launcherVariable[] = "METERLINE_LAUNCHER";
}
