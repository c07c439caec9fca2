/*
 * Formats instants as clock texts, with or without the short weekday name, in the given locale's
 * short time format and in a fixed zone or the system's local one.
 */
#include "DateFormats.h"

#include <QDateTime>

#include <cmath>

namespace meterline {

DateFormats::DateFormats(const QLocale &locale, std::optional<QTimeZone> zone)
    : m_locale(locale), m_zone(std::move(zone)), m_timeFormat(locale.timeFormat(QLocale::ShortFormat))
{
    // Built from m_timeFormat, so that one must be set first; the locale supplies the day name.
    m_dayFormat = QStringLiteral("ddd ") + m_timeFormat;
}

QString DateFormats::format(Instant instant, const QString &pattern) const
{
    // Clock texts show whole minutes; truncating keeps 10:14:59.9 at 10:14.
    const auto ms = static_cast<qint64>(std::floor(unixSeconds(instant) * 1000.0));
    const QDateTime at = m_zone ? QDateTime::fromMSecsSinceEpoch(ms, *m_zone)
                                : QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
    return m_locale.toString(at, pattern);
}

QString DateFormats::dayText(Instant instant) const
{
    return format(instant, m_dayFormat);
}

QString DateFormats::timeText(Instant instant) const
{
    return format(instant, m_timeFormat);
}

} // namespace meterline
