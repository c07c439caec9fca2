#pragma once

// The fixed instant and formats that the tests of the app's texts read them at.

#include "DateFormats.h"
#include "Instant.h"

#include <QLocale>
#include <QTimeZone>

namespace meterline::test::textclock {

// Wednesday 2025-03-05 10:00:00 UTC; every clock text is in UTC, in a 24-hour English
// locale: a 12-hour one's space before AM/PM differs between versions of the locale data.
inline const Instant now = instantFromUnixSeconds(1741168800);

inline Instant at(double secondsFromNow)
{
    return now + Seconds(secondsFromNow);
}

inline const DateFormats &formats()
{
    static const DateFormats f(QLocale(QLocale::English, QLocale::UnitedKingdom), QTimeZone::utc());
    return f;
}

} // namespace meterline::test::textclock
