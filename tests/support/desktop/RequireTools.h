#pragma once

#include "DesktopSession.h"

#include <QTest>

// Skips the test when something it runs is not installed, saying what and how to get
// it; under CI=true it fails instead: CI never passes without the desktop checks.
#define METERLINE_REQUIRE_INSTALLED_(missing)                                                                \
    do {                                                                                                     \
        const QString missing_ = (missing);                                                                  \
        if (!missing_.isEmpty()) {                                                                           \
            const QString why_ =                                                                             \
                QStringLiteral("not installed: %1 (scripts/setup.sh --tests installs them)").arg(missing_);  \
            if (::meterline::desktoptest::runningInCi())                                                     \
                QFAIL(qPrintable(why_ + QStringLiteral("; CI=true, so this fails instead of skipping")));    \
            QSKIP(qPrintable(why_));                                                                         \
        }                                                                                                    \
    } while (false)

// Programs looked up on PATH.
#define METERLINE_REQUIRE_TOOLS(tools)                                                                       \
    METERLINE_REQUIRE_INSTALLED_(::meterline::desktoptest::missingTools(tools))
// Files by their full path (a library to preload, say).
#define METERLINE_REQUIRE_FILES(paths)                                                                       \
    METERLINE_REQUIRE_INSTALLED_(::meterline::desktoptest::missingFiles(paths))
