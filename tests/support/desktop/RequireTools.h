#pragma once

#include "DesktopSession.h"

#include <QTest>

// Skips the test when a program it runs is not installed, saying which and how to get
// them; under CI=true it fails instead: CI never passes without the desktop checks.
#define METERLINE_REQUIRE_TOOLS(tools)                                                                       \
    do {                                                                                                     \
        const QString missing_ = ::meterline::desktoptest::missingTools(tools);                              \
        if (!missing_.isEmpty()) {                                                                           \
            const QString why_ =                                                                             \
                QStringLiteral("not installed: %1 (scripts/setup.sh installs them)").arg(missing_);          \
            if (::meterline::desktoptest::runningInCi())                                                     \
                QFAIL(qPrintable(why_ + QStringLiteral("; CI=true, so this fails instead of skipping")));    \
            QSKIP(qPrintable(why_));                                                                         \
        }                                                                                                    \
    } while (false)
