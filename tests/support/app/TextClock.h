#pragma once

// The fixed instant and formats that the tests of the app's texts read them at.

#include "DateFormats.h"
#include "Instant.h"

#include <QLocale>
#include <QTimeZone>

namespace meterline::test {

// Wednesday 2025-03-05 10:00:00 UTC; every clock text is in UTC, en_US.
inline const Instant textNow = instantFromUnixSeconds(1741168800);

inline Instant textAt(double secondsFromNow)
{
    return textNow + Seconds(secondsFromNow);
}

inline const DateFormats &textFormats()
{
    static const DateFormats f(QLocale(QLocale::English, QLocale::UnitedStates), QTimeZone::utc());
    return f;
}

} // namespace meterline::test
