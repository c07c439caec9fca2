#pragma once

// For tests that run a program of the system (dbus-daemon, a validator): without it they
// skip, saying what is missing; under CI=true they fail instead, so that CI never passes
// without the checks that need it.

#include <QString>
#include <QTest>

namespace meterline::test {

inline bool runningInCi()
{
    return qEnvironmentVariable("CI") == QLatin1String("true");
}

} // namespace meterline::test

// `what` names what is missing ("dbus-daemon").
#define METERLINE_MISSING(what)                                                                              \
    do {                                                                                                     \
        const QString why_ =                                                                                 \
            QStringLiteral("not installed: %1 (scripts/setup.sh --tests installs it)").arg(what);            \
        if (::meterline::test::runningInCi())                                                                \
            QFAIL(qPrintable(why_ + QStringLiteral("; CI=true, so this fails instead of skipping")));        \
        QSKIP(qPrintable(why_));                                                                             \
    } while (false)
