#include "TimeText.h"

#include <QCoreApplication>

#include <cmath>
#include <limits>

namespace meterline {

std::int64_t roundHalfAway(double value)
{
    // std::round already rounds halves away from zero; what it cannot turn into an
    // integer is pinned, so no caller can reach an undefined conversion.
    if (std::isnan(value))
        return 0;
    const double rounded = std::round(value);
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (rounded >= limit)
        return std::numeric_limits<std::int64_t>::max();
    if (rounded < -limit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(rounded);
}

Instant roundedToMinute(Instant instant)
{
    // Minutes are counted from 2001-01-01T00:00:00Z, which lies on a whole minute.
    const double sinceReference = unixSeconds(instant) - referenceUnixSeconds;
    return instantFromUnixSeconds(referenceUnixSeconds + std::round(sinceReference / 60) * 60);
}

QString ageText(Instant since, Instant now)
{
    const double elapsedMinutes = std::trunc((now - since).count() / 60);
    const std::int64_t minutes = elapsedMinutes > 0 ? roundHalfAway(elapsedMinutes) : 0;
    if (minutes < 60)
        return QCoreApplication::translate("TimeText", "%1m", "minutes").arg(minutes);
    if (minutes < 2880)
        return QCoreApplication::translate("TimeText", "%1h", "hours").arg(minutes / 60);
    return QCoreApplication::translate("TimeText", "%1d", "days").arg(minutes / 1440);
}

bool isPast(const UsageWindow &window, Instant now)
{
    return window.resetsAt && *window.resetsAt < now;
}

} // namespace meterline
