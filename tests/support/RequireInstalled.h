#pragma once

// For tests that run a program of the system (dbus-daemon, a validator, a tray host):
// without it they skip, saying what is missing; under CI=true they fail instead, so that
// CI never passes without the checks that need it.

#include <QString>
#include <QTest>

namespace meterline::test {

inline bool runningInCi()
{
    return qEnvironmentVariable("CI") == QLatin1String("true");
}

} // namespace meterline::test

// `missing` names what is missing ("dbus-daemon", "trayer, xdotool"); nothing happens
// when it is empty.
#define METERLINE_REQUIRE_INSTALLED(missing)                                                                 \
    do {                                                                                                     \
        const QString missing_ = (missing);                                                                  \
        if (!missing_.isEmpty()) {                                                                           \
            const QString why_ =                                                                             \
                QStringLiteral("not installed: %1 (scripts/setup.sh --tests installs it)").arg(missing_);    \
            if (::meterline::test::runningInCi())                                                            \
                QFAIL(qPrintable(why_ + QStringLiteral("; CI=true, so this fails instead of skipping")));    \
            QSKIP(qPrintable(why_));                                                                         \
        }                                                                                                    \
    } while (false)

// `what` names what is missing.
#define METERLINE_MISSING(what) METERLINE_REQUIRE_INSTALLED(QString(what))
