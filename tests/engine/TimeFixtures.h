#pragma once

// Small helpers for tests that build instants from readable text and compare them
// exactly, with a failure message that shows both the date and every bit of the value.

#include "Calendar.h"
#include "Iso8601.h"

#include <QString>
#include <QTest>
#include <QTimeZone>

#include <cmath>

namespace fixtures {

// "2024-03-31T02:30:00+02:00" (a fraction of a second is allowed) to an instant.
// Text that does not parse gives NaN, which no comparison accepts.
inline meterline::Instant at(const QString &iso)
{
    const auto parsed = meterline::parseInternetDateTimeEitherForm(iso);
    return parsed ? *parsed : meterline::instantFromUnixSeconds(std::nan(""));
}

// The UTC date-time and the exact double: equal texts mean equal instants.
inline QString show(meterline::Instant instant)
{
    if (!std::isfinite(meterline::unixSeconds(instant)))
        return QStringLiteral("not a time");
    return meterline::formatInternetDateTimeUtc(instant) +
           QString::asprintf(" (%.17g)", meterline::unixSeconds(instant));
}

inline meterline::Calendar calendarIn(const QByteArray &zoneId)
{
    const QTimeZone zone(zoneId);
    if (!zone.isValid())
        qFatal("time zone %s is missing; install tzdata", zoneId.constData());
    return meterline::Calendar::fixed(zone);
}

} // namespace fixtures
