#include "DateFormats.h"

#include <QDateTime>
#include <QRegularExpression>

#include <cmath>

namespace meterline {
namespace {
// Some locales' short time (the C locale's "HH:mm:ss") carries seconds; the menu shows
// hours and minutes only.
QString withoutSeconds(QString format)
{
    static const QRegularExpression seconds(QStringLiteral("[^A-Za-z' ]?s{1,2}"));
    return format.remove(seconds).trimmed();
}
} // namespace

DateFormats::DateFormats(const QLocale &locale, std::optional<QTimeZone> zone)
    : m_locale(locale), m_zone(std::move(zone)),
      m_timeFormat(withoutSeconds(locale.timeFormat(QLocale::ShortFormat)))
{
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
