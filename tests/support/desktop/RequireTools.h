#pragma once

// Skips a desktop test when a program or file it needs is not installed, or fails it
// under CI=true (RequireInstalled.h).

#include "DesktopSession.h"
#include "RequireInstalled.h"

// Programs looked up on PATH.
#define METERLINE_REQUIRE_TOOLS(tools)                                                                       \
    METERLINE_REQUIRE_INSTALLED(::meterline::desktoptest::missingTools(tools))
// Files by their full path (a library to preload, say).
#define METERLINE_REQUIRE_FILES(paths)                                                                       \
    METERLINE_REQUIRE_INSTALLED(::meterline::desktoptest::missingFiles(paths))
